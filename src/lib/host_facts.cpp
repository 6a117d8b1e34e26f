/*
 * Gathers host facts from os-release, uname, /proc, /sys, pci.ids, sysconf and statvfs into a
 * SystemInfo, each reader filling what it can find and leaving the rest at its default.
 * read_host_facts runs the operating system, processor, memory, graphics and disk readers one
 * after another; none depends on another's result. The text parsers take file contents as strings,
 * so they work on any text given to them. host_facts_json writes the gathered facts as one JSON
 * object through write_host_members.
 */
#include "src/lib/host_facts.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "platform/json.h"
#include "src/lib/utf8.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// Files under /proc and /sys report no size; they are read to the end, up to this many bytes.
constexpr std::size_t kMaxSystemFile = 8u << 20;
// Caps each range in parse_cpu_list, so a list such as "0-4000000000" cannot expand into billions
// of entries.
constexpr unsigned kMaxCpuNumber = 65535;

// Bytes past `limit` are dropped, not treated as failure; an open or read error gives nothing.
// `limit - out.size()` never underflows since the size stops at the limit.
std::optional<std::string> read_file(const fs::path& path, std::size_t limit = kMaxSystemFile) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    const auto got = std::min(static_cast<std::size_t>(n), limit - out.size());
    out.append(buffer, got);
    // Stops reading once the limit is full, even if the file has more.
    if (out.size() == limit) break;
  }
  ::close(fd);
  return out;
}

// Only space, tab, line feed and carriage return are trimmed.
std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `fn` with every line of `text`, without its line feed; stops when `fn` returns false.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  // Empty text calls fn never; a trailing line feed adds no empty last line, so "a\nb\n" gives "a"
  // and "b".
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

template <class T>
std::optional<T> parse_number(std::string_view s, int base = 10) {
  T value{};
  const auto* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, value, base);
  // The whole text must be the number: "12 " fails because from_chars stops at the space, and a
  // sign is rejected for unsigned types.
  if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
  return value;
}

template <class T>
std::optional<T> read_number(const fs::path& path, int base = 10) {
  // At most 256 bytes: these sysfs files hold one number.
  const auto text = read_file(path, 256);
  if (!text) return std::nullopt;
  std::string_view s = trim_ascii(*text);
  // from_chars does not accept a 0x prefix, so sysfs hex values such as "0x1234" lose it first.
  if (base == 16 && (s.starts_with("0x") || s.starts_with("0X"))) s.remove_prefix(2);
  return parse_number<T>(s, base);
}

// Returns 0, not a wrapped value, when the product does not fit in 64 bits.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? 0 : out;
}

// ---- Operating system ----

void read_os(SystemInfo& info) {
  utsname uts{};
  // PRETTY_NAME is used when present and not empty, else NAME; uname's system name fills the
  // caption only when both are missing.
  const bool have_uname = ::uname(&uts) == 0;
  std::optional<std::string> release = read_file("/etc/os-release");
  if (!release) release = read_file("/usr/lib/os-release");
  if (release) {
    if (auto v = os_release_value(*release, "PRETTY_NAME"); v && !v->empty()) {
      info.os_caption = *v;
    } else if (auto name = os_release_value(*release, "NAME")) {
      info.os_caption = *name;
    }
  }
  if (have_uname) {
    if (info.os_caption.empty()) info.os_caption = uts.sysname;
    info.os_version = uts.release;
    info.os_architecture = uts.machine;
  }
}

// ---- Processor ----

struct CpuTopology {
  long long package = 0;
  long long die = 0;
  long long core = 0;
};

