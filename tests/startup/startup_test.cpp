#include "src/lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vandrel {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vandrel-startup-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Startup, DataFoldersWithTheRootCreated) {
  const TempDir tmp;
  const fs::path root = tmp.path() / "missing" / "root with blanks";
  create_data_folders(root);
  for (const char* name : {"data", "backups", "exports", "themes"}) {
    EXPECT_TRUE(fs::is_directory(root / name)) << name;
  }
  // Again over what exists: nothing changes and nothing fails.
  std::ofstream(root / "data" / "keep.txt") << "x";
  create_data_folders(root);
  EXPECT_TRUE(fs::exists(root / "data" / "keep.txt"));
}

TEST(Startup, FolderErrorsAreIgnoredOneByOne) {
  const TempDir tmp;
  // "backups" is taken by a file: that folder fails, the ones after it are still created.
  std::ofstream(tmp.path() / "backups") << "not a folder";
  create_data_folders(tmp.path());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data"));
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "backups"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "exports"));
  EXPECT_TRUE(fs::is_directory(tmp.path() / "themes"));

  // A root that cannot be written: nothing is created, nothing is thrown.
  if (geteuid() != 0) {  // root writes anywhere
    const fs::path locked = tmp.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    create_data_folders(locked / "root");
    EXPECT_FALSE(fs::exists(locked / "root"));
  }
  create_data_folders("/proc/vandrel-cannot-exist");
  EXPECT_FALSE(fs::exists("/proc/vandrel-cannot-exist"));
}

TEST(Startup, ConfigurationThreadHasAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = pthread_self();
  ASSERT_TRUE(run_on_thread_with_stack(kConfigStackSize, [&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    // Deep use of the stack that a default 8 MiB main thread would also allow but a small one would not.
    volatile char buffer[6 << 20];
    buffer[0] = 1;
    buffer[sizeof buffer - 1] = 1;
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(kConfigStackSize, 8u * 1024 * 1024);
  EXPECT_GE(stack, kConfigStackSize);

  bool ran = false;
  EXPECT_FALSE(run_on_thread_with_stack(1, [&] { ran = true; }));  // below the system's minimum
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vandrel
