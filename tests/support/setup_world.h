// A small world for the setup's tests: a temporary drive table with folder drives, a lock folder
// for the named mutexes, the demo medium copied onto a drive, and a way to answer every modal
// window of a run while writing down what it showed.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace setupworld {

// The one application object of a form test process, created on first use.
void EnsureApp();
// Handles events until pred holds; false when it did not within ms.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000);


namespace fs = std::filesystem;

class World {
 public:
  // Drives given by letter ("CDE"): folders under one temporary folder, entered in a new drive
  // table; $KIVRO_DRIVES and $KIVRO_LOCKS point there and the platform layer uses the table.
  explicit World(const std::string& letters = "CD");
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const fs::path& root() const { return root_; }
  fs::path table() const { return root_ / "dosdevices"; }
  fs::path locks() const { return root_ / "locks"; }
  // Host folder of a drive's root.
  fs::path drive(char letter) const;
  // Adds a drive entry later (a folder), or one whose folder is missing (a drive not ready).
  fs::path addDrive(char letter);
  void addUnreadyDrive(char letter);

 private:
  fs::path root_;
};

#ifdef KIVRO_BINARY_DIR
// The demo medium made by the build, or an empty path when the build has not made it.
inline fs::path DemoMedium() {
  fs::path m = fs::path(KIVRO_BINARY_DIR) / "medium";
  return fs::exists(m / "k_ivroD.000") ? m : fs::path();
}
#endif
// Copies the demo medium into a folder (created).
void CopyMedium(const fs::path& from, const fs::path& to);

// The package on a medium, read independently of the setup's reader: the target name and the
// content of each entry with a name, in directory order.
std::vector<std::pair<std::string, std::string>> PackedFiles(const fs::path& medium);
// Host path of a Windows path below a drive's root ("\WKIVROD\TDB\text.txt", Windows-1252).
fs::path HostOf(const fs::path& driveRoot, std::string win);

std::string ReadFile(const fs::path& p);
void WriteFile(const fs::path& p, const std::string& bytes);
// Every plain file below a folder, as paths relative to it with '/', sorted.
std::vector<std::string> ListFiles(const fs::path& dir);

// Answers the next n modal windows: a message box or a box with button_ok or button_ja is
// confirmed, any other window is left to close by itself. Before answering, each window's title
// and texts, and the setup window's progress line, go as one line "title | text || progress" into
// the log file, written at once, so a child process
// that ends with _exit still leaves it behind.
void AnswerAll(const fs::path& log, int n = 40);
std::vector<std::string> ReadLog(const fs::path& log);
// True when some line of the log contains the text.
bool LogHas(const std::vector<std::string>& lines, const std::string& text);

}  // namespace setupworld
