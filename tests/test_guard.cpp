// The guard: the setup refuses to run while one of the three names is held by another process,
// shows that name's message under the platform's default caption and ends with exit code 0.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "installer/setupfrm.h"
#include "platform/app.h"
#include "platform/win.h"
#include "support/child_process.h"
#include "support/modal_driver.h"
#include "support/setup_world.h"

using namespace setupworld;
namespace fs = std::filesystem;

namespace {

constexpr const char* names[] = {"KIVRO.EXE", "BELMOX.EXE", "ZORP.EXE"};

// Another process holding some of the names until it is ended.
support::ChildHolder HoldNames(const std::vector<std::string>& names) {
  return support::ChildHolder([&] {
    for (const auto& n : names) win::CreateMutexA(nullptr, true, n.c_str());
    return true;
  });
}

// Whether a name is held by some process, asked from a short-lived child.
bool Held(const char* name) {
  return support::ExitCodeInChild([name] {
           win::CreateMutexA(nullptr, true, name);
           _exit(win::GetLastError() == win::ERROR_ALREADY_EXISTS ? 1 : 0);
         }) == 1;
}

// The guard in a child of its own: the box is answered and described on standard error.
void RunGuardInChild() {
  support::App("kivro-setup");
  const QString defaultTitle = app::Title();
  modal::OnNext([defaultTitle](QWidget* box) {
    fprintf(stderr, "box [%s] default=%d: %s\n", box->windowTitle().toUtf8().constData(),
            int(box->windowTitle() == defaultTitle && defaultTitle != "KIVRO-Setup"),
            modal::TextOf(box).toUtf8().constData());
    modal::Click(box, "");
  });
  RunInstanceGuard();
  // The way was free: report whether all three names are now held, from another process.
  int held = 0;
  for (const char* n : names) held += Held(n);
  fprintf(stderr, "passed holding %d\n", held);
  _exit(3);
}

struct GuardCase {
  const char* name;
  std::vector<std::string> held;
  std::string message;  // empty: the guard lets the setup go on
};
class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, FirstNameHeldGivesItsMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const GuardCase& c = GetParam();
  World w("C");
  {
    auto holder = HoldNames(c.held);
    if (c.message.empty()) {
      EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(3), "passed holding 3");
    } else {
      EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(0), "box \\[.*\\] default=1: " + c.message);
    }
  }
  // The child's names went with it: nothing is held any longer.
  for (const char* n : names) EXPECT_FALSE(Held(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(
    Names, Guard,
    ::testing::Values(GuardCase{"none", {}, ""},
                      GuardCase{"product", {"KIVRO.EXE"}, "KIVRO läuft bereits!"},
                      GuardCase{"belmox", {"BELMOX.EXE"}, "BELMOX läuft bereits!"},
                      GuardCase{"zorp", {"ZORP.EXE"}, "ZORP läuft bereits!"},
                      GuardCase{"productBeforeZorp", {"ZORP.EXE", "KIVRO.EXE"}, "KIVRO läuft bereits!"},
                      GuardCase{"belmoxBeforeZorp", {"ZORP.EXE", "BELMOX.EXE"}, "BELMOX läuft bereits!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The names taken before the held one belong to the refused process only while it runs.
TEST(GuardRelease, NamesTakenBeforeTheRefusalAreReleased) {
  GTEST_FLAG_SET(death_test_style, "fast");
  World w("C");
  auto holder = HoldNames({"ZORP.EXE"});
  EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(0), "ZORP läuft bereits!");
  EXPECT_FALSE(Held("KIVRO.EXE"));
  EXPECT_FALSE(Held("BELMOX.EXE"));
  EXPECT_TRUE(Held("ZORP.EXE"));
}

// A second copy of the real setup is refused while the first one runs.
TEST(GuardSecondCopy, RefusedWhileTheFirstRuns) {
  GTEST_FLAG_SET(death_test_style, "fast");
  World w("CE");
  pid_t first = support::StartProgram(KIVRO_SETUP_EXE, w.drive('E'), {{"QT_QPA_PLATFORM", "offscreen"}});
  // Wait until the first copy holds all three names (up to half a minute on a busy machine).
  bool ready = false;
  for (int i = 0; i < 1200 && !ready; ++i) {
    int files = 0;
    for (auto& e : fs::directory_iterator(w.locks())) files += e.is_regular_file();
    // A name's file appears just before it is locked: give the lock a moment before asking.
    if (files >= 3) usleep(200'000);
    ready = files >= 3 && Held("ZORP.EXE");
    if (!ready) usleep(25'000);
  }
  EXPECT_TRUE(ready) << "the first copy did not take its names";
  if (ready) { EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(0), "KIVRO läuft bereits!"); }
  kill(first, SIGTERM);
  int status = 0;
  waitpid(first, &status, 0);
}

// ---- the lock folder -------------------------------------------------------------------------

// Everything below a folder, links listed and never followed: mode, owner, and a file's content or
// a link's target.
std::map<std::string, std::string> Listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) d += " -> " + fs::read_symlink(it->path()).string();
    else if (S_ISREG(st.st_mode)) d += " " + std::to_string(st.st_size) + " bytes";
    out[it->path().lexically_relative(dir).string()] = d;
  }
  return out;
}

void Plant(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A folder named by $KIVRO_LOCKS is used as it is or not at all: never tightened, never followed
// as a link, never another user's, never one that others may write to. Where it cannot be used so,
// the names live in the program's own folder ($XDG_RUNTIME_DIR/kivro-locks here), and a second
// setup is still refused while the first holds its names.
struct FolderCase {
  const char* name;
  std::function<void(const fs::path& locks, const fs::path& base)> make;
  bool usedAsItIs;         // the names live in the named folder, else in the program's own
  bool needsRoot = false;  // another user's files can be made by root only
};

class LockFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LockFolder, TwoSetupsExcludeEachOtherAndTheNamedFolderIsLeftAsItIs) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const FolderCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "another user's files need root";
  World w("C");
  const fs::path base = w.root() / "lockcase", locks = base / "locks", own = w.root() / "run";
  fs::create_directories(base / "ours");
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  c.make(locks, base);
  setenv("KIVRO_LOCKS", locks.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  const auto before = Listing(base);

  {
    auto first = HoldNames({"KIVRO.EXE", "BELMOX.EXE", "ZORP.EXE"});
    EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(0), "box \\[.*\\] default=1: KIVRO läuft bereits!");
    const fs::path held = (c.usedAsItIs ? locks : own / "kivro-locks") / "mutex-KIVRO.EXE";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(held))) << held;
  }
  EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(3), "passed holding 3");

  // The named folder and whatever it leads to: as before, but for the lock files of a folder used.
  auto after = Listing(base);
  if (c.usedAsItIs) {
    for (const char* n : names) after.erase("locks/mutex-" + std::string(n));
    // A folder the program made itself: closed to others.
    EXPECT_EQ(fs::status(locks).permissions() & fs::perms::all & ~fs::perms::group_read & ~fs::perms::group_exec &
                  ~fs::perms::others_read & ~fs::perms::others_exec, fs::perms::owner_all);
    if (!before.count("locks")) {
      EXPECT_EQ(fs::status(locks).permissions() & fs::perms::all, fs::perms::owner_all);
      after.erase("locks");
    }
  }
  EXPECT_EQ(after, before);
  if (!c.usedAsItIs) {
    EXPECT_EQ(fs::status(own / "kivro-locks").permissions() & fs::perms::all, fs::perms::owner_all);
  }
  unsetenv("XDG_RUNTIME_DIR");
}

