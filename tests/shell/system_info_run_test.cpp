// The system-information command run for real: stand-in probes for every failure, and the helper
// vandrel-sysinfo checked against what the operating system reports.
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "src/lib/child_process.h"
#include "src/lib/system_info.h"
#include "tests/shell/env_guard.h"
#include "tests/shell/temp_dir.h"
#include "tests/support/tool_run.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;

const fs::path kHelper = VANDREL_SYSINFO_HELPER;

// A root and a configuration folder of the test's own, so that nothing of the machine's is measured.
class SystemInfoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_env_.set(dir_.path().string());
    config_env_.set((dir_.path() / "config").string());
  }

  std::string error_of(const fs::path& probe) {
    auto result = system_info_with(probe);
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    return "(success)";
  }

  SystemInfo info_of(const fs::path& probe) {
    auto result = system_info_with(probe);
    if (auto* error = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *error;
      return {};
    }
    return std::get<SystemInfo>(result);
  }

  TempDir dir_;
  EnvGuard root_env_{"VANDREL_PORTABLE_ROOT"};
  EnvGuard config_env_{"XDG_CONFIG_HOME"};
};

TEST_F(SystemInfoRun, ProbeFailuresGiveTheirTexts) {
  const struct {
    std::string script;  // empty: no probe file at all
    mode_t mode;
    std::string error;
  } cases[] = {
      {"", 0755, "Sistem bilgisi okunamadi: No such file or directory"},
      {"#!/bin/sh\necho '{}'\n", 0644, "Sistem bilgisi okunamadi: Permission denied"},
      {"#!/bin/sh\nexit 3\n", 0755, "Windows sistem bilgisi okunamadi."},
      {"#!/bin/sh\necho '{\"cpu_cores\":4}'\nexit 1\n", 0755, "Windows sistem bilgisi okunamadi."},
      {"#!/bin/sh\necho '{}'\nkill -9 $$\n", 0755, "Windows sistem bilgisi okunamadi."},
      // Output beyond the bound: the probe is stopped, not read for ever.
      {"#!/bin/sh\nexec yes '{\"cpu_cores\":4}'\n", 0755, "Windows sistem bilgisi okunamadi."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path probe = dir_.path() / ("probe" + std::to_string(n++));
    if (!c.script.empty()) dir_.write(probe.filename(), c.script, c.mode);
    EXPECT_EQ(error_of(probe), c.error) << c.script;
  }
}

TEST_F(SystemInfoRun, ProbeOutputIsParsedAfterASuccessfulExit) {
  // Standard error is neither read nor allowed to block the probe.
  const auto noisy = dir_.write("noisy", "#!/bin/sh\nhead -c 300000 /dev/zero >&2\necho '{\"cpu_cores\":3}'\n", 0755);
  EXPECT_EQ(info_of(noisy).cpu_cores, 3u);

  const auto array = dir_.write("array", "#!/bin/sh\necho '[\"x\"]'\n", 0755);
  SystemInfo defaults;
  defaults.app_version = "0.18.1";
  EXPECT_EQ(info_of(array), defaults);

  const auto silent = dir_.write("silent", "#!/bin/sh\nexec >&-\nexit 0\n", 0755);
  EXPECT_TRUE(error_of(silent).starts_with("Sistem bilgisi cozumlenemedi: ")) << error_of(silent);

  const auto text = dir_.write("text", "#!/bin/sh\necho 'Get-CimInstance : not found'\n", 0755);
  EXPECT_TRUE(error_of(text).starts_with("Sistem bilgisi cozumlenemedi: ")) << error_of(text);
}

TEST_F(SystemInfoRun, RootReachesTheProbeAsOneArgumentByteForByte) {
  const fs::path seen = dir_.path() / "seen";
  const auto probe = dir_.write(
      "probe", "#!/bin/sh\nprintf '%s' \"$#\" > \"$SEEN.count\"\nprintf '%s' \"$1\" > \"$SEEN\"\necho '{}'\n", 0755);
  EnvGuard seen_env("SEEN");
  seen_env.set(seen.string());

  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string base = dir_.path().string();
  const std::string roots[] = {
      base + "/it's \"quoted\"",
      base + "/back\\slash\\\\",
      base + "/  spaces  inside",
      base + "/new\nline",
      base + "/$(touch pwned);`touch pwned2`|touch pwned3",
      "-rf",
      "--help",
      base + "/\xC3\xA7\xC4\xB1k\xC4\xB1\xC5\x9F \xE2\x80\x99\xE2\x80\x98",
  };
  for (const auto& root : roots) {
    root_env_.set(root);
    EXPECT_EQ(error_of(probe), "(success)");
    EXPECT_EQ(read(seen), root);
    EXPECT_EQ(read(dir_.path() / "seen.count"), "1");
  }
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(dir_.path() / name)) << name;
    EXPECT_FALSE(fs::exists(name)) << name;
  }

  // A value that is not Unicode text counts as unset: the probe gets the executable's folder.
  root_env_.set(base + "/g\xFC" "vercin");
  (void)error_of(probe);
  EXPECT_TRUE(fs::equivalent(read(seen), VANDREL_TEST_PROGRAM_DIR));
}

