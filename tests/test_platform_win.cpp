// The operating-system services: named mutexes across processes, the tick counter and its wrap,
// tones, the error mode, and the two ways out of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/files.h"
#include "platform/sys.h"
#include "platform/win.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using support::ReadHost;
using support::TempDrives;
using support::WriteHost;

namespace {

using support::ExitCodeInChild;

class Mutexes : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KIVRO_LOCKS", folder.c_str(), 1); }
  void TearDown() override { ::unsetenv("KIVRO_LOCKS"); }
  support::TempFolder temp{"kivro-locks"};
  const fs::path base = temp.path(), folder = base / "locks";
};

TEST_F(Mutexes, SecondHandleSeesTheFirst) {
  win::HANDLE a = win::CreateMutexA(nullptr, true, "KIVRO.EXE");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(win::GetLastError(), 0u);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  win::HANDLE b = win::CreateMutexA(nullptr, true, "KIVRO.EXE");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  win::HANDLE other = win::CreateMutexA(nullptr, true, "BELMOX.EXE");
  EXPECT_EQ(win::GetLastError(), 0u);
  EXPECT_TRUE(win::CloseHandle(b));
  EXPECT_TRUE(win::CloseHandle(a));
  EXPECT_FALSE(win::CloseHandle(a));
  win::HANDLE c = win::CreateMutexA(nullptr, true, "KIVRO.EXE");
  EXPECT_EQ(win::GetLastError(), 0u);  // released with its last handle
  win::CloseHandle(c);
  win::CloseHandle(other);
}

TEST_F(Mutexes, HeldByAnotherProcessUntilItIsKilled) {
  {
    support::ChildHolder other([] {
      win::CreateMutexA(nullptr, true, "ZORP.EXE");
      return win::GetLastError() == 0;
    });
    ASSERT_TRUE(other.held());
    win::HANDLE h = win::CreateMutexA(nullptr, true, "ZORP.EXE");
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    win::CloseHandle(h);
  }  // the other process is killed
  win::HANDLE h = win::CreateMutexA(nullptr, true, "ZORP.EXE");
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(win::GetLastError(), 0u);
  win::CloseHandle(h);
}

