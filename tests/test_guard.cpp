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

#include "gui/installer/setupfrm.h"
#include "gui/platform/app.h"
#include "platform/win.h"
#include "support/child_process.h"
#include "support/modal_driver.h"
#include "support/setup_world.h"
#include "support/temp_folder.h"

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
  DriveWorld w("C");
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
  DriveWorld w("C");
  auto holder = HoldNames({"ZORP.EXE"});
  EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(0), "ZORP läuft bereits!");
  EXPECT_FALSE(Held("KIVRO.EXE"));
  EXPECT_FALSE(Held("BELMOX.EXE"));
  EXPECT_TRUE(Held("ZORP.EXE"));
}

// A second copy of the real setup is refused while the first one runs.
TEST(GuardSecondCopy, RefusedWhileTheFirstRuns) {
  GTEST_FLAG_SET(death_test_style, "fast");
  DriveWorld w("CE");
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

// A folder named by $KIVRO_LOCKS that is the user's alone is used as it is: made 0700 when missing,
// never tightened, and two setups exclude each other in it. (Folders others could change are
// refused: test_places.)
struct FolderCase {
  const char* name;
  std::function<void(const fs::path& locks)> make;
};

class LockFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LockFolder, TwoSetupsExcludeEachOtherAndTheFolderIsLeftAsItIs) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const FolderCase& c = GetParam();
  DriveWorld w("C");
  const fs::path base = w.root() / "lockcase", locks = base / "locks";
  fs::create_directories(base);
  c.make(locks);
  setenv("KIVRO_LOCKS", locks.c_str(), 1);
  const auto before = Listing(base);

  {
    auto first = HoldNames({"KIVRO.EXE", "BELMOX.EXE", "ZORP.EXE"});
    EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(0), "box \\[.*\\] default=1: KIVRO läuft bereits!");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(locks / "mutex-KIVRO.EXE")));
  }
  EXPECT_EXIT(RunGuardInChild(), ::testing::ExitedWithCode(3), "passed holding 3");

  // The folder as before, but for the lock files; one the program made is the user's alone.
  auto after = Listing(base);
  for (const char* n : names) after.erase("locks/mutex-" + std::string(n));
  if (!before.count("locks")) {
    EXPECT_EQ(fs::status(locks).permissions() & fs::perms::all, fs::perms::owner_all);
    after.erase("locks");
  }
  EXPECT_EQ(after, before);
}

// The named folder with the rights given.
void MakeFolder(const fs::path& l, fs::perms rights) {
  fs::create_directory(l);
  fs::permissions(l, rights, fs::perm_options::replace);
}
constexpr fs::perms kReadable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;

INSTANTIATE_TEST_SUITE_P(
    Folders, LockFolder,
    ::testing::Values(FolderCase{"oursClosed", [](const fs::path& l) { MakeFolder(l, fs::perms::owner_all); }},
                      FolderCase{"oursReadableByOthers", [](const fs::path& l) { MakeFolder(l, kReadable); }},
                      FolderCase{"missing", [](const fs::path&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- no display ------------------------------------------------------------------------------

// The real setup and the uninstaller without a display say so in one line on standard error and
// end with exit code 1, before the guard takes a name and before the drive table is made; Qt alone
// would abort (134).
TEST(ProgramEntry, WithoutADisplayItSaysSoInOneLineAndEnds1) {
  support::TempFolder root("kivro-nodisplay");
  // A display number with no server behind it.
  int free = 4000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(free))) ++free;
  struct Case {
    const char* what;
    std::string display;  // empty: DISPLAY unset
    std::string line;     // after "PROGRAM: "
  };
  const Case cases[] = {
      {"DISPLAY unset", "", "no display to show its windows on (DISPLAY is not set); start it on a desktop or under Xvfb"},
      {"a display that does not answer", ":" + std::to_string(free),
       "cannot show its windows: could not connect to display :" + std::to_string(free)},
  };
  for (const std::string program : {KIVRO_SETUP_EXE, KIVRO_UNINSTALL_EXE}) {
    const std::string name = fs::path(program).filename().string();
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ", " + c.what);
      const std::string cmd = "cd '" + root.path().string() + "' && env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                              (c.display.empty() ? "-u DISPLAY" : "DISPLAY=" + c.display) + " KIVRO_DRIVES='" +
                              (root / "dosdevices").string() + "' KIVRO_LOCKS='" + (root / "locks").string() + "' " +
                              program + " 2>&1 >/dev/null; echo \"exit $?\"";
      std::string out;
      if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
      }
      EXPECT_EQ(out, name + ": " + c.line + "\nexit 1\n");
      EXPECT_TRUE(fs::is_empty(root.path())) << "the program wrote something before it had a window";
    }
  }
}

}  // namespace
