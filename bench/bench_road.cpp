// The typical road of the real kivro-setup in a real X server (Xvfb): started from the demo
// medium, "d" typed, OK clicked, every box confirmed by an X client (xdotool), until the process
// ends; against a plain sleep of the sum of the waits the road is designed to make: the closing
// screen's two seconds, 10 ms per packed file, the restore window's 10 ms timer and the restore's
// one second at 100 per cent. The driver's own time (typing, clicking, confirming from the moment
// it saw a window) is taken off the road's time; the moment between a window appearing and the
// driver seeing it (one look, a few milliseconds) is not.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "compare.h"
#include "installer/package_format.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/temp_drives.h"
#include "support/xscreen.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using xscreen::Have;
using xscreen::Sh;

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
  const auto t0 = Clock::now();
  pid_t p = support::StartProgram(setupExe, root / "drive_e",
                                  {{"KIVRO_DRIVES", (root / "dosdevices").string()},
                                   {"KIVRO_LOCKS", (root / "locks").string()},
                                   {"QT_QPA_PLATFORM", "xcb"}});
  double driverMs = 0;
  int status = 0;
  rusage usage{};
  bool ended = false, started = false;
  std::map<std::string, Clock::time_point> answered;
  std::string trace;
  const auto limit = t0 + 120s;
  while (!ended && Clock::now() < limit) {
    if (wait4(p, &status, WNOHANG, &usage) == p) {
      ended = true;
      break;
    }
    if (!started) {
      std::string main = Sh("xdotool search --onlyvisible --name '^Installationsprogramm für KIVRO' | head -n1");
      if (main.empty()) continue;
      const auto t = Clock::now();
      trace += " window " + std::to_string(int(MsSince(t0)));
      Sh("xdotool windowfocus --sync " + main + " key --clearmodifiers ctrl+a BackSpace type d");
      Sh("xdotool mousemove --window " + main + " 184 348 click 1");
      driverMs += MsSince(t);
      started = true;
      continue;
    }
    // Boxes carry their number in the caption; the other windows close by themselves.
    std::istringstream ids(Sh("xdotool search --onlyvisible --name '[(][0-9]+[)]$'"));
    for (std::string id; ids >> id;) {
      auto seen = answered.find(id);
      if (seen != answered.end() && Clock::now() - seen->second < 300ms) continue;
      const auto t = Clock::now();
      trace += ", box " + std::to_string(int(MsSince(t0)));
      Sh("xdotool windowfocus --sync " + id + " key Return");
      driverMs += MsSince(t);
      answered[id] = Clock::now();
    }
  }
  s.ms = MsSince(t0) - driverMs;
  // Where the time went, for reading the figure: when the driver saw each window (ms from start).
  std::fprintf(stderr, "# road:%s, end %d, driver %d ms\n", trace.c_str(), int(MsSince(t0)), int(driverMs));
  s.peakMb = double(usage.ru_maxrss) / 1024.0;
  if (!ended) {
    kill(p, SIGKILL);
    waitpid(p, &status, 0);
    std::fprintf(stderr, "the road did not end within two minutes\n");
  }
  s.ok = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answered.size() >= 2;
  if (!s.ok) std::fprintf(stderr, "the road ended with status %d after %zu boxes\n", status, answered.size());
}

}  // namespace

int main() {
  if (!fs::exists(medium / packageDirectoryFile) || !fs::exists(setupExe)) {
    std::fprintf(stderr, "bench_road: build kivro-setup and kivro_medium first\n");
    return 1;
  }
  if (!Have("Xvfb") || !Have("xdotool")) {
    std::fprintf(stderr, "bench_road: Xvfb and xdotool are needed\n");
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
  bool ok = bench::Compare({"road/typical/designed-waits", 1.1, [&](bench::Sample& s) { Road(root, s); },
                            [&](bench::Sample&) { std::this_thread::sleep_for(std::chrono::milliseconds(designedMs)); },
                            [&] { MakeWorld(root); }});
  fs::remove_all(base);
  return ok ? 0 : 1;
}
