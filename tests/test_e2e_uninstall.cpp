// The real kivro-uninstall in a real X server (Xvfb), driven by a real X client (xdotool), started
// from the medium on an installation the setup's road made: the roads a member takes, judged by the
// exit code, the files on the drives and screenshots. And the circle: the real setup installs,
// the uninstaller saves and removes the data set, the setup installs again and restores it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/win.h"
#include "support/backup_sets.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/same_bytes.h"
#include "support/setup_world.h"
#include "support/uninstall_road.h"
#include "support/xscreen.h"

using support::ReadHost;
using support::SameBytes;
using support::WriteHost;
using uroad::UninstallWorld;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xscreen::Have;
using xscreen::Sh;

namespace {

const std::string uninstallCaption = "^Deinstallationsprogramm für KIVRO";
const std::string setupCaption = "^Installationsprogramm für KIVRO";

// How a road answers a window, by its caption: the keys to send; a box not named is confirmed with
// Return, any other window closes by itself.
using Keys = std::map<std::string, std::string>;

class E2eUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import")) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    if (setupworld::DemoMedium().empty()) GTEST_SKIP() << "the build has not made the demo medium";
    world_ = std::make_unique<UninstallWorld>(letters_);
    display_ = xscreen::StartScreen(1280, 1024, false);
    ASSERT_TRUE(display_) << "Xvfb did not take clients";
    shots_ = world_->root() / "screenshots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }

