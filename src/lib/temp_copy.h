// The temporary copy of an Access file that parse_access_table reads: an owner-only file in the system's
// temporary folder that has no name while the reader holds it, so the system frees it when the last
// descriptor closes, however the process ends (SIGKILL and the out-of-memory killer included).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/expected.h"

namespace vandrel {

class TempCopy {
 public:
  // How the file comes to have no name: created without one (O_TMPFILE), or, where the folder's file
  // system cannot do that, created as "vandrel-pennaro-{pid}-{nanos}.accdb" and unlinked at once.
  enum class Naming { Unnamed, NamedThenUnlinked };

  TempCopy(TempCopy&& other) noexcept;
  TempCopy& operator=(TempCopy&&) = delete;
  ~TempCopy();

  // Removes the copies that earlier processes left in the temporary folder (see remove_stale_copies),
  // then writes `bytes` to a new file, created exclusively (never an existing file, never through a
  // link). The error is the system's text. `naming` forces the named road, for tests.
  static platform::Expected<TempCopy> write(std::span<const std::uint8_t> bytes, Naming naming = Naming::Unnamed);

  // The path through which the reader opens the copy: "/proc/self/fd/{descriptor}".
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  explicit TempCopy(int fd);
  int fd_ = -1;
  std::string path_;
};

// Removes from `dir` the copies named "vandrel-pennaro-{pid}-{nanos}.accdb" that are regular files owned
// by this user and whose process no longer runs (no process has that id). Nothing else is touched:
// other names, links, folders, other users' files and the copies of running processes stay.
void remove_stale_copies(const std::filesystem::path& dir);

}  // namespace vandrel
