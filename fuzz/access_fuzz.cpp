// libFuzzer target: any bytes as an Access file, read as the table command reads one (open, catalog,
// every catalog table's definition and rows), plus the first pages taken as definition pages.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "accessdb/access.h"

namespace {

// One in-memory file, rewritten for each input.
int memory_file() {
  static const int fd = memfd_create("vandrel-fuzz", 0);
  return fd;
}

void read_table(accessdb::AccessDatabase& db, std::uint32_t page) {
  auto def = accessdb::read_table_definition(db, "t", page);
  if (!def) return;
  auto rows = accessdb::read_table_rows(db, *def);
  (void)rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return 0;
    done += static_cast<std::size_t>(n);
  }
  auto db = accessdb::open_database("/proc/self/fd/" + std::to_string(fd));
  if (!db) return 0;
  if (auto catalog = accessdb::read_catalog(*db)) {
    for (const auto& entry : *catalog) read_table(*db, entry.page);
  }
  for (std::uint32_t page = 1; page <= db->max_page() && page < 8; ++page) read_table(*db, page);
  return 0;
}
