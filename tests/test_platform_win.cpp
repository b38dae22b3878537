// The operating-system services: named mutexes across processes, the tick counter and its wrap,
// tones, the error mode, and the two ways out of the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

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

// The names live in one folder or nowhere: a lock folder that someone else could change (or the
// way to it, or a lock file in it) holds every name, so no second setup passes, and says why; the
// folder is left as it is and nothing is made through a link.
TEST_F(Mutexes, AFolderOthersCouldChangeHoldsEveryNameAndSaysWhy) {
  const fs::path elsewhere = base / "elsewhere";
  auto makeFolder = [](const fs::path& p, fs::perms rights) {
    fs::create_directories(p);
    fs::permissions(p, rights, fs::perm_options::replace);
  };
  struct Case {
    const char* what;
    std::function<fs::path()> make;  // the folder $KIVRO_LOCKS names
    const char* problem;             // empty: the folder is sound and the name free
    bool needsRoot = false;
  } cases[] = {
      {"a folder of the user's", [&] { makeFolder(folder, fs::perms::owner_all); return folder; }, ""},
      {"below a sticky folder open to all", [&] {
         makeFolder(base / "shared", fs::perms::all | fs::perms::sticky_bit);
         return base / "shared/locks";
       }, ""},
      {"a link in the folder's place", [&] { fs::create_directory_symlink(elsewhere, folder); return folder; },
       " is a link"},
      {"a plain file", [&] { WriteHost(folder, "x"); return folder; }, " is not a folder"},
      {"a folder open to all", [&] { makeFolder(folder, fs::perms::all); return folder; },
       " may be written by others (mode 0777)"},
      {"a folder its group may write to", [&] { makeFolder(folder, fs::perms::owner_all | fs::perms::group_all); return folder; },
       " may be written by others (mode 0770)"},
      {"a folder above it open to all", [&] {
         makeFolder(base / "open", fs::perms::all);
         makeFolder(base / "open/locks", fs::perms::owner_all);
         return base / "open/locks";
       }, "/open on the way to the lock folder may be written by others (mode 0777)"},
      {"a link in the lock file's place", [&] {
         makeFolder(folder, fs::perms::owner_all);
         fs::create_symlink(elsewhere / "target", folder / "mutex-KIVRO.EXE");
         return folder;
       }, "/mutex-KIVRO.EXE is a link"},
      {"another user's folder", [&] {
         makeFolder(folder, fs::perms::owner_all);
         (void)!::chown(folder.c_str(), 4242, 4242);
         return folder;
       }, " belongs to user id 4242", true},
      {"a folder above it of another user", [&] {
         makeFolder(base / "theirs/locks", fs::perms::owner_all);
         (void)!::chown((base / "theirs").c_str(), 4242, 4242);
         return base / "theirs/locks";
       }, "/theirs on the way to the lock folder belongs to user id 4242", true},
      {"another user's lock file", [&] {
         makeFolder(folder, fs::perms::owner_all);
         WriteHost(folder / "mutex-KIVRO.EXE", "");
         (void)!::chown((folder / "mutex-KIVRO.EXE").c_str(), 4242, 4242);
         return folder;
       }, "/mutex-KIVRO.EXE belongs to user id 4242", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;  // another user's files can be made by root only
    for (const char* n : {"locks", "elsewhere", "shared", "open", "theirs"}) fs::remove_all(base / n);
    fs::create_directory(elsewhere);
    const fs::path locks = c.make();
    ::setenv("KIVRO_LOCKS", locks.c_str(), 1);
    const auto mode = fs::symlink_status(locks).permissions();
    const std::string problem = win::MutexFolderProblem();
    win::HANDLE h = win::CreateMutexA(nullptr, true, "KIVRO.EXE");
    EXPECT_NE(h, nullptr);
    if (*c.problem) {
      EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      EXPECT_NE(problem.find(base.string()), std::string::npos) << problem;
      EXPECT_EQ(win::MutexFolder(), c.problem[0] == '/' && std::strstr(c.problem, "mutex-") ? locks.string() : "");
    } else {
      EXPECT_EQ(win::GetLastError(), 0u);
      EXPECT_EQ(problem, "");
      EXPECT_EQ(win::MutexFolder(), locks.string());
      EXPECT_EQ(win::CreateMutexA(nullptr, true, "KIVRO.EXE") != nullptr && win::GetLastError() == win::ERROR_ALREADY_EXISTS, true);
    }
    win::CloseHandle(h);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Made the user's alone when missing, else never tightened.
    EXPECT_EQ(fs::symlink_status(locks).permissions(), mode == fs::perms::unknown ? fs::perms::owner_all : mode);
  }
}

// A failing call is no reason to look elsewhere: the name cannot be created, and counts as free.
TEST_F(Mutexes, AFailingCallMakesTheNameFree) {
  for (auto kind : {rtl::sys::kOpen, rtl::sys::kFstat, rtl::sys::kFlock}) {
    SCOPED_TRACE(rtl::sys::KindName(kind));
    rtl::sys::FailNth(kind, 1, EIO);
    EXPECT_EQ(win::CreateMutexA(nullptr, true, "KIVRO.EXE"), nullptr);
    EXPECT_EQ(win::GetLastError(), 5u);
    EXPECT_TRUE(rtl::sys::Fired(kind));
    rtl::sys::ClearFaults();
  }
}

TEST(Ticks, WrapAroundThroughTheSeam) {
  uint32_t now = win::GetTickCount();
  win::SetTickOffset(0xFFFFFFFFu - now - 20);  // 20 ms before the wrap
  uint32_t before = win::GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  uint32_t after = win::GetTickCount();
  win::SetTickOffset(0);
  EXPECT_GT(before, 0xFFFFFF00u);
  EXPECT_LT(after, 0x1000u);  // wrapped
  EXPECT_GE(uint32_t(after - before), 60u);  // the difference still counts the time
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
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(win::Beep(440, 80));  // on a device or as a wait: it blocks for its length
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(80));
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
