/*
 * Builds uninstaller test worlds from one installation per process, made by the setup's typical
 * road and copied onto C, D and E of each fresh drive table. The constructor and installOn copy
 * that installation, then call snapshot. snapshot records the target and untouchable trees, where
 * the medium's files land on each target drive, and D's data set. Removable lists what a run
 * should delete from one drive. Problems compares the tree before and now, the sets in C's backup
 * folder and the boxes the run showed, and returns one message per broken rule.
 */
#include "support/uninstall_road.h"

#include <algorithm>
#include <stdexcept>
#include <unistd.h>

#include "records/installer/mediumsums.h"
#include "records/shared/productnames.h"
#include "support/backup_sets.h"
#include "support/host_files.h"
#include "support/setup_world.h"

namespace uroad {

using support::ReadHost;
using support::WriteHost;

namespace {

// Casts through unsigned char because toupper on a negative char is undefined; used so key
// comparisons ignore case.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The installation every world starts from: the setup's typical road on D, made once per process.
// Only the process that made it removes it: a child that ends through the orderly halt (a fatal
// stop) runs the destructors of static objects too.
const road::RoadWorld& Installed() {
  struct Made {
    pid_t owner = ::getpid();
    road::RoadWorld* world = nullptr;
    ~Made() {
      if (::getpid() == owner) delete world;
    }
  };
  // Built on first call; if the lambda throws, the static stays uninitialised and the next call
  // tries again.
  static Made made = [] {
    Made m;
    m.world = new road::RoadWorld(road::Road::Typical);
    const Outcome o = harness::Run(m.world->places());
    // Every world is copied from this installation, so a bad run stops here instead of failing
    // each test later.
    if (!o.exitedZero() || !o.saw("(32)")) throw std::runtime_error("the setup's road did not install: " + o.describe());
    return m;
  }();
  return *made.world;
}

void CopyInto(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  // copy_symlinks keeps links as links, so trees still show them as "-> target"; with no overwrite
  // option, an existing file at the target makes the copy throw.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace

UninstallWorld::UninstallWorld(const std::string& letters, const fs::path& parent) : RunDrives(letters, "kivro-uninstall", parent) {
  // Taken first, so a failed setup road throws before this world lays anything out.
  const road::RoadWorld& installed = Installed();
  support::MakeLockFolder(root());
  for (char c : std::string("CDE")) CopyInto(installed.drive(c), drive(c));
  WriteHost(outside() / "keep.txt", "outside the drive table\n");
  // Same product folder name, but outside the drive table: a run that strays there changes the
  // untouchable tree.
  WriteHost(outside() / "WKIVROD" / "TDB" / "text.txt", "not the installation's\n");
  // Last, so before() and mediumFiles() cover the copied installation and the outside files.
  snapshot();
}

void UninstallWorld::installOn(char letter) {
  // An existing drive is reused; its folder must not already hold files the copy would write.
  if (!fs::exists(drive(letter))) add(letter);
  CopyInto(Installed().drive('D'), drive(letter));
  // Rebuilds the snapshot so the new drive's files count in before() and mediumFiles().
  snapshot();
}

Tree UninstallWorld::Files(bool targets) const {
  // The filter gets each top-level name of root and returns true to leave it out: with targets,
  // "drive_c" is kept and "drive_e" and "outside" dropped; without targets, the reverse.
  return support::TreeOfHost(root(), [targets](const std::string& first) {
    const bool target = first.rfind("drive_", 0) == 0 && first != "drive_e";
    const bool watched = first == "drive_e" || first == "outside";
    return first == "dosdevices" || first == "locks" || first == "boxes.log" || (targets ? !target : !watched);
  });
}

void UninstallWorld::snapshot() {
  before_ = Files(true);
  untouchable_ = Files(false);
  mediumFiles_.clear();
  // A vector per path, because one place can receive both a packed file and a document of the same
  // name.
  std::vector<std::pair<std::string, std::string>> files = setupworld::PackedFiles(medium());
  for (const auto& doc : MediumDocumentNames())
    if (fs::exists(medium() / doc.toUtf8())) files.emplace_back("\\WKIVROD\\" + doc.str(), ReadHost(medium() / doc.toUtf8()));
  const std::string rootText = root().string() + "/";
  for (auto& e : fs::directory_iterator(root())) {
    const std::string folder = e.path().filename().string();
    // Only target drives; E is the medium itself.
    if (folder.rfind("drive_", 0) != 0 || folder == "drive_e") continue;
    for (const auto& [name, content] : files) {
      const std::string host = setupworld::HostOf(e.path(), name).string();
      // A name that HostOf resolves outside the root is not recorded; the key is the path relative
      // to root.
      if (host.rfind(rootText, 0) == 0) mediumFiles_[host.substr(rootText.size())].push_back(content);
    }
  }
  dataSet_.clear();
  const fs::path mit = drive('D') / "WKIVROD" / "MIT";
  // A missing MIT folder leaves the data set empty; links and subfolders are not part of it.
  if (fs::is_directory(mit))
    for (auto& e : fs::directory_iterator(mit))
      if (e.is_regular_file() && !e.is_symlink()) dataSet_[Upper(e.path().filename().string())] = ReadHost(e.path());
}

Tree UninstallWorld::now() const { return Files(true); }
Tree UninstallWorld::untouchable() const { return Files(false); }

// ---- the checks --------------------------------------------------------------------------

namespace {

// "drive_d/WKIVROD/TDB/text.txt" -> 'D' and "WKIVROD/TDB/text.txt".
bool Split(const std::string& key, char& drive, std::string& below) {
  // Needs at least "drive_x/" (8 characters); "drive_d/" itself gives an empty below.
  if (key.rfind("drive_", 0) != 0 || key.size() < 8) return false;
  drive = char(std::toupper(static_cast<unsigned char>(key[6])));
  below = key.size() > 8 ? key.substr(8) : "";
  return true;
}

bool InProduct(const std::string& below) { return Upper(below).rfind("WKIVROD/", 0) == 0; }
bool InData(const std::string& below) { return Upper(below).rfind("WKIVROD/MIT/", 0) == 0; }
bool OwnName(const std::string& below) {
  const std::string u = Upper(below);
  // A BBB name may carry at most three characters after "WKIVROD/BBB".
  return u == "WKIVROD/DEINST.DAT" || u == "WKIVROD/DEINST.$$$" || u == "WKIVROD/SS.$$$" || u == "WKIVROD/DDD" ||
         (u.rfind("WKIVROD/BBB", 0) == 0 && u.size() <= 14);
}

// The sets in C's backup folder now: number -> their files (upper-case name -> content).
std::map<std::string, DataSet> SetsOnC(const Tree& tree) {
  std::map<std::string, DataSet> sets;
  for (const auto& [key, content] : tree) {
    const std::string u = Upper(key);
    // Only .W01 files whose names start with HRZ in C's backup folder name a set.
    if (u.rfind("DRIVE_C/WSICH-KIVROD/HRZ", 0) != 0 || u.size() < 4 || u.substr(u.size() - 4) != ".W01") continue;
    const std::string base = key.substr(0, key.size() - 4);
    // The data file is base plus ".001", found case-insensitively by scanning the whole tree.
    auto data = std::find_if(tree.begin(), tree.end(), [&](const auto& e) { return Upper(e.first) == Upper(base + ".001"); });
    if (data == tree.end()) continue;
    auto set = backupsets::ReadSetBytes(content, data->second);
    // A set that does not read is left out; "drive_c/WSICH-KIVROD/HRZ00001.W01" is keyed
    // "HRZ00001".
    if (set) sets[Upper(base.substr(base.rfind('/') + 1))] = *set;
  }
  return sets;
}

bool FromMedium(const UninstallWorld& w, const std::string& key, const std::string& content) {
  auto it = w.mediumFiles().find(key);
  // The content must match one that the medium gave this exact key at the snapshot.
  return it != w.mediumFiles().end() && std::find(it->second.begin(), it->second.end(), content) != it->second.end();
}

// "drive_d/WKIVROD/TDB/text.txt" as the list names it: "\WKIVROD\TDB\text.txt".
std::string ListedName(const std::string& key) {
  // Drops the 8-character "drive_x/" prefix, so the key must carry it.
  std::string win = "\\" + key.substr(8);
  std::replace(win.begin(), win.end(), '/', '\\');
  return win;
}

}  // namespace

std::vector<std::string> Removable(const UninstallWorld& w, char drive) {
  std::vector<std::string> out;
  for (const auto& [key, content] : w.now()) {
    char d;
    std::string below;
    // On the drive, inside the product folder but outside MIT, and still holding a content the
    // medium gave it.
    if (Split(key, d, below) && d == drive && InProduct(below) && !InData(below) && FromMedium(w, key, content))
      out.push_back(key);
  }
  return out;
}

std::vector<std::string> Problems(const UninstallWorld& w, const Outcome& o, Answers a, char uninstalled) {
  std::vector<std::string> p;
  if (!o.exitedZero()) p.push_back("the run did not end with exit code 0");
  if (o.marks.count("ok") && o.marks.count("returned")) p.push_back("the run came back from Entfernen's handler");
  if (w.untouchable() != w.untouchableBefore()) p.push_back("the medium or something outside the drive table changed");

  const Tree before = w.before(), now = w.now();
  const auto setsBefore = SetsOnC(before), setsNow = SetsOnC(now);
  // A new set is the data set as it was, byte for byte.
  for (const auto& [name, files] : setsNow) {
    // Only sets that were not there before are new.
    if (setsBefore.count(name)) continue;
    if (files.empty()) p.push_back("the new set " + name + " holds nothing");
    for (const auto& [file, content] : files) {
      auto was = w.dataSet().find(file);
      if (was == w.dataSet().end() || was->second != content)
        p.push_back("the new set " + name + " holds " + file + ", which is not the data set's as it was");
    }
  }
  for (const auto& [key, content] : now) {
    char drive;
    std::string below;
    // Only keys that did not exist before count as added.
    if (!Split(key, drive, below) || before.count(key)) continue;
    const std::string u = Upper(below);
    if (drive == 'C' && u.rfind("WSICH-KIVROD/", 0) == 0) {
      // 13 is the length of "WSICH-KIVROD/".
      const std::string name = u.substr(13);
      const bool tempName = name.rfind("KIVRODEL.", 0) == 0;
      const bool setFile = name.size() == 12 && name.rfind("HRZ", 0) == 0;
      // "HRZ00002.001" with no readable set HRZ00002 in setsNow is flagged; temporary names and
      // other 12-character HRZ files pass.
      if (setFile && name.substr(8) == ".001" && !setsNow.count(name.substr(0, 8)))
        p.push_back(key + ": a set's data file without its directory, which the restore lists and cannot open");
      else if (!tempName && !setFile) p.push_back(key + " was added to the backup folder");
      continue;
    }
    // Elsewhere, only the uninstaller's own names inside the product folder may appear.
    if (!(InProduct(below) && OwnName(below))) p.push_back(key + " was added");
  }
  // What went: only the medium's own files, and the data set when it was to go and a set on C
  // holds it byte for byte.
  bool nothingGone = true;
  for (const auto& [key, content] : before) {
    char drive;
    std::string below;
    if (!Split(key, drive, below)) continue;
    const auto it = now.find(key);
    // Keys ending in '/' are folders; their loss is not counted.
    const bool folder = !key.empty() && key.back() == '/';
    if (it == now.end()) {
      // Losing a folder or one of the uninstaller's own files does not clear nothingGone.
      if (folder || (InProduct(below) && OwnName(below))) continue;
      nothingGone = false;
      if (drive != 'C' && InProduct(below) && !InData(below) && FromMedium(w, key, content)) continue;
      // Data files may go only under SaveRemove, and only when some set now on C holds the same
      // upper-case name with the same bytes.
      if (drive != 'C' && InData(below) && a == Answers::SaveRemove) {
        const std::string name = Upper(below.substr(below.rfind('/') + 1));
        const bool saved = std::any_of(setsNow.begin(), setsNow.end(), [&](const auto& s) {
          auto f = s.second.find(name);
          return f != s.second.end() && f->second == content;
        });
        if (saved) continue;
        p.push_back(key + " was removed, but no set on C holds it byte for byte");
        continue;
      }
      p.push_back(key + " was removed");
    } else if (it->second != content) {
      const std::string u = Upper(below);
      // These two may change content; any other changed file is a problem.
      if (u == "WKIVROD/SS.DAT" || u == "WKIVROD/DEINST.DAT") continue;
      p.push_back(key + " was changed");
    }
  }

  // The outcome boxes; the questions carry numbers of the same block.
  auto shown = [&o](int n) { return o.saw("Information  (" + std::to_string(n) + ")"); };
  const bool complete = shown(2400), partial = shown(2401);
  const bool failed = shown(2402) || shown(2403) || shown(2404);
  if ((complete || partial) && failed) p.push_back("both success and failure were shown");
  if (complete && partial) p.push_back("both outcomes of success were shown");
  if (complete || partial) {
    // What was to go and is still there: listed with a reason of its own, or a fault.
    const auto& listed = o.listed;
    auto keptByDesign = [&](const std::string& key) {
      // Looks the key up under its backslash name, the form the viewer's list uses.
      auto it = listed.find(ListedName(key));
      // A "bleibt: " reason counts only if it is not one of the three failure reasons.
      return it != listed.end() && it->second.rfind("bleibt: ", 0) == 0 && it->second.rfind("bleibt: nicht lesbar", 0) != 0 &&
             it->second.rfind("bleibt: Entfernen misslungen", 0) != 0 &&
             it->second.rfind("bleibt: Datensicherung nicht lesbar", 0) != 0;
    };
    // Every file that was to go from the uninstalled drive must be gone or kept by design.
    for (const std::string& f : Removable(w, uninstalled))
      if (!keptByDesign(f)) p.push_back("success was shown, but " + f + " is still there");
    if (a == Answers::SaveRemove)
      for (const auto& [key, content] : now) {
        char d;
        std::string below;
        if (Split(key, d, below) && d == uninstalled && InData(below) && key.back() != '/' &&
            w.dataSet().count(Upper(below.substr(12))) && !keptByDesign(key))
          p.push_back("success was shown, but the data set's " + key + " is still there");
      }
  }
  // Upper-cased, e.g. "DRIVE_D/WKIVROD", to match Upper(key).
  const std::string productKey = std::string("DRIVE_") + char(std::toupper(static_cast<unsigned char>(uninstalled))) + "/WKIVROD";
  if (complete)
    for (const auto& [key, content] : now)
      if (Upper(key).rfind(productKey, 0) == 0) {
        p.push_back("complete removal was shown, but " + key + " is there");
        // One message is enough.
        break;
      }
  // nothingGone is false only when a file that is neither a folder nor one of the uninstaller's
  // own names is missing.
  if ((shown(2403) || shown(2404)) && !nothingGone) p.push_back("\"nothing removed\" was shown, but files went");
  return p;
}

}  // namespace uroad