TEST_F(SystemInfoRun, DatabaseSizeIsThatOfTheFileTheSqlBridgeOpens) {
  const auto probe = dir_.write("probe", "#!/bin/sh\necho '{\"db_size_bytes\":5}'\n", 0755);
  const fs::path data = dir_.path() / "config" / "tr.vandrel.desktop" / "data";
  EXPECT_EQ(info_of(probe).db_size_bytes, 0u);  // no such file: 0, and still a success

  fs::create_directories(data);
  dir_.write("config/tr.vandrel.desktop/data/vandrel.db", std::string(12345, 'x'));
  EXPECT_EQ(info_of(probe).db_size_bytes, 12345u);

  // A file of the same name under the portable root is not the pages' database.
  fs::create_directories(dir_.path() / "data");
  dir_.write("data/vandrel.db", std::string(99, 'x'));
  EXPECT_EQ(info_of(probe).db_size_bytes, 12345u);

  // Links are followed.
  fs::remove(data / "vandrel.db");
  dir_.write("elsewhere.db", std::string(777, 'y'));
  fs::create_symlink(dir_.path() / "elsewhere.db", data / "vandrel.db");
  EXPECT_EQ(info_of(probe).db_size_bytes, 777u);

  // A dangling link or a folder in its place: 0.
  fs::remove(dir_.path() / "elsewhere.db");
  EXPECT_EQ(info_of(probe).db_size_bytes, 0u);
  fs::remove(data / "vandrel.db");
  fs::create_directory(data / "vandrel.db");
  EXPECT_EQ(info_of(probe).db_size_bytes, 0u);
}

// ---- The helper against the operating system's own figures. ----

// Runs a command through the shell (test-side only) and returns its standard output.
std::string command_output(const std::string& command) { return test_support::run_command(command).out; }

using test_support::shell_quoted;

// What df says of the file system holding `path`: its mount point, size and available bytes.
struct DfLine {
  std::string target;
  std::uint64_t size = 0;
  std::uint64_t avail = 0;
};
DfLine df(const fs::path& path) {
  std::istringstream in(command_output("df -B1 --output=size,avail,target " + shell_quoted(path.string()) + " | tail -n 1"));
  DfLine line;
  in >> line.size >> line.avail;
  std::getline(in >> std::ws, line.target);
  return line;
}

std::uint64_t meminfo_kb(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> name >> value) {
    std::getline(in, unit);
    if (name == key + ":") return value;
  }
  return 0;
}

constexpr std::uint64_t kDrift = 512ull << 20;  // free space and free memory move between two readings

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

TEST_F(SystemInfoRun, HelperReportsWhatTheSystemReports) {
  const SystemInfo info = info_of(kHelper);

  utsname uts{};
  ASSERT_EQ(::uname(&uts), 0);
  EXPECT_FALSE(info.os_caption.empty());
  EXPECT_EQ(info.os_version, uts.release);
  EXPECT_EQ(info.os_architecture, uts.machine);

  // Processor: nproc counts the processors this process may use, getconf those online.
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  const auto nproc = static_cast<std::uint64_t>(CPU_COUNT(&set));
  const auto online = static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(std::to_string(nproc), command_output("nproc | tr -d '\\n'"));
  EXPECT_GE(info.cpu_logical, 1u);
  EXPECT_LE(info.cpu_logical, online);
  EXPECT_GE(info.cpu_cores, 1u);
  EXPECT_LE(info.cpu_cores, info.cpu_logical);
  const std::string siblings = command_output("grep -m1 '^siblings' /proc/cpuinfo | cut -d: -f2 | tr -d ' \\n'");
  const std::string cores = command_output("grep -m1 '^cpu cores' /proc/cpuinfo | cut -d: -f2 | tr -d ' \\n'");
  if (!siblings.empty() && !cores.empty()) {
    EXPECT_EQ(std::to_string(info.cpu_logical), siblings);
    EXPECT_EQ(std::to_string(info.cpu_cores), cores);
  }
  const std::string model = command_output("grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//;s/ *$//' | tr -d '\\n'");
  if (!model.empty()) {
    EXPECT_EQ(info.cpu_name, model);
  }

  // Memory.
  EXPECT_EQ(info.ram_total_bytes, meminfo_kb("MemTotal") * 1024);
  EXPECT_LE(distance(info.ram_free_bytes, meminfo_kb("MemAvailable") * 1024), kDrift);
  EXPECT_LE(info.ram_free_bytes, info.ram_total_bytes);

  // Graphics: nothing invented where the system tells nothing.
  if (!fs::exists("/sys/class/drm")) {
    EXPECT_EQ(info.gpu_name, "");
    EXPECT_EQ(info.gpu_memory_bytes, 0u);
  }

  // Disk of the portable root.
  const DfLine expected = df(dir_.path());
  struct statvfs vfs{};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &vfs), 0);
  EXPECT_EQ(info.disk_name, expected.target);
  EXPECT_EQ(info.disk_total_bytes, expected.size);
  EXPECT_EQ(info.disk_total_bytes, static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_LE(distance(info.disk_free_bytes, static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize), kDrift);
  EXPECT_LE(distance(info.disk_free_bytes, expected.avail), kDrift);

  EXPECT_EQ(info.db_size_bytes, 0u);
  EXPECT_EQ(info.app_version, "0.18.1");
}

