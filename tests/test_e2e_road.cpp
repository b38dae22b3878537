// The real kivro-setup in a real X server (Xvfb), driven by a real X client (xdotool), in a
// temporary drive table: judged by its exit code, the files on disk and screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/child_process.h"
#include "support/map_watch.h"
#include "support/setup_world.h"
#include "support/xscreen.h"

using namespace setupworld;
using support::ReadHost;
using support::ListHost;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using xscreen::Have;
using xscreen::Sh;

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("Xvfb") || !Have("xdotool") || !Have("import")) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    if (DemoMedium().empty()) GTEST_SKIP() << "the build has not made the demo medium";
    display_ = xscreen::StartScreen(1280, 1024, false);
    ASSERT_TRUE(display_) << "Xvfb did not take clients";
    world_ = std::make_unique<World>("CDE");
    medium_ = world_->drive('E');
    CopyMedium(DemoMedium(), medium_);
    shots_ = world_->root() / "screenshots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    // A failure says what the server, the setups and the screen were at its end.
    if (HasFailure() && display_) {
      std::string report = display_->Describe();
      for (const auto& [p, log] : started_) {
        report += "\nkivro-setup " + std::to_string(p) + ": ";
        if (running_.count(p) && Wait(p, 0ms) == -1) report += "still runs";
        else report += "ended with " + ended_[p];
        const std::string err = support::ReadHost(log);
        report += err.empty() ? "; nothing on its standard error" : "; its standard error:\n" + err;
      }
      std::printf("%s\n", report.c_str());
    }
    for (pid_t p : running_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }

  pid_t Start() {
    const fs::path log = world_->root() / ("setup-" + std::to_string(started_.size() + 1) + ".stderr");
    pid_t p = support::StartProgram(KIVRO_SETUP_EXE, medium_, {{"QT_QPA_PLATFORM", "xcb"}}, log);
    running_.insert(p);
    started_.emplace_back(p, log);
    return p;
  }
  // Exit code, or -1 when the process has not ended in time.
  int Wait(pid_t p, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    do {
      if (waitpid(p, &status, WNOHANG) == p) {
        running_.erase(p);
        ended_[p] = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return -1;
  }
  std::string FindWindow(const std::string& regex, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      std::string id = Sh("xdotool search --onlyvisible --name '" + regex + "' | head -n1");
      if (!id.empty()) return id;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  // Screenshot of one window; returns its size as "WxH".
  std::string Shot(const std::string& id, const std::string& name) {
    fs::path f = shots_ / (std::to_string(++shots_taken_) + "-" + name + ".png");
    Sh("import -window " + id + " '" + f.string() + "'");
    return Sh("identify -format '%wx%h' '" + f.string() + "'");
  }
  // Confirms every box until the process ends: boxes carry their number in the caption, or the
  // program's title; the other windows close by themselves. Returns the window names seen.
  std::vector<std::string> ConfirmUntilEnd(pid_t p, const std::string& mainId, int& exitCode) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    const std::regex box(R"(\(\d+\)$|^KIVRO-Setup$)");
    auto end = std::chrono::steady_clock::now() + 120s;
    exitCode = -1;
    while (std::chrono::steady_clock::now() < end) {
      exitCode = Wait(p, 100ms);
      if (exitCode != -1) break;
      std::string ids = Sh("xdotool search --onlyvisible --name '.'");
      std::istringstream in(ids);
      for (std::string id; in >> id;) {
        if (id == mainId) continue;
        std::string name = Sh("xdotool getwindowname " + id);
        if (seen.insert(id).second) {
          names.push_back(name);
          std::this_thread::sleep_for(200ms);
          Shot(id, "window");
        }
        if (std::regex_search(name, box)) {
          Sh("xdotool windowfocus " + id);
          std::this_thread::sleep_for(100ms);
          Sh("xdotool key Return");
          std::this_thread::sleep_for(200ms);
        }
      }
    }
    return names;
  }

  std::unique_ptr<xscreen::Screen> display_;
  std::unique_ptr<World> world_;
  fs::path medium_, shots_;
  std::set<pid_t> running_;
  std::vector<std::pair<pid_t, fs::path>> started_;  // each setup started, with its standard error
  std::map<pid_t, std::string> ended_;                // how each ended
  int shots_taken_ = 0;
};

bool AnyHas(const std::vector<std::string>& names, const std::string& text) {
  for (auto& n : names)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(E2e, TypicalRoadOnDriveD) {
  pid_t setup = Start();
  std::string main = FindWindow("^Installationsprogramm für KIVRO");
  ASSERT_FALSE(main.empty()) << "the setup window did not appear";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Shot(main, "setup"), "556x380");

  Sh("xdotool windowfocus --sync " + main);
  Sh("xdotool key --clearmodifiers ctrl+a BackSpace");
  Sh("xdotool type --delay 30 d");  // typed in lower case: the field makes it upper case
  std::this_thread::sleep_for(200ms);
  Shot(main, "drive-D");
  Sh("xdotool mousemove --window " + main + " 184 348 click 1");

  int code = -1;
  std::vector<std::string> windows = ConfirmUntilEnd(setup, main, code);
  std::string seenNames;
  for (auto& n : windows) seenNames += " [" + n + "]";
  ASSERT_EQ(code, 0) << "windows seen:" << seenNames << "; screenshots in " << shots_;
  EXPECT_TRUE(AnyHas(windows, "(9415)"));
  EXPECT_TRUE(AnyHas(windows, "(32)"));
  EXPECT_FALSE(AnyHas(windows, "KIVRO-Setup")) << "no plain box on the typical road";

  const fs::path d = world_->drive('D');
  for (auto& [name, content] : PackedFiles(medium_)) EXPECT_EQ(ReadHost(HostOf(d, name)), content) << name;
  for (const char* doc : {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf", "Ratgeber für Vereinsbuchführung.pdf",
                          "Struktur des Kontenrahmens.pdf"})
    EXPECT_EQ(ReadHost(d / "WKIVROD" / doc), ReadHost(medium_ / doc)) << doc;
  for (const char* set : {"HRZ00000.W01", "HRZ00000.001"})
    EXPECT_EQ(ReadHost(world_->drive('C') / "WSICH-KIVROD" / set), ReadHost(medium_ / set)) << set;
  for (const char* f : {"STAMM.DAT", "MITGLIED.DAT", "BANKEN.DAT", "KONTEN.DAT", "SPENDEN.DAT"})
    EXPECT_EQ(ReadHost(d / "WKIVROD" / "MIT" / f), ReadHost(fs::path(KIVRO_SOURCE_DIR) / "data" / "backup" / f)) << f;
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(d / "WKIVROD" / ("bbb" + std::to_string(n))));
  EXPECT_GE(shots_taken_, 4);
}

