// The fullest road of the real kivro-uninstall in a real X server (Xvfb): started from the demo
// medium on an installation that the setup's own road made, Entfernen clicked, the data set saved
// and removed, the list and every box answered through the X server, until the process ends;
// against a plain sleep of the sum of the waits the road is designed to make: the removal window's
// 10 ms timer, its one second at 100 per cent and the closing screen's two seconds. The program's
// start-up up to its window and its plan are counted (they are the program's own); the X server
// is started once, before any run, and is not. The driver is the road benchmark's
// (bench/xdriver.h); its own time, from a map event until the server has taken the input, is taken
// off the road's time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "compare.h"
#include "support/child_process.h"
#include "support/uninstall_road.h"
#include "support/xscreen.h"
#include "xdriver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const fs::path medium = fs::path(KIVRO_BINARY_DIR) / "medium";
const std::string uninstallExe = std::string(KIVRO_BINARY_DIR) + "/kivro-uninstall";

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// What the road left, for the figures of the closing note.
struct Figures {
  int removed = 0, kept = 0;
};

void Road(const uroad::UninstallWorld& w, bench::Sample& s, Figures& figures) {
  xdriver::MapWatch watch;
  constexpr xcb_keysym_t j = 'j';
  xdriver::Input input(watch, {j, xdriver::Input::kAlt, xdriver::Input::kReturn});
  if (!input.ok()) {
    std::fprintf(stderr, "bench_uninstall: no connection to the X server, or no test extension or keys on it\n");
    s.ok = false;
    return;
  }
  const auto t0 = Clock::now();
  pid_t p = support::StartProgram(uninstallExe, w.medium(),
                                  {{"KIVRO_DRIVES", w.table().string()},
                                   {"KIVRO_LOCKS", w.locks().string()},
                                   {"QT_QPA_PLATFORM", "xcb"}});
  int status = 0;
  rusage usage{};
  std::atomic<bool> ended{false};
  Clock::time_point endedAt{};
  std::thread waiter([&] {
    wait4(p, &status, 0, &usage);
    endedAt = Clock::now();
    ended = true;
  });

  double driverMs = 0;
  uint32_t main = 0;
  bool running = false;  // a window of the run has appeared: Entfernen was taken
  auto nextClick = Clock::now();
  int boxes = 0;
  std::map<uint32_t, Clock::time_point> openBoxes;
  std::map<uint32_t, xcb_keysym_t> modifierOf;
  std::string trace;
  const std::regex box("[(][0-9]+[)]$");
  const auto limit = t0 + 120s;
  while (!ended && Clock::now() < limit) {
    uint32_t window = 0;
    bool mapped = false;
    std::string title;
    if (watch.Next(20ms, window, mapped, title)) {
      if (!mapped) {
        openBoxes.erase(window);
        continue;
      }
      const auto t = Clock::now();
      if (!main && title.rfind("Deinstallationsprogramm für KIVRO", 0) == 0) {
        trace += " window " + std::to_string(int(MsSince(t0)));
        main = window;
      } else if (main && window != main) {
        running = true;
        // Boxes carry their number in the caption; the list closes with Return; the removal window
        // and the closing screen close by themselves. The question whether the data set goes is Ja.
        const bool list = title == "Entfernte und erhaltene Dateien";
        if (!list && !std::regex_search(title, box)) continue;
        trace += (list ? ", list " : ", box ") + std::to_string(int(MsSince(t0)));
        if (title == "Frage  (2401)") modifierOf[window] = j;
        input.Focus(window);
        if (modifierOf.count(window)) input.Key(j, xdriver::Input::kAlt);
        else input.Key(xdriver::Input::kReturn);
        input.Sync();
        openBoxes[window] = Clock::now();
        ++boxes;
      } else {
        continue;
      }
      driverMs += MsSince(t);
    }
    // Entfernen is enabled once the plan is shown: clicked until the run opens its first window.
    if (main && !running && Clock::now() >= nextClick) {
      const auto t = Clock::now();
      input.Click(main, 184, 348);
      input.Sync();
      nextClick = Clock::now() + 50ms;
      driverMs += MsSince(t);
    }
    for (auto& [window, answered] : openBoxes) {
      if (Clock::now() - answered < 300ms) continue;
      const auto t = Clock::now();
      input.Focus(window);
      if (modifierOf.count(window)) input.Key(j, xdriver::Input::kAlt);
      else input.Key(xdriver::Input::kReturn);
      input.Sync();
      answered = Clock::now();
      driverMs += MsSince(t);
    }
  }
  if (!ended) {
    kill(p, SIGKILL);
    std::fprintf(stderr, "the road did not end within two minutes\n");
  }
  waiter.join();
  s.ms = std::chrono::duration<double, std::milli>(endedAt - t0).count() - driverMs;
  std::fprintf(stderr, "# uninstall:%s, end %d, driver %d ms, kivro-uninstall's processor time %d ms\n", trace.c_str(),
               int(std::chrono::duration<double, std::milli>(endedAt - t0).count()), int(driverMs),
               int(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3));
  s.peakMb = double(usage.ru_maxrss) / 1024.0;
  // The data set saved and gone; of the drive, what stayed.
  const uroad::Tree before = w.before(), now = w.now();
  figures = {};
  for (const auto& [key, content] : before)
    if (key.rfind("drive_d/", 0) == 0 && key.back() != '/') ++(now.count(key) ? figures.kept : figures.removed);
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && boxes >= 4 && !fs::exists(w.drive('D') / "WKIVROD" / "MIT");
  if (!s.ok) std::fprintf(stderr, "the road ended with status %d after %d boxes\n", status, boxes);
}

}  // namespace

int main() {
  if (!fs::exists(medium / "k_ivroD.000") || !fs::exists(uninstallExe)) {
    std::fprintf(stderr, "bench_uninstall: build kivro-uninstall and kivro_medium first\n");
    return 1;
  }
  if (!xscreen::Have("Xvfb")) {
    std::fprintf(stderr, "bench_uninstall: Xvfb is needed\n");
    return 1;
  }
  // The installation comes from the setup's road in a child of this process: made before the X
  // server and before any thread.
  const fs::path base = bench::WorkFolder("uninstall");
  std::unique_ptr<uroad::UninstallWorld> world = std::make_unique<uroad::UninstallWorld>("CDE", base);
  const auto display = xscreen::StartScreen(1280, 1024, false);
  if (!display) {
    std::fprintf(stderr, "bench_uninstall: Xvfb did not take clients\n");
    return 1;
  }

  const int designedMs = 10 + 1000 + 2000;
  std::printf("# designed waits of the uninstall road: %d ms\n", designedMs);
  Figures figures;
  // Goal 1.1, as the setup's road: the road is its designed waits and the program's work between
  // them, which is small beside them (the start-up and the plan of the demo's few files, the
  // backup of its data set of some twenty kilobytes, read back, and the removal), and every wait
  // runs beside that work, not after it.
  bool ok = bench::Compare({"uninstall/saveRemove/designed-waits", 1.1, [&](bench::Sample& s) { Road(*world, s, figures); },
                            [&](bench::Sample&) { std::this_thread::sleep_for(std::chrono::milliseconds(designedMs)); },
                            [&] { world = std::make_unique<uroad::UninstallWorld>("CDE", base); }});
  std::printf("# files on D: %d removed, %d kept (the counter file of the backups)\n", figures.removed, figures.kept);
  world.reset();
  fs::remove_all(base);
  return ok ? 0 : 1;
}