// A folder named by $KIVRO_LOCKS that may not hold the names passes them to the program's own
// folder, whose lock the second handle still meets; the named folder is left as it is.
TEST_F(Mutexes, AnUnsafeFolderPassesTheNamesToTheProgramsOwn) {
  fs::create_directories(base / "elsewhere");
  const fs::path own = base / "run";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link in the folder's place", [&] { fs::create_directory_symlink(base / "elsewhere", folder); }},
      {"another user's folder", [&] { fs::create_directory(folder); (void)!::chown(folder.c_str(), 4242, 4242); }},
      {"a plain file", [&] { WriteHost(folder, "x"); }},
      {"a folder open to all", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms::all); }},
      {"a link in the lock file's place", [&] {
         fs::create_directory(folder, base);
         fs::permissions(folder, fs::perms::owner_all);
         fs::create_symlink(base / "elsewhere/target", folder / "mutex-KIVRO.EXE");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::remove_all(own / "kivro-locks");
    c.make();
    if (std::string(c.what) == "another user's folder" && ::geteuid() != 0) continue;
    const auto mode = fs::symlink_status(folder).permissions();
    win::HANDLE h = win::CreateMutexA(nullptr, true, "KIVRO.EXE");
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(win::GetLastError(), 0u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own / "kivro-locks" / "mutex-KIVRO.EXE")));
    win::HANDLE again = win::CreateMutexA(nullptr, true, "KIVRO.EXE");
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    win::CloseHandle(again);
    win::CloseHandle(h);
    EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
    EXPECT_EQ(fs::symlink_status(folder).permissions(), mode);  // never tightened
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// A failing call is no reason to look elsewhere: the name cannot be created, and counts as free.
TEST_F(Mutexes, AFailingCallMakesTheNameFreeWithoutMovingElsewhere) {
  const fs::path own = base / "run";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  for (auto kind : {rtl::sys::kOpen, rtl::sys::kFstat, rtl::sys::kFlock}) {
    SCOPED_TRACE(rtl::sys::KindName(kind));
    rtl::sys::FailNth(kind, 1, EIO);
    EXPECT_EQ(win::CreateMutexA(nullptr, true, "KIVRO.EXE"), nullptr);
    EXPECT_EQ(win::GetLastError(), 5u);
    EXPECT_TRUE(rtl::sys::Fired(kind));
    rtl::sys::ClearFaults();
    EXPECT_FALSE(fs::exists(own / "kivro-locks"));
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The counter wraps at 2^32 and a difference across the wrap still counts the ticks between: the
// counter is put 100 s before the wrap and moved on by 200 s through the seam, not by waiting.
TEST(Ticks, WrapAroundThroughTheSeam) {
  const uint32_t offset = 0u - win::GetTickCount() - 100'000u;
  win::SetTickOffset(offset);
  const uint32_t before = win::GetTickCount();
  win::SetTickOffset(offset + 200'000u);
  const uint32_t after = win::GetTickCount();
  win::SetTickOffset(0);
  EXPECT_LT(after, before) << "wrapped";
  EXPECT_GE(uint32_t(after - before), 200'000u);  // the difference still counts the ticks
}

TEST(ErrorMode, ReturnsThePreviousMode) {
  uint32_t first = win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(win::SetErrorMode(0), win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
  win::SetErrorMode(first);
}

TEST(Tones, SinkRecordsAndRangeIsChecked) {
  std::vector<std::pair<uint32_t, uint32_t>> tones;
  win::SetToneSink([&](uint32_t f, uint32_t ms) { tones.push_back({f, ms}); });
  EXPECT_TRUE(win::Beep(100, 300));
  EXPECT_TRUE(win::Beep(37, 1));
  EXPECT_FALSE(win::Beep(36, 300));
  EXPECT_FALSE(win::Beep(32768, 300));
  win::SetToneSink(nullptr);
  EXPECT_EQ(tones, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 300}, {37, 1}}));
  // On a device or as a wait: it blocks for its length. The ticks it took on the counter, a
  // lower bound that a busy machine only lengthens (a device's own clock may end it a fraction of
  // a tick sooner).
  const uint32_t before = win::GetTickCount();
  EXPECT_TRUE(win::Beep(440, 80));
  EXPECT_GE(win::GetTickCount() - before, 79u);
}

std::string trail;
fs::path outDir;  // where the child leaves its traces
void first() { trail += "1"; }
void second() {
  trail += "2";
  rtl::Halt();  // a halt inside the halt runs the rest, each once
}
void third() { trail += "3"; }
void leaveTrail() { WriteHost(outDir / "trail", trail); }

TEST(ProcessEnd, HaltRunsExitProceduresLastFirstThenExitsZero) {
  TempDrives d{"C"};
  outDir = d.drive('C');
  int code = ExitCodeInChild([] {
    std::atexit(leaveTrail);
    rtl::AddExitProc(first);
    rtl::AddExitProc(second);
    rtl::AddExitProc(third);
    rtl::Halt();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadHost(outDir / "trail"), "321");
}

TEST(ProcessEnd, ExitProcessWritesTheBuffersAndNothingElse) {
  TempDrives d{"C"};
  outDir = d.drive('C');
  int code = ExitCodeInChild([] {
    trail = "ran";
    std::atexit(leaveTrail);
    rtl::AddExitProc(leaveTrail);
    static rtl::File f;
    rtl::Assign(f, "\\buffered.dat");
    rtl::Rewrite(f, 100);
    f.SetWriteBuffer(true);
    for (int i = 0; i < 10; ++i) rtl::Write(f, std::string(100, char('0' + i)).data());
    win::ExitProcess(0);
  });
  EXPECT_EQ(code, 0);
  std::string disk = ReadHost(outDir / "buffered.dat");
  ASSERT_EQ(disk.size(), 1000u);
  EXPECT_EQ(disk.substr(900), std::string(100, '9'));
  EXPECT_FALSE(fs::exists(outDir / "trail"));  // neither exit procedures nor atexit ran
}

}  // namespace