TEST_F(E2e, EscBeforeOkEndsAtOnceWithoutClosingScreen) {
  pid_t setup = Start();
  std::string main = FindWindow("^Installationsprogramm für KIVRO");
  ASSERT_FALSE(main.empty());
  std::this_thread::sleep_for(300ms);
  // Every window the server maps from the key on; no window manager, so the setup's own.
  xscreen::MapWatch watch;
  ASSERT_TRUE(watch.ok());
  Sh("xdotool windowfocus --sync " + main);
  Sh("xdotool key Escape");
  EXPECT_EQ(Wait(setup, 30s), 0);
  watch.Sync();
  std::vector<std::string> mapped;
  uint32_t window = 0;
  bool isMapped = false;
  for (std::string title; watch.Next(0ms, window, isMapped, title);)
    if (isMapped) mapped.push_back("\"" + title + "\"");
  EXPECT_EQ(mapped, std::vector<std::string>{}) << "no closing screen, no window at all after the key";
  EXPECT_EQ(ListHost(world_->drive('C')), std::vector<std::string>{});
  EXPECT_EQ(ListHost(world_->drive('D')), std::vector<std::string>{});
}

TEST_F(E2e, SecondCopyIsRefusedWhileTheFirstRuns) {
  pid_t first = Start();
  std::string main = FindWindow("^Installationsprogramm für KIVRO");
  ASSERT_FALSE(main.empty());
  pid_t second = Start();
  // The guard's box: the platform's default caption, the program's name, not "KIVRO-Setup".
  std::string box = FindWindow("^kivro-setup$");
  ASSERT_FALSE(box.empty()) << "the second copy showed no box";
  Shot(box, "second-copy");
  EXPECT_EQ(Wait(second, 300ms), -1) << "the box waits for the user";
  Sh("xdotool windowfocus --sync " + box);
  Sh("xdotool key Return");
  EXPECT_EQ(Wait(second, 30s), 0);
  EXPECT_EQ(Wait(first, 200ms), -1) << "the first copy runs on";
  EXPECT_EQ(FindWindow("^Installationsprogramm für KIVRO", 1s), main);
  Sh("xdotool windowfocus --sync " + main);
  Sh("xdotool key Escape");
  EXPECT_EQ(Wait(first, 30s), 0);
}

}  // namespace