void read_cpu(SystemInfo& info) {
  // Keys are tried in this order; the first with a non-empty value in the first matching line
  // wins.
  const std::optional<std::string> cpuinfo = read_file("/proc/cpuinfo");
  if (cpuinfo) {
    for (const std::string_view key : {"model name", "Processor", "Hardware", "cpu model", "cpu"}) {
      if (auto v = cpuinfo_value(*cpuinfo, key); v && !v->empty()) {
        info.cpu_name = *v;
        break;
      }
    }
  }

  // Cores and logical processors of the first processor package: the package of the lowest online CPU.
  const fs::path cpus = "/sys/devices/system/cpu";
  std::vector<unsigned> online;
  // parse_cpu_list returns the CPU numbers sorted, so topology.front() below is the lowest online
  // CPU.
  if (auto list = read_file(cpus / "online", 4096)) online = parse_cpu_list(*list);
  std::vector<CpuTopology> topology;
  for (const unsigned n : online) {
    const fs::path dir = cpus / ("cpu" + std::to_string(n)) / "topology";
    const auto package = read_number<long long>(dir / "physical_package_id");
    const auto core = read_number<long long>(dir / "core_id");
    // One CPU without a package or core id discards the whole topology, so the counts are never
    // built from part of the CPUs.
    if (!package || !core) {
      topology.clear();
      break;
    }
    // A missing die id counts as die 0.
    topology.push_back({*package, read_number<long long>(dir / "die_id").value_or(0), *core});
  }
  if (!topology.empty()) {
    const long long first_package = topology.front().package;
    // Cores are distinct (die, core) pairs, since core ids may repeat across dies. Example: eight
    // CPUs of package 0 with core ids 0 to 3 twice give 8 logical and 4 cores.
    std::set<std::pair<long long, long long>> cores;
    std::uint64_t logical = 0;
    for (const auto& t : topology) {
      if (t.package != first_package) continue;
      ++logical;
      cores.insert({t.die, t.core});
    }
    info.cpu_logical = logical;
    info.cpu_cores = cores.size();
    return;
  }

  // No topology in sysfs: the first processor's own counts in /proc/cpuinfo, else every online CPU.
  if (cpuinfo) {
    const auto siblings = cpuinfo_value(*cpuinfo, "siblings");
    const auto cores = cpuinfo_value(*cpuinfo, "cpu cores");
    if (siblings && cores) {
      info.cpu_logical = parse_number<std::uint64_t>(*siblings).value_or(0);
      info.cpu_cores = parse_number<std::uint64_t>(*cores).value_or(0);
      // Both fields must parse to non-zero values; otherwise the sysconf count below is used for
      // both.
      if (info.cpu_logical != 0 && info.cpu_cores != 0) return;
    }
  }
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.cpu_logical = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  // Without topology, each online CPU counts as one core.
  info.cpu_cores = info.cpu_logical;
}

// ---- Memory ----

void read_memory(SystemInfo& info) {
  const auto meminfo = read_file("/proc/meminfo");
  if (!meminfo) return;
  // MemAvailable is preferred; MemFree stands in on kernels that lack it. Missing values stay 0.
  info.ram_total_bytes = meminfo_bytes(*meminfo, "MemTotal").value_or(0);
  auto available = meminfo_bytes(*meminfo, "MemAvailable");
  if (!available) available = meminfo_bytes(*meminfo, "MemFree");
  info.ram_free_bytes = available.value_or(0);
}

// ---- Graphics adapter ----

void read_gpu(SystemInfo& info) {
  const fs::path drm = "/sys/class/drm";
  std::error_code ec;
  // DRM cards ("card0", "card1"; not their connectors such as "card0-HDMI-A-1"), by number.
  std::map<unsigned, fs::path> cards;
  // The error_code forms keep a missing or unreadable /sys/class/drm from throwing; the loop just
  // ends.
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("card")) continue;
    // "card0-HDMI-A-1" leaves "0-HDMI-A-1", which parse_number rejects because the whole text must
    // be a number.
    if (auto n = parse_number<unsigned>(std::string_view(name).substr(4))) cards.emplace(*n, it->path());
  }
  if (cards.empty()) return;

  std::optional<std::string> pci_ids;
  bool pci_ids_tried = false;
  bool found = false;
  std::string best_name;
  std::uint64_t best_memory = 0;
  for (const auto& [number, card] : cards) {
    const fs::path device = card / "device";
    const std::uint64_t memory = read_number<std::uint64_t>(device / "mem_info_vram_total").value_or(0);
    // Cards are visited by number, and only strictly more VRAM replaces the best; cards without
    // mem_info_vram_total count as 0, so among them the lowest-numbered wins.
    if (found && memory <= best_memory) continue;  // the first of the largest, as a stable sort gives

    std::string driver;
    if (auto uevent = read_file(device / "uevent", 65536)) {
      for_each_line(*uevent, [&driver](std::string_view line) {
        if (line.starts_with("DRIVER=")) {
          driver = std::string(line.substr(7));
          return false;
        }
        return true;
      });
    }
    std::string name;
    const auto vendor = read_number<std::uint16_t>(device / "vendor", 16);
    const auto product = read_number<std::uint16_t>(device / "device", 16);
    if (vendor && product) {
      // pci.ids is read at most once, and only when some card has both ids; the first of the two
      // paths that reads wins.
      if (!pci_ids_tried) {
        pci_ids_tried = true;
        for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
          if ((pci_ids = read_file(path, 16u << 20))) break;
        }
      }
      if (pci_ids) name = pci_device_name(*pci_ids, *vendor, *product).value_or("");
      // Unknown to pci.ids: vendor 0x1234, device 0x5678 with no driver gives "PCI 1234:5678",
      // with driver "drv" gives "drv (1234:5678)".
      if (name.empty()) {
        char ids[16];
        const int len = std::snprintf(ids, sizeof ids, "%04x:%04x", *vendor, *product);
        name = driver.empty() ? "PCI " + std::string(ids, static_cast<std::size_t>(len))
                              : driver + " (" + std::string(ids, static_cast<std::size_t>(len)) + ")";
      }
    } else {
      // A device without readable PCI ids is named by its driver alone, which may be empty.
      name = driver;
    }
    found = true;
    best_name = std::move(name);
    best_memory = memory;
  }
  info.gpu_name = best_name;
  info.gpu_memory_bytes = best_memory;
}

