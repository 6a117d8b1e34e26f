// The readers of the Linux layer, fed with the text of their sources.
#include "src/lib/host_facts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vandrel {
namespace {

// os_release_value strips double or single quotes and resolves backslash escapes inside double
// quotes. It ignores comment lines and matches whole keys only, so a prefix such as PRETTY or
// VERSION finds nothing.
TEST(OsRelease, ValuesAreUnquoted) {
  const std::string text =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "ID=debian\n"
      "# COMMENT=\"x\"\n"
      "VARIANT='Server Edition'\n"
      "QUOTED=\"say \\\"hi\\\" \\\\ \\$HOME\"\n"
      "EMPTY=\n";
  const struct {
    std::string key;
    std::optional<std::string> value;
  } cases[] = {
      {"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME", "Debian GNU/Linux"},
      {"ID", "debian"},
      {"VARIANT", "Server Edition"},
      {"QUOTED", "say \"hi\" \\ $HOME"},
      {"EMPTY", ""},
      {"COMMENT", std::nullopt},
      {"PRETTY", std::nullopt},
      {"VERSION", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_value(text, c.key), c.value) << c.key;
}

// parse_cpu_list expands ranges and sorts and deduplicates the numbers, so "3,1,1-2" gives 1, 2,
// 3. A reversed range or a non-numeric item is dropped while the rest is kept, and an oversized
// range is skipped rather than iterated.
TEST(CpuList, RangesAndSinglesBecomeNumbers) {
  const struct {
    std::string text;
    std::vector<unsigned> cpus;
  } cases[] = {
      {"0-7\n", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"0", {0}},
      {"0-1,4,6-7", {0, 1, 4, 6, 7}},
      {"3,1,1-2", {1, 2, 3}},
      {"", {}},
      {"7-3", {}},
      {"x,2", {2}},
      {"0-4294967295", {}},  // a range too large is left out, not walked
      {"65535", {65535}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << c.text;
}

// Only the first processor block is read, so the second block's siblings value of 99 is never
// returned. Keys match whole field names, so cpu finds nothing.
TEST(CpuInfo, FirstProcessorsFieldsAreRead) {
  const std::string text =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\n"
      "siblings\t: 16\ncpu cores\t: 8\n\n"
      "processor\t: 1\nmodel name\t: other\nsiblings\t: 99\n";
  EXPECT_EQ(cpuinfo_value(text, "model name"), "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(cpuinfo_value(text, "siblings"), "16");
  EXPECT_EQ(cpuinfo_value(text, "cpu cores"), "8");
  EXPECT_EQ(cpuinfo_value(text, "cpu"), std::nullopt);
}

// meminfo_bytes multiplies the kB figure by 1024, so 24682116 kB becomes 24682116 × 1024. A line
// without a unit is still read, here as 0. A product that does not fit in 64 bits yields nothing,
// as does a key that is only a prefix.
TEST(MemInfo, KilobytesBecomeBytes) {
  const std::string text =
      "MemTotal:       24682116 kB\nMemFree:        1000 kB\nMemAvailable:   23448112 kB\n"
      "Huge:           18014398509481984 kB\nHugePages_Total:       0\n";
  EXPECT_EQ(meminfo_bytes(text, "MemTotal"), 24682116ull * 1024);
  EXPECT_EQ(meminfo_bytes(text, "MemAvailable"), 23448112ull * 1024);
  EXPECT_EQ(meminfo_bytes(text, "HugePages_Total"), 0u);
  EXPECT_EQ(meminfo_bytes(text, "Huge"), std::nullopt);  // 2^54 kB overflows 64 bits in bytes
  EXPECT_EQ(meminfo_bytes(text, "Mem"), std::nullopt);
}

// mount_point_of picks the longest mount point that is an ancestor of the path on whole
// components, and decodes octal escapes such as \040 for a space. A line without enough fields is
// skipped, and a relative path has no mount.
TEST(MountPoint, LongestAncestorMountWins) {
  const std::string mountinfo =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
      "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
      "40 28 0:40 / /mnt/my\\040disk rw - ext4 /dev/sdb1 rw\n"
      "41 28 0:41 / /mnt/g\\374vercin rw - ext4 /dev/sdb2 rw\n"
      "42 28 0:42 / /srv rw - ext4 /dev/sdc1 rw\n"
      "43 28 0:43 / /srv rw - xfs /dev/sdd1 rw\n"
      "broken line\n";
  const struct {
    std::string path;
    std::optional<std::string> mount;
  } cases[] = {
      {"/", "/"},
      {"/home/user", "/"},
      {"/dev", "/dev"},
      {"/devices/x", "/"},  // a mount point is matched on whole path components
      {"/dev/shm/vandrel", "/dev/shm"},
      {"/mnt/my disk/VANDREL", "/mnt/my disk"},
      {"/mnt/my disk2", "/"},
      {"/mnt/g\xFCvercin/x", "/mnt/g\xFCvercin"},
      {"/srv/data", "/srv"},
      {"relative", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mount_point_of(mountinfo, c.path), c.mount) << c.path;
}

// pci_device_name joins the vendor and device names and looks up devices only under the matching
// vendor, so 1002 listed under another vendor is not used. A known vendor with an unknown device
// gives "Device" plus the hex id, and an unknown vendor gives nothing.
TEST(PciIds, DeviceNamesComeFromTheVendorsSection) {
  const std::string pci_ids =
      "# comment\n"
      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
      "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
      "10de  NVIDIA Corporation\n"
      "\t2504  GA106 [GeForce RTX 3060 Lite Hash Rate]\n"
      "\t\t1462 397d  GeForce RTX 3060 subsystem\n"
      "\t2503  GA106 [GeForce RTX 3060]\n"
      "8086  Intel Corporation\n"
      "\t1002  Not an AMD device\n";
  EXPECT_EQ(pci_device_name(pci_ids, 0x10de, 0x2504), "NVIDIA Corporation GA106 [GeForce RTX 3060 Lite Hash Rate]");
  EXPECT_EQ(pci_device_name(pci_ids, 0x10de, 0x2503), "NVIDIA Corporation GA106 [GeForce RTX 3060]");
  EXPECT_EQ(pci_device_name(pci_ids, 0x1002, 0x73bf), "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
  EXPECT_EQ(pci_device_name(pci_ids, 0x1002, 0x1234), "Advanced Micro Devices, Inc. [AMD/ATI] Device 1234");
  EXPECT_EQ(pci_device_name(pci_ids, 0x1234, 0x0001), std::nullopt);
}

// host_facts_json writes thirteen members in a fixed order and leaves out the database size and
// app version even when they are set. Unset fields come out as empty strings or zero. Quotes and
// newlines are escaped, and the odd byte in the disk name is rewritten so that nlohmann::json
// accepts the result.
TEST(HostFactsJson, ThirteenMembersInOrderAndAlwaysValidJson) {
  SystemInfo facts;
  facts.os_caption = "Debian";
  facts.disk_name = "/mnt/g\xFCvercin \"x\"\n";
  facts.cpu_cores = 4;
  facts.db_size_bytes = 7;       // not the probe's to report
  facts.app_version = "9.9.9";   // nor this
  const std::string json = host_facts_json(facts);
  EXPECT_EQ(json,
            "{\"os_caption\":\"Debian\",\"os_version\":\"\",\"os_architecture\":\"\",\"cpu_name\":\"\","
            "\"cpu_cores\":4,\"cpu_logical\":0,\"ram_total_bytes\":0,\"ram_free_bytes\":0,\"gpu_name\":\"\","
            "\"gpu_memory_bytes\":0,\"disk_name\":\"/mnt/g\xEF\xBF\xBDvercin \\\"x\\\"\\n\","
            "\"disk_total_bytes\":0,\"disk_free_bytes\":0}");
  EXPECT_TRUE(nlohmann::json::accept(json));
}

}  // namespace
}  // namespace vandrel
