// The one way the tools place their outputs: files written under fresh names, put in place as one
// unit, the key last; the earlier files whole after any failure, nothing left beside them.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/temp_folder.h"
#include "writers/shared/outputfiles.h"

namespace fs = std::filesystem;
using support::ReadHost;
using support::WriteHost;

namespace {

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets or clears the immutable flag of a file: the system then refuses to rename it, which no
// permission does for root. False where the file system has no such flag.
bool Immutable(const fs::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// Writes a unit of the named files with the given contents; the last is the key.
bool Write(OutputFiles& out, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, content] : files) {
    const int fd = out.Create(name);
    std::string reason;
    if (fd < 0 || !WriteAll(fd, content.data(), content.size(), reason)) return false;
  }
  return true;
}

class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHost(dir_ / "a.dat", "earlier data");
    WriteHost(dir_ / "a.dir", "earlier key");
  }
  support::TempFolder temp_{"kivro-output"};
  const fs::path dir_ = temp_.path();
};

TEST_F(Output, PlacesTheUnitOverTheEarlierFiles) {
  OutputFiles out;
  ASSERT_TRUE(out.Open(dir_.string())) << out.error();
  ASSERT_TRUE(Write(out, {{"a.dat", "new data"}, {"new.txt", "new"}, {"a.dir", "new key"}})) << out.error();
  // Nothing has its name before the unit is placed.
  EXPECT_EQ(ReadHost(dir_ / "a.dat"), "earlier data");
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  ASSERT_TRUE(out.Place()) << out.error();
  EXPECT_EQ(ReadHost(dir_ / "a.dat"), "new data");
  EXPECT_EQ(ReadHost(dir_ / "a.dir"), "new key");
  EXPECT_EQ(ReadHost(dir_ / "new.txt"), "new");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.dat", "a.dir", "new.txt"}));
}

// A unit that is never placed (a writer that failed part way, a tool that stopped) takes nothing
// with it and leaves nothing: its fresh files go with it.
TEST_F(Output, AUnitNotPlacedLeavesTheFolderAsItWas) {
  {
    OutputFiles out;
    ASSERT_TRUE(out.Open(dir_.string()));
    ASSERT_TRUE(Write(out, {{"a.dat", "new data"}, {"a.dir", "new key"}}));
    EXPECT_EQ(Names(dir_).size(), 4u);  // the two fresh files beside the earlier two
  }
  EXPECT_EQ(ReadHost(dir_ / "a.dat"), "earlier data");
  EXPECT_EQ(ReadHost(dir_ / "a.dir"), "earlier key");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.dat", "a.dir"}));
}

// A name that is a link, a folder or a pipe is no output to replace: the unit is refused, the
// link is neither followed nor replaced.
TEST_F(Output, ReplacesOnlyPlainFiles) {
  WriteHost(dir_ / "outside" / "victim", "keep");
  struct Case {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& victim);
    const char* says;
  } cases[] = {
      {"a link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v, at); }, "is a link; not followed"},
      {"a dangling link", [](const fs::path& at, const fs::path& v) { fs::create_symlink(v.string() + ".none", at); },
       "is a link; not followed"},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "is a folder"},
      {"a pipe", [](const fs::path& at, const fs::path&) { ::mkfifo(at.c_str(), 0600); }, "is not a plain file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "b.dat");
    c.plant(dir_ / "b.dat", dir_ / "outside" / "victim");
    OutputFiles out;
    ASSERT_TRUE(out.Open(dir_.string()));
    ASSERT_TRUE(Write(out, {{"b.dat", "new"}, {"a.dir", "new key"}}));
    EXPECT_FALSE(out.Place());
    EXPECT_NE(out.error().find(c.says), std::string::npos) << out.error();
    EXPECT_EQ(ReadHost(dir_ / "outside" / "victim"), "keep");
    EXPECT_EQ(ReadHost(dir_ / "a.dir"), "earlier key");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.dat", "a.dir", "b.dat", "outside"}));
  }
}

// When an earlier file cannot step aside, the unit is not placed: the key, which stepped aside
// first, comes back, and the folder holds the earlier pair as it was and nothing else.
TEST_F(Output, AStepThatFailsBringsTheEarlierUnitBack) {
  for (const char* stuck : {"a.dat", "a.dir"}) {
    SCOPED_TRACE(stuck);
    if (!Immutable(dir_ / stuck, true)) GTEST_SKIP() << "no immutable files on this file system";
    OutputFiles out;
    ASSERT_TRUE(out.Open(dir_.string()));
    ASSERT_TRUE(Write(out, {{"a.dat", "new data"}, {"a.dir", "new key"}}));
    EXPECT_FALSE(out.Place());
    EXPECT_NE(out.error().find(stuck), std::string::npos) << out.error();
    Immutable(dir_ / stuck, false);
    EXPECT_EQ(ReadHost(dir_ / "a.dat"), "earlier data");
    EXPECT_EQ(ReadHost(dir_ / "a.dir"), "earlier key");
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"a.dat", "a.dir"}));
  }
}

TEST_F(Output, RefusesNamesThatAreNoPlainNameOfTheFolder) {
  OutputFiles out;
  ASSERT_TRUE(out.Open(dir_.string()));
  for (const char* name : {"", ".", "..", "sub/x", "../x"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(out.Create(name), 0);
  }
  EXPECT_GE(out.Create("x"), 0);
  EXPECT_LT(out.Create("x"), 0);  // one name, one file
  EXPECT_NE(out.error().find("written twice"), std::string::npos) << out.error();
  OutputFiles none;
  EXPECT_FALSE(none.Open((dir_ / "missing").string()));
  EXPECT_FALSE(none.Open((dir_ / "a.dat").string()));
  EXPECT_NE(none.error().find("is no folder"), std::string::npos) << none.error();
}

}  // namespace