// ---- Disk of the portable root ----

void read_disk(SystemInfo& info, const fs::path& root) {
  std::error_code ec;
  fs::path path = root;
  // A relative root is taken against the current directory; without one nothing is filled.
  if (path.is_relative()) {
    const fs::path cwd = fs::current_path(ec);
    if (ec) return;
    path = cwd / path;
  }
  // The root need not exist yet: its nearest existing folder lies on the same file system.
  while (!fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  // canonical resolves symlinks, so the mount lookup sees the real path.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return;

  if (auto mountinfo = read_file("/proc/self/mountinfo")) {
    info.disk_name = mount_point_of(*mountinfo, real.native()).value_or("");
  }
  struct statvfs vfs{};
  if (::statvfs(real.c_str(), &vfs) != 0) return;
  // f_bavail is the space an unprivileged user may use, which can be less than the free blocks.
  info.disk_total_bytes = saturating_mul(vfs.f_blocks, vfs.f_frsize);
  info.disk_free_bytes = saturating_mul(vfs.f_bavail, vfs.f_frsize);
}

// Undoes the octal escapes ("\040" for a space) of a path in /proc/self/mountinfo.
std::string unescape_mount_path(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs a backslash and three more characters; "\040" becomes byte 32, a space.
    // Non-octal or too large values ("\777") stay as written.
    if (s[i] == '\\' && s.size() - i >= 4) {
      const auto value = parse_number<unsigned>(s.substr(i + 1, 3), 8);
      if (value && *value < 256) {
        out.push_back(static_cast<char>(*value));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool is_ancestor_or_self(std::string_view mount, std::string_view path) {
  // "/" holds every absolute path; otherwise the match must end at a '/', so "/mnt/a" does not
  // hold "/mnt/ab".
  if (mount == "/") return path.starts_with('/');
  if (!path.starts_with(mount)) return false;
  return path.size() == mount.size() || path[mount.size()] == '/';
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> result;
  for_each_line(text, [&](std::string_view line) {
    line = trim_ascii(line);
    // The key must be followed directly by '=', so "NAMEX=" does not match "NAME"; the first
    // matching line wins.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') return true;
    std::string_view raw = line.substr(key.size() + 1);
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      const char quote = raw.front();
      // Reading stops at the closing quote or the line's end; inside double quotes a backslash
      // takes the next byte literally, so "A \"B\"" gives A "B". Single quotes have no escapes.
      for (std::size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value.push_back(raw[i]);
      }
    } else {
      value = std::string(raw);
    }
    result = std::move(value);
    return false;
  });
  return result;
}

std::vector<unsigned> parse_cpu_list(std::string_view text) {
  std::vector<unsigned> cpus;
  text = trim_ascii(text);
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Items are single numbers or ranges: "0-3, 5" gives 0, 1, 2, 3, 5. Unparsable, reversed or
    // too large items are skipped.
    const std::string_view item = trim_ascii(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto dash = item.find('-');
    const auto first = parse_number<unsigned>(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_number<unsigned>(item.substr(dash + 1));
    if (!first || !last || *first > *last || *last > kMaxCpuNumber) continue;
    for (unsigned n = *first; n <= *last; ++n) cpus.push_back(n);
  }
  // Overlapping items such as "0-3,2" would repeat numbers; sorting and unique leave each once.
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::optional<std::string> cpuinfo_value(std::string_view text, std::string_view key) {
  std::optional<std::string> result;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    // The key is compared after trimming, since cpuinfo pads keys with tabs; the first matching
    // line, the first processor's, wins.
    if (colon == std::string_view::npos || trim_ascii(line.substr(0, colon)) != key) return true;
    result = std::string(trim_ascii(line.substr(colon + 1)));
    return false;
  });
  return result;
}

std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view key) {
  std::optional<std::uint64_t> result;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    // The key must match exactly up to the colon. Example: "MemTotal:  16 kB" gives 16384.
    if (colon == std::string_view::npos || line.substr(0, colon) != key) return true;
    std::string_view value = trim_ascii(line.substr(colon + 1));
    if (value.ends_with(" kB")) value.remove_suffix(3);
    if (const auto kb = parse_number<std::uint64_t>(trim_ascii(value))) {
      std::uint64_t bytes = 0;
      if (!__builtin_mul_overflow(*kb, std::uint64_t{1024}, &bytes)) result = bytes;
    }
    // The search ends at the first matching key even when its value does not parse or overflows,
    // leaving no result.
    return false;
  });
  return result;
}