  pid_t Start(const std::string& program) {
    pid_t p = support::StartProgram(program, world_->medium(),
                                    {{"QT_QPA_PLATFORM", "xcb"},
                                     {"KIVRO_DRIVES", world_->table().string()},
                                     {"KIVRO_LOCKS", world_->locks().string()}});
    running_.insert(p);
    return p;
  }
  int Wait(pid_t p, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(p, &status, WNOHANG) == p) {
        running_.erase(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void Kill(pid_t p) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
    running_.erase(p);
  }
  std::string FindWindow(const std::string& regex, std::chrono::milliseconds limit = 15s) {
    return xscreen::FindWindow(regex, limit);
  }

  std::string Shot(const std::string& id, const std::string& name) {
    return xscreen::Shot(id, (shots_ / (std::to_string(++shots_taken_) + "-" + name + ".png")).string());
  }

  void Send(const std::string& id, const std::string& keys) {
    Sh("xdotool windowfocus --sync " + id);
    std::this_thread::sleep_for(100ms);
    Sh("xdotool key --clearmodifiers " + (keys.empty() ? std::string("Return") : keys));
  }
  void Click(const std::string& id, int x, int y) { Sh("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }

  // Answers every window of the process until it ends, as keys says; stopAt: a caption part at
  // whose window the process is killed instead. Returns the exit code (-1: not ended in time) and
  // the captions seen.
  int Drive(pid_t p, const std::string& mainId, const Keys& keys, std::vector<std::string>& seenNames,
            const std::string& stopAt = "") {
    std::set<std::string> seen;
    std::map<std::string, std::chrono::steady_clock::time_point> answered;
    const std::regex number(R"(\((\d+)\)$)");
    auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
      if (int code = Wait(p, 100ms); code != -1) return code;
      std::istringstream in(Sh("xdotool search --onlyvisible --pid " + std::to_string(p) + " --name '.*'"));
      for (std::string id; in >> id;) {
        if (id == mainId) continue;
        const std::string name = Sh("xdotool getwindowname " + id);
        if (seen.insert(id).second) {
          seenNames.push_back(name);
          std::this_thread::sleep_for(200ms);
          Shot(id, "window");
        }
        if (!stopAt.empty() && name.find(stopAt) != std::string::npos) {
          Kill(p);
          return 128 + SIGKILL;
        }
        std::smatch m;
        auto it = keys.find(name);
        // Boxes carry their number in the caption, or the program's name (the guard's box); the
        // uninstaller's list closes with Return; the other windows close by themselves.
        const bool box = std::regex_search(name, m, number) || name == "kivro-uninstall" || name == "kivro-setup" ||
                         name == "Entfernte und erhaltene Dateien";
        if (it == keys.end() && !box) continue;
        // A box still there a while after its key (the key came before it took input) gets it again.
        if (answered.count(id) && std::chrono::steady_clock::now() - answered[id] < 2s) continue;
        answered[id] = std::chrono::steady_clock::now();
        Send(id, it == keys.end() ? "" : it->second);
      }
    }
    return -1;
  }

  // The uninstaller from its start to its end: its window shown, Entfernen clicked, every box
  // answered as keys says.
  int Uninstall(const Keys& keys, std::vector<std::string>& seen, const std::string& stopAt = "",
                const std::function<void(const std::string&)>& atWindow = nullptr) {
    pid_t p = Start(KIVRO_UNINSTALL_EXE);
    std::string main = FindWindow(uninstallCaption);
    if (main.empty()) {
      ADD_FAILURE() << "the uninstaller's window did not appear";
      return -1;
    }
    if (atWindow) atWindow(main);
    if (stopAt == "window") {
      Kill(p);
      return 128 + SIGKILL;
    }
    // Entfernen is enabled once the plan is shown: clicked until the run opens its first window.
    std::this_thread::sleep_for(500ms);
    Shot(main, "uninstall");
    for (int i = 0; i < 40; ++i) {
      Click(main, 184, 348);
      std::this_thread::sleep_for(250ms);
      if (Sh("xdotool search --onlyvisible --pid " + std::to_string(p) + " --name '.*' | grep -vx " + main + " | head -n1") != "")
        break;
    }
    return Drive(p, main, keys, seen, stopAt);
  }

  fs::path D() const { return world_->drive('D') / "WKIVROD"; }
  std::string seenText(const std::vector<std::string>& v) const {
    std::string s;
    for (auto& n : v) s += " [" + n + "]";
    return s + "; screenshots in " + shots_.string();
  }

  std::string letters_ = "CDE";
  std::unique_ptr<UninstallWorld> world_;
  std::unique_ptr<xscreen::Screen> display_;
  fs::path shots_;
  std::set<pid_t> running_;
  int shots_taken_ = 0;
};

const Keys keepData = {{"Frage  (2400)", "alt+n"}};  // no backup
const Keys saveAndRemove = {{"Frage  (2400)", "Return"}, {"Frage  (2401)", "alt+j"}};

bool Any(const std::vector<std::string>& v, const std::string& part) {
  for (auto& n : v)
    if (n.find(part) != std::string::npos) return true;
  return false;
}

TEST_F(E2eUninstall, PlainUninstallKeepsTheDataSet) {
  std::vector<std::string> seen;
  ASSERT_EQ(Uninstall(keepData, seen), 0) << seenText(seen);
  EXPECT_TRUE(Any(seen, "Information  (2401)")) << seenText(seen);
  EXPECT_TRUE(uroad::Removable(*world_).empty());
  for (const auto& [name, content] : world_->dataSet()) EXPECT_TRUE(SameBytes(ReadHost(D() / "MIT" / name), content)) << name;
  EXPECT_FALSE(fs::exists(world_->drive('C') / "WSICH-KIVROD" / "HRZ00001.001"));
}

TEST_F(E2eUninstall, BackupAndTheDataSetRemoved) {
  std::vector<std::string> seen;
  ASSERT_EQ(Uninstall(saveAndRemove, seen), 0) << seenText(seen);
  EXPECT_TRUE(Any(seen, "Entfernte und erhaltene Dateien")) << "the list in the viewer" << seenText(seen);
  const fs::path c = world_->drive('C') / "WSICH-KIVROD";
  EXPECT_EQ(backupsets::ReadSet(c / "HRZ00001.W01", c / "HRZ00001.001"), world_->dataSet());
  EXPECT_EQ(support::ListHost(world_->drive('D')), std::vector<std::string>{"WKIVROD/ss.dat"});
}

TEST_F(E2eUninstall, AChangedProgramFileAndAForeignFileStay) {
  WriteHost(D() / "LIESMICH.TXT", "geändert");
  WriteHost(D() / "EXPORT" / "meine-liste.csv", "eigene Daten");
  world_->snapshot();
  std::vector<std::string> seen;
  ASSERT_EQ(Uninstall(keepData, seen), 0) << seenText(seen);
  EXPECT_EQ(ReadHost(D() / "LIESMICH.TXT"), "geändert");
  EXPECT_EQ(ReadHost(D() / "EXPORT" / "meine-liste.csv"), "eigene Daten");
  EXPECT_TRUE(uroad::Removable(*world_).empty());
}

TEST_F(E2eUninstall, AFileInUseStays) {
  support::ChildHolder holder([&] {
    int fd = ::open((D() / "KIVRO-Programm.txt").c_str(), O_RDONLY);
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0;  // as the drive layer of another program locks it
  });
  ASSERT_TRUE(holder.held());
  std::vector<std::string> seen;
  ASSERT_EQ(Uninstall(keepData, seen), 0) << seenText(seen);
  EXPECT_TRUE(Any(seen, "Information  (2401)")) << seenText(seen);
  EXPECT_TRUE(fs::exists(D() / "KIVRO-Programm.txt"));
  EXPECT_EQ(uroad::Removable(*world_), std::vector<std::string>{"drive_d/WKIVROD/KIVRO-Programm.txt"});
}

class E2eUninstallTwo : public E2eUninstall {
 protected:
  E2eUninstallTwo() { letters_ = "CDEF"; }
};

TEST_F(E2eUninstallTwo, TwoInstallationsTheChooserAsks) {
  world_->installOn('F');
  std::vector<std::string> seen;
  pid_t p = Start(KIVRO_UNINSTALL_EXE);
  std::string main = FindWindow(uninstallCaption);
  ASSERT_FALSE(main.empty());
  // The setup's chooser, without a caption, over the window: the second drive, then Schließen.
  // It is told by its size from the other unnamed windows the program may hold for a moment.
  auto visible = [&](const std::string& id) {
    return Sh("xdotool search --onlyvisible --pid " + std::to_string(p) + " --name '.*' | grep -cx " + id) == "1";
  };
  std::string chooser;
  for (int i = 0; i < 300 && chooser.empty(); ++i) {
    std::istringstream in(Sh("xdotool search --onlyvisible --pid " + std::to_string(p) + " --name '.*'"));
    for (std::string id; in >> id;)
      if (id != main && Sh("xdotool getwindowname " + id).empty() &&
          Sh("xdotool getwindowgeometry " + id + " | sed -n 's/^ *Geometry: //p'") == "416x315")
        chooser = id;
    if (chooser.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(chooser.empty()) << "no chooser of 416 x 315";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Shot(chooser, "chooser"), "416x315");
  Click(chooser, 134, 138);
  std::this_thread::sleep_for(200ms);
  Click(chooser, 184, 272);
  for (int i = 0; i < 150 && visible(chooser); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(visible(chooser)) << "the chooser stayed after Schließen";
  // Entfernen is enabled once the plan of the chosen drive is shown: clicked until the run opens
  // its first window.
  for (int i = 0; i < 40; ++i) {
    Click(main, 184, 348);
    std::this_thread::sleep_for(250ms);
    if (Sh("xdotool search --onlyvisible --pid " + std::to_string(p) + " --name '.*' | grep -vx " + main + " | head -n1") != "")
      break;
  }
  ASSERT_EQ(Drive(p, main, saveAndRemove, seen), 0) << seenText(seen);
  EXPECT_TRUE(Any(seen, "Information  (2401)"));
  EXPECT_FALSE(fs::exists(world_->drive('F') / "WKIVROD" / "MIT"));
  EXPECT_TRUE(fs::exists(D() / "MIT" / "STAMM.DAT")) << "the other installation is untouched";
  EXPECT_FALSE(uroad::Removable(*world_, 'D').empty());
}

TEST_F(E2eUninstall, RefusedWhileTheProductRuns) {
  support::ChildHolder product([&] {
    ::setenv("KIVRO_LOCKS", world_->locks().c_str(), 1);
    return win::CreateMutexA(nullptr, true, "KIVRO.EXE") != nullptr && win::GetLastError() != win::ERROR_ALREADY_EXISTS;
  });
  ASSERT_TRUE(product.held());
  pid_t p = Start(KIVRO_UNINSTALL_EXE);
  // The guard's box, captioned with the platform's default title: the program's name.
  std::string box = FindWindow("^kivro-uninstall$");
  ASSERT_FALSE(box.empty()) << "no box of the guard";
  Shot(box, "refused");
  Send(box, "");
  EXPECT_EQ(Wait(p, 10s), 0);
  EXPECT_EQ(world_->now(), world_->before());
}

TEST_F(E2eUninstall, TheSetupRefusesWhileTheUninstallerRuns) {
  pid_t p = Start(KIVRO_UNINSTALL_EXE);
  std::string main = FindWindow(uninstallCaption);
  ASSERT_FALSE(main.empty());
  pid_t setup = Start(KIVRO_SETUP_EXE);
  std::string box = FindWindow("^kivro-setup$");
  ASSERT_FALSE(box.empty()) << "the setup showed no box";
  Shot(box, "setup-refused");
  Send(box, "");
  EXPECT_EQ(Wait(setup, 10s), 0);
  EXPECT_EQ(Wait(p, 200ms), -1) << "the uninstaller runs on";
  Send(main, "Escape");
  EXPECT_EQ(Wait(p, 10s), 0);
  EXPECT_EQ(world_->now(), world_->before());
}

// Killed at each of its windows, then run again to its end: the job is done.
TEST_F(E2eUninstall, KilledAtEachStepAndRunAgain) {
  const char* const steps[] = {"window", "Frage  (2400)", "Frage  (2401)", "KIVRO wird entfernt",
                               "Entfernte und erhaltene Dateien", "Information  (2401)"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    world_ = std::make_unique<UninstallWorld>(letters_);
    std::vector<std::string> seen;
    EXPECT_EQ(Uninstall(saveAndRemove, seen, step), 128 + SIGKILL) << seenText(seen);
    seen.clear();
    ASSERT_EQ(Uninstall(saveAndRemove, seen), 0) << seenText(seen);
    EXPECT_TRUE(Any(seen, "Information  (2401)")) << seenText(seen);
    EXPECT_EQ(support::ListHost(world_->drive('D')), std::vector<std::string>{"WKIVROD/ss.dat"});
    // The data set lies in a set on C byte for byte (a second run that began afresh wrote a second).
    const fs::path c = world_->drive('C') / "WSICH-KIVROD";
    EXPECT_EQ(backupsets::ReadSet(c / "HRZ00001.W01", c / "HRZ00001.001"), world_->dataSet());
  }
}

// The circle: the real setup installs on D, the uninstaller saves the data set and removes it with
// the program, the setup installs again a day later and offers the saved set, which it restores.
TEST_F(E2eUninstall, TheCircleBringsTheDataSetBack) {
  for (char d : {'C', 'D'}) {
    fs::remove_all(world_->drive(d));
    fs::create_directories(world_->drive(d));
  }
  auto install = [&](const Keys& keys, std::vector<std::string>& seen) {
    pid_t p = Start(KIVRO_SETUP_EXE);
    std::string main = FindWindow(setupCaption);
    if (main.empty()) return -2;
    std::this_thread::sleep_for(500ms);
    Sh("xdotool windowfocus --sync " + main);
    Sh("xdotool key --clearmodifiers ctrl+a BackSpace");
    Sh("xdotool type --delay 30 d");
    std::this_thread::sleep_for(200ms);
    Shot(main, "setup");
    Click(main, 184, 348);
    return Drive(p, main, keys, seen);
  };
  std::vector<std::string> seen;
  ASSERT_EQ(install({}, seen), 0) << seenText(seen);
  world_->snapshot();
  const uroad::DataSet before = world_->dataSet();
  ASSERT_FALSE(before.empty());

  seen.clear();
  ASSERT_EQ(Uninstall(saveAndRemove, seen), 0) << seenText(seen);
  ASSERT_FALSE(fs::exists(D() / "MIT"));
  // A day passes.
  for (auto& e : fs::directory_iterator(world_->drive('C') / "WSICH-KIVROD"))
    fs::last_write_time(e.path(), fs::last_write_time(e.path()) - 24h);

  // The setup proposes D, copies the initial set anew (now the newest) and lists both: the saved
  // set is the line above it.
  seen.clear();
  // The restore window and the list of sets over it carry the restore's title; keys to the window,
  // which has no control, change nothing.
  ASSERT_EQ(install({{"Datensicherung zurückschreiben", "Up Return"}}, seen), 0) << seenText(seen);
  int restoreTitled = 0;
  for (auto& n : seen) restoreTitled += n == "Datensicherung zurückschreiben";
  EXPECT_EQ(restoreTitled, 2) << "the restore window and the setup's list of sets that offers the saved one" << seenText(seen);
  EXPECT_TRUE(Any(seen, "(9415)")) << seenText(seen);
  EXPECT_TRUE(Any(seen, "(32)")) << seenText(seen);
  for (const auto& [name, content] : before) EXPECT_TRUE(SameBytes(ReadHost(D() / "MIT" / name), content)) << name;
}

}  // namespace
