// One whole run of the setup or of the uninstaller in a child process, for every test that runs a
// program from its start to its end without a screen: the sweeps, the killed runs, the setup's and
// the uninstaller's roads. The child works in the drive table it is given and starts from the
// medium; the setup gets its drive field filled (set at once, or typed key by key) and OK pressed,
// the uninstaller Entfernen pressed once its plan shows. Every window of the run is answered by one
// routine, which writes down its line "title | texts || progress" as it is shown.
//
// The child can have the n-th system call of a kind fail (the file layer's fault injector), or be
// killed with SIGKILL just before its k-th system call of any kind. It shows no window on a screen
// (offscreen platform) and, unless the run keeps real time, sounds no tone and lets the designed
// waits (the restore's final second, the removal's second at 100 per cent, the closing screen)
// pass at once.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "support/sites.h"
#include "support/temp_drives.h"

namespace harness {
namespace fs = std::filesystem;

enum class Program { Setup, Uninstall };

// The uninstaller's answers to its two questions about the data set.
enum class Answers {
  NoBackup,    // no backup: the data set stays
  SaveKeep,    // backup, and the data set stays
  SaveRemove,  // backup, then the data set goes
  CancelSave,  // Abbrechen at the first question
};
const char* AnswersName(Answers a);

// What a run is told to do to itself.
struct Fault {
  rtl::sys::Kind kind = rtl::sys::kKindCount;  // kKindCount: no fault
  uint64_t n = 0;
  int err = 0;
  bool persistent = false;
  uint64_t site = 0;  // not 0: n counts only the calls of the kind made at this site
};

// Where a run happens: its drive table and lock folder, the medium it starts from (its current
// folder), and the file its windows are written down in.
struct Places {
  fs::path table, locks, medium, log;
};

// The drives of a world that whole runs work in: a temporary drive table with the medium on E, a
// watched folder beside the drives that no run may touch, and the file the run's windows are
// written down in.
class RunDrives : public support::TempDrives {
 public:
  using TempDrives::TempDrives;
  fs::path medium() const { return drive('E'); }
  fs::path outside() const { return root() / "outside"; }
  fs::path log() const { return root() / "boxes.log"; }
  Places places() const { return {table(), locks(), medium(), log()}; }
};

struct Options {
  Program program = Program::Setup;
  Fault fault = {};
  uint64_t killAt = 0;  // > 0: SIGKILL just before the killAt-th system call (all kinds counted)
  // The setup's drive field, as the user leaves it before OK: set at once, or typed key by key.
  std::string driveField = "D";
  bool typed = false;
  // Runs in the child once the application object and the drive table are there, before the
  // program starts (a seam set, an event filter installed).
  std::function<void()> beforeRun = {};
  // The uninstaller's answers, and the chooser's item to click when several installations are
  // found (1-based; the setup's chooser is answered the same way).
  Answers answers = Answers::NoBackup;
  int chooseItem = 1;
  // The tones, the designed waits and the closing screen's two seconds as a user has them.
  bool realTime = false;
};

struct Outcome {
  int status = -1;  // as waitpid gives it
  bool timedOut = false;
  // One per window: "title | texts || progress", and the lines a hook noted, in their order.
  std::vector<std::string> lines;
  // The rows of the uninstaller's list: file -> what became of it, as the viewer shows them.
  std::map<std::string, std::string> listed;
  // Counts per kind made by the run up to the last window it showed, and the total of all kinds
  // at the marks the run passed. The setup: "ok" (OK pressed), "restore" (the restore window
  // appeared), "restored" (its outcome box appeared). The uninstaller: "start", "ok" (Entfernen
  // pressed), "run" (the removal window), "list" (the viewer), "end" (an outcome box),
  // "returned" (back from the message loop without the run).
  std::vector<uint64_t> calls;
  std::map<std::string, uint64_t> marks;
  bool fired = false;  // the armed fault fired (for a site's fault: the site reached its n-th call;
                       // otherwise as far as the last window could tell)
  std::vector<sites::Site> sites;  // every site the run reached, with its calls, to its very end

  bool exitedZero() const;
  bool saw(const std::string& text) const;
  std::string describe() const;
};

// Runs the program once in a child process of this one, which must have a single thread (the
// application object is made here once and every child starts with it). A second run in the same
// places goes on from what the first left behind.
Outcome Run(const Places& where, const Options& options = {});

// In the child (a hook's event filter): a line of its own in the run's log, in Outcome::lines.
void Note(const std::string& line);

}  // namespace harness