std::optional<std::string> mount_point_of(std::string_view mountinfo, std::string_view path) {
  std::optional<std::string> best;
  for_each_line(mountinfo, [&](std::string_view line) {
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    std::string_view rest = line;
    // Skips four space-separated fields to reach the fifth, the mount point.
    for (int skip = 0; skip < 4; ++skip) {
      const auto space = rest.find(' ');
      if (space == std::string_view::npos) return true;
      rest.remove_prefix(space + 1);
    }
    const std::string mount = unescape_mount_path(rest.substr(0, rest.find(' ')));
    if (mount.empty() || !is_ancestor_or_self(mount, path)) return true;
    // The longest mount point holding the path wins; on a tie the later line wins.
    if (!best || mount.size() >= best->size()) best = mount;
    return true;
  });
  return best;
}

std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor,
                                           std::uint16_t device) {
  // Four hex digits and the terminator; a 16-bit value always fits. %04x gives lowercase digits.
  char vendor_hex[5];
  char device_hex[5];
  std::snprintf(vendor_hex, sizeof vendor_hex, "%04x", vendor);
  std::snprintf(device_hex, sizeof device_hex, "%04x", device);
  std::optional<std::string> vendor_name;
  std::optional<std::string> device_name;
  for_each_line(pci_ids, [&](std::string_view line) {
    // First phase: find the vendor line, four hex digits and two spaces; later lines belong to its
    // block.
    if (!vendor_name) {
      // "10de  NVIDIA Corporation"
      if (line.size() > 6 && line.substr(0, 4) == vendor_hex && line.substr(4, 2) == "  ") {
        vendor_name = std::string(trim_ascii(line.substr(6)));
      }
      return true;
    }
    // Comments and blank lines inside the vendor block are skipped; any line not starting with a
    // tab ends the block.
    if (line.empty() || line.front() == '#') return true;
    if (line.front() != '\t') return false;  // the next vendor: the device is not listed
    // "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]"
    if (line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == device_hex && line.substr(5, 2) == "  ") {
      device_name = std::string(trim_ascii(line.substr(7)));
      return false;
    }
    return true;
  });
  if (!vendor_name) return std::nullopt;
  // A listed vendor with an unlisted device 0x5678 gives "<vendor> Device 5678".
  return *vendor_name + " " + device_name.value_or(std::string("Device ") + device_hex);
}

SystemInfo read_host_facts(const std::filesystem::path& root) {
  SystemInfo info;
  read_os(info);
  read_cpu(info);
  read_memory(info);
  read_gpu(info);
  read_disk(info, root);
  return info;
}

std::string host_facts_json(const SystemInfo& f) {
  std::string out;
  platform::JsonWriter w(out);
  w.begin_object();
  // write_host_members writes the fields as members of the object opened here.
  write_host_members(w, f);
  w.end_object();
  return out;
}

}  // namespace vandrel
