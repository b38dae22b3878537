// The typical road of the real kivro-setup in a real X server (Xvfb): started from the demo
// medium, "d" typed, OK clicked, every box confirmed through the X server, until the process
// ends; against a plain sleep of the sum of the waits the road is designed to make: the closing
// screen's two seconds, 10 ms per packed file, the restore window's 10 ms timer and the restore's
// one second at 100 per cent. The program's start-up up to its first window is counted (it is the
// program's own); the X server is started once, before any run, and is not.
//
// The driver learns of every window from the server's own map events, the moment the window is
// mapped, instead of asking the server again and again with a new xdotool process: that polling
// took the processors the program under test needed (the road measured 1.5x to 1.9x of its waits
// on a loaded machine with the window seen 1.6 to 2.4 s after the start). It types and clicks
// through the server's test extension from this process, and its own time (from the map event
// until the server has taken the input) is taken off the road's time: an xdotool process per key
// was still ending while the program went on, and taking its whole time off made the road look
// shorter than its waits. A thread waits for the process, so its end is taken when it happens.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"
#include "records/installer/package_format.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/map_watch.h"
#include "support/temp_drives.h"
#include "support/xscreen.h"
#include "xdriver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using xscreen::Have;
using xscreen::MapWatch;

namespace {

const fs::path medium = fs::path(KIVRO_BINARY_DIR) / "medium";
const std::string setupExe = std::string(KIVRO_BINARY_DIR) + "/kivro-setup";

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

int NamedEntries() {
  const std::string dir = support::ReadHost(medium / packageDirectoryFile);
  int n = 0;
  for (std::size_t i = 0; dir.size() >= packageDirectorySize && i < uint8_t(dir[0]); ++i)
    n += dir[packagefield::firstEntry + packageEntrySize * i + packagefield::nameLength] != 0;
  return n;
}

// A fresh drive table: C and D empty, the medium on E.
fs::path MakeWorld(const fs::path& root) {
  fs::remove_all(root);
  support::LayOutDrives(root, "CDE");
  support::MakeLockFolder(root);
  fs::copy(medium, root / "drive_e", fs::copy_options::recursive);
  return root;
}

void Road(const fs::path& root, bench::Sample& s) {
  xdriver::MapWatch watch;
  xdriver::Input input(watch, {xcb_keysym_t('a'), xcb_keysym_t('d'), xdriver::Input::kControl,
                               xdriver::Input::kBackSpace, xdriver::Input::kReturn});
  if (!input.ok()) {
    std::fprintf(stderr, "bench_road: no connection to the X server, or no test extension or keys on it\n");
    s.ok = false;
    return;
  }
  const auto t0 = Clock::now();
  pid_t p = support::StartProgram(setupExe, root / "drive_e",
                                  {{"KIVRO_DRIVES", (root / "dosdevices").string()},
                                   {"KIVRO_LOCKS", (root / "locks").string()},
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
  bool started = false;
  int boxes = 0;
  std::map<uint32_t, Clock::time_point> openBoxes;  // boxes answered and still mapped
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
      if (!started && title.rfind("Installationsprogramm für KIVRO", 0) == 0) {
        trace += " window " + std::to_string(int(MsSince(t0)));
        input.Focus(window);
        input.Key('a', xdriver::Input::kControl);
        input.Key(xdriver::Input::kBackSpace);
        input.Key('d');
        input.Click(window, 184, 348);
        input.Sync();
        started = true;
      } else if (started && std::regex_search(title, box)) {
        // Boxes carry their number in the caption; the other windows close by themselves.
        trace += ", box " + std::to_string(int(MsSince(t0)));
        input.Answer(window);
        openBoxes[window] = Clock::now();
        ++boxes;
      } else {
        continue;
      }
      driverMs += MsSince(t);
    }
    // A box still there a while after its key (the key came before the box took input) gets it again.
    for (auto& [window, answered] : openBoxes) {
      if (Clock::now() - answered < 300ms) continue;
      const auto t = Clock::now();
      input.Answer(window);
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
  // Where the time went, for reading the figure: when the driver saw each window (ms from start),
  // and the program's own processor time, which on a busy machine it waits for.
  std::fprintf(stderr, "# road:%s, end %d, driver %d ms, kivro-setup's processor time %d ms\n", trace.c_str(),
               int(std::chrono::duration<double, std::milli>(endedAt - t0).count()), int(driverMs),
               int(double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3));
  s.peakMb = double(usage.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && boxes >= 2;
  if (!s.ok) std::fprintf(stderr, "the road ended with status %d after %d boxes\n", status, boxes);
}

}  // namespace

int main() {
  if (!fs::exists(medium / packageDirectoryFile) || !fs::exists(setupExe)) {
    std::fprintf(stderr, "bench_road: build kivro-setup and kivro_medium first\n");
    return 1;
  }
  if (!Have("Xvfb")) {
    std::fprintf(stderr, "bench_road: Xvfb is needed\n");
    return 1;
  }
  const auto display = xscreen::StartScreen(1280, 1024, false);
  if (!display) {
    std::fprintf(stderr, "bench_road: Xvfb did not take clients\n");
    return 1;
  }

  const int designedMs = 2000 + 10 * NamedEntries() + 10 + 1000;
  std::printf("# designed waits of the typical road: %d ms\n", designedMs);
  const fs::path base = bench::WorkFolder("road");
  const fs::path root = base / "run";
  // Goal 1.1: the road is its designed waits and the program's work between them, which is small
  // beside them (start-up to the first window some 30 ms, the extraction and the restore of the
  // demo's few megabytes some tens of milliseconds), and every wait runs beside that work, not
  // after it.
  bool ok = bench::Compare({"road/typical/designed-waits", 1.1, [&](bench::Sample& s) { Road(root, s); },
                            [&](bench::Sample&) { std::this_thread::sleep_for(std::chrono::milliseconds(designedMs)); },
                            [&] { MakeWorld(root); }});
  fs::remove_all(base);
  return ok ? 0 : 1;
}
