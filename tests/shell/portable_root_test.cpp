/*
 * Checks portable_root(), which reads the variable named by kPortableRootVariable anew on every
 * call. An unset, blank or ill-formed value yields the running executable's folder. Any other
 * value is trimmed of surrounding blanks and otherwise returned exactly as written, with no
 * normalising and no check that it exists. Each test changes the variable only through an
 * EnvGuard.
 */
#include "src/lib/portable_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/shell/env_guard.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// The folder the build put this test program in.
const fs::path kTestProgramFolder = VANDREL_TEST_PROGRAM_DIR;

TEST(PortableRoot, UnsetBlankOrIllFormedValueFallsBackToTheExecutableFolder) {
  testing::EnvGuard env(kPortableRootVariable);
  env.unset();
  // fs::equivalent compares the folders themselves, so two different spellings of the same
  // executable folder still match.
  EXPECT_TRUE(fs::equivalent(portable_root(), kTestProgramFolder));

  // Blanks alone, including non-ASCII ones, count as empty after trimming; text that is not valid
  // UTF-8 is treated as if the variable were unset.
  const std::string fallbacks[] = {
      "",
      "   ",
      " \t\r\n ",
      "\xC2\xA0\xE3\x80\x80",      // NO-BREAK SPACE and IDEOGRAPHIC SPACE only
      "/srv/\xED\xA0\x80/data",    // an unpaired surrogate is not Unicode text
      "/srv/g\xFCvercin",          // a Latin-1 byte
  };
  for (const auto& value : fallbacks) {
    env.set(value);
    const fs::path root = portable_root();
    EXPECT_TRUE(fs::equivalent(root, kTestProgramFolder)) << "value [" << value << "] gave " << root;
  }
}

TEST(PortableRoot, ValueIsTrimmedAndOtherwiseTakenAsWritten) {
  testing::EnvGuard env(kPortableRootVariable);
  const struct {
    std::string value;
    std::string root;
  } cases[] = {
      {"  D:\\Data  ", "D:\\Data"},
      {"\t/srv/vandrel\n", "/srv/vandrel"},
      {"relative/dir", "relative/dir"},                    // stays relative
      {"/srv/../srv//x/", "/srv/../srv//x/"},              // not normalised
      {"/does/not/exist", "/does/not/exist"},              // not checked
      {"/a folder/it's \"here\"", "/a folder/it's \"here\""},
      {"\xE3\x80\x80/srv/\xC3\xA7\xC4\xB1k\xC4\xB1\xC5\x9F\xC2\xA0", "/srv/\xC3\xA7\xC4\xB1k\xC4\xB1\xC5\x9F"},
      {"/x\nnewline", "/x\nnewline"},
  };
  // native() is compared rather than fs::path equality, because path equality works element by
  // element and would hide a doubled or trailing separator that must survive.
  for (const auto& c : cases) {
    env.set(c.value);
    EXPECT_EQ(portable_root().native(), c.root);
  }
}

TEST(PortableRoot, NothingIsCachedBetweenCalls) {
  testing::EnvGuard env(kPortableRootVariable);
  env.set("/first");
  // A cached first result would make the second check fail, and unsetting must bring back the
  // fallback at once.
  EXPECT_EQ(portable_root(), fs::path("/first"));
  env.set("/second");
  EXPECT_EQ(portable_root(), fs::path("/second"));
  env.unset();
  EXPECT_TRUE(fs::equivalent(portable_root(), kTestProgramFolder));
}

}  // namespace
}  // namespace vandrel
