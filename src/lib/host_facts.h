// The Linux layer of the system-information command: the facts that the Windows road reads from the CIM
// classes, read here from /etc/os-release, uname, /proc and sysfs, and statvfs. Run by the helper
// program vandrel-sysinfo, which prints them as one JSON object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib/system_info.h"

namespace vandrel {

// Reads the 13 facts of the probe (every SystemInfo member but db_size_bytes and app_version); a fact
// that the system does not tell stays empty or 0. `root` is the portable root, taken byte for byte.
[[nodiscard]] SystemInfo read_host_facts(const std::filesystem::path& root);

// The probe's output: one JSON object with the 13 members in the record's order, strings made valid
// UTF-8 (ill-formed bytes become U+FFFD).
[[nodiscard]] std::string host_facts_json(const SystemInfo& facts);

// ---- Pieces, each fed with the text of its source. ----

// The value of `key` in os-release text (quotes and backslash escapes removed); nothing when absent.
[[nodiscard]] std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

// The CPU numbers of a sysfs CPU list such as "0-3,8,10-11"; numbers above 65535 and malformed items
// are left out.
[[nodiscard]] std::vector<unsigned> parse_cpu_list(std::string_view text);

// The value of the first `key` line of /proc/cpuinfo text ("model name	: AMD EPYC" gives "AMD EPYC").
[[nodiscard]] std::optional<std::string> cpuinfo_value(std::string_view text, std::string_view key);

// The number of kB of `key` in /proc/meminfo text, as bytes; nothing when absent or too large.
[[nodiscard]] std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view key);

// The mount point, from /proc/self/mountinfo text, of the file system that holds `path` (absolute,
// without links): the longest mount point that is `path` or one of its ancestors, the later line on a tie.
[[nodiscard]] std::optional<std::string> mount_point_of(std::string_view mountinfo, std::string_view path);

// The name of a PCI device from pci.ids text: "Vendor Device"; nothing when the vendor is not listed.
[[nodiscard]] std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor,
                                                         std::uint16_t device);

}  // namespace vandrel