// The named folder with the rights given; with another owner when theirs.
void MakeFolder(const fs::path& l, fs::perms rights, bool theirs = false) {
  fs::create_directory(l);
  fs::permissions(l, rights, fs::perm_options::replace);
  if (theirs) (void)!::chown(l.c_str(), 4242, 4242);
}
constexpr fs::perms kReadable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;

INSTANTIATE_TEST_SUITE_P(
    Folders, LockFolder,
    ::testing::Values(
        FolderCase{"oursClosed", [](const fs::path& l, const fs::path&) { MakeFolder(l, fs::perms::owner_all); }, true},
        FolderCase{"oursReadableByOthers", [](const fs::path& l, const fs::path&) { MakeFolder(l, kReadable); }, true},
        FolderCase{"missing", [](const fs::path&, const fs::path&) {}, true},
        FolderCase{"oursOpenToAll", [](const fs::path& l, const fs::path&) { MakeFolder(l, fs::perms::all); }, false},
        FolderCase{"oursWritableByTheGroup", [](const fs::path& l, const fs::path&) {
                     MakeFolder(l, fs::perms::owner_all | fs::perms::group_all);
                   }, false},
        FolderCase{"linkToAFolderOfOurs", [](const fs::path& l, const fs::path& b) {
                     fs::permissions(b / "ours", fs::perms::owner_all, fs::perm_options::replace);
                     fs::create_directory_symlink(b / "ours", l);
                   }, false},
        FolderCase{"linkToNowhere", [](const fs::path& l, const fs::path& b) { fs::create_directory_symlink(b / "nowhere", l); }, false},
        FolderCase{"aPlainFile", [](const fs::path& l, const fs::path&) { Plant(l, "not a folder"); }, false},
        FolderCase{"lockFileIsALink", [](const fs::path& l, const fs::path& b) {
                     MakeFolder(l, fs::perms::owner_all);
                     Plant(b / "ours" / "target", "kept");
                     for (const char* n : names) fs::create_symlink(b / "ours" / "target", l / (std::string("mutex-") + n));
                   }, false},
        FolderCase{"anotherUsersFolder", [](const fs::path& l, const fs::path&) { MakeFolder(l, fs::perms::owner_all, true); },
                   false, true},
        FolderCase{"anotherUsersFolderOpenToAll", [](const fs::path& l, const fs::path&) { MakeFolder(l, fs::perms::all, true); },
                   false, true},
        FolderCase{"oursWithAnotherUsersLockFiles", [](const fs::path& l, const fs::path&) {
                     MakeFolder(l, fs::perms::owner_all);
                     for (const char* n : names) {
                       Plant(l / (std::string("mutex-") + n), "planted");
                       (void)!::chown((l / (std::string("mutex-") + n)).c_str(), 4242, 4242);
                     }
                   }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