TEST_F(SystemInfoRun, HelperFindsTheDiskOfAwkwardRoots) {
  // Roots that exist, that do not exist yet, that are relative, and on another file system where there is one.
  std::vector<std::pair<std::string, fs::path>> cases;  // root, the existing folder df is asked about
  const std::string base = dir_.path().string();
  for (const std::string name : {"it's \"q\" \\ x", "new\nline", "tab\there", "\xC3\xA7\xC4\xB1k\xC4\xB1\xC5\x9F"}) {
    fs::create_directories(base + "/" + name);
    cases.emplace_back(base + "/" + name, base + "/" + name);
    cases.emplace_back(base + "/" + name + "/not/yet", base + "/" + name);
  }
  cases.emplace_back(".", fs::current_path());
  cases.emplace_back("relative/not/there", fs::current_path());
  cases.emplace_back("-rf", fs::current_path());
  if (fs::is_directory("/dev/shm")) {
    const fs::path shm = fs::path("/dev/shm") / dir_.path().filename();
    std::error_code ec;
    if (fs::create_directory(shm, ec)) {
      cases.emplace_back(shm.string() + "/o'ne", shm);
    }
  }
  for (const auto& [root, folder] : cases) {
    root_env_.set(root);
    const SystemInfo info = info_of(kHelper);
    const DfLine expected = df(folder);
    EXPECT_EQ(info.disk_name, expected.target) << root;
    EXPECT_EQ(info.disk_total_bytes, expected.size) << root;
    EXPECT_LE(distance(info.disk_free_bytes, expected.avail), kDrift) << root;
  }
  std::error_code ec;
  fs::remove_all(fs::path("/dev/shm") / dir_.path().filename(), ec);
}

TEST_F(SystemInfoRun, HelperTakesARootThatIsNotUnicodeText) {
  // A folder name in Latin-1 (possible as the executable's folder): the helper gets its bytes.
  const fs::path latin1 = dir_.path() / "g\xFCvercin";
  fs::create_directories(latin1);
  auto run = run_child(kHelper, {latin1.string()}, kMaxProbeOutput);
  ASSERT_TRUE(std::holds_alternative<ChildOutput>(run));
  const auto& child = std::get<ChildOutput>(run);
  EXPECT_EQ(child.exit_code, 0);
  auto parsed = parse_probe_output(child.stdout_bytes);
  ASSERT_TRUE(std::holds_alternative<SystemInfo>(parsed)) << child.stdout_bytes;
  EXPECT_EQ(std::get<SystemInfo>(parsed).disk_name, df(dir_.path()).target);
  EXPECT_EQ(std::get<SystemInfo>(parsed).disk_total_bytes, df(dir_.path()).size);
}

TEST(SystemInfoHelper, RefusesToRunWithoutExactlyOneRoot) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"/a", "/b"}}) {
    auto run = run_child(kHelper, args, kMaxProbeOutput);
    ASSERT_TRUE(std::holds_alternative<ChildOutput>(run));
    EXPECT_NE(std::get<ChildOutput>(run).exit_code, 0);
    EXPECT_EQ(std::get<ChildOutput>(run).stdout_bytes, "");
  }
}

}  // namespace
}  // namespace vandrel
