#include "support/road.h"
#include "support/setup_world.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "gui/backup/datensicher.h"
#include "gui/installer/extract.h"
#include "gui/installer/setupfrm.h"
#include "gui/installer/umsetzrout.h"
#include "gui/platform/app.h"
#include "gui/reports/btab.h"
#include "gui/reports/programend.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/win.h"
#include "records/shared/masterrecord.h"
#include "support/application.h"
#include "support/backup_sets.h"
#include "support/child_process.h"
#include "support/kill_point.h"
#include "support/modal_driver.h"
#include "support/package_bytes.h"
#include "support/ticks.h"
#include "writers/backup/setwriter.h"

namespace road {

using support::ReadHost;
using support::WriteHost;

const char* RoadName(Road r) {
  switch (r) {
    case Road::Typical: return "typical";
    case Road::OverExisting: return "overExisting";
    case Road::ThreeSets: return "threeSets";
    case Road::HostileUpdate: return "hostileUpdate";
  }
  return "?";
}

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes a set with the tool's writer: files of whole records.
void WriteSet(const fs::path& folder, int32_t n, const std::vector<std::tuple<std::string, uint16_t, std::string>>& files) {
  fs::create_directories(folder);
  std::string base = (folder / bset::SetName(n).str()).string();
  bset::SetWriter w;
  if (!w.Open(base + ".001")) throw std::runtime_error(w.error());
  for (const auto& [target, recordSize, content] : files) {
    if (!w.BeginFile("\\WKIVROD\\MIT\\" + target, recordSize)) throw std::runtime_error(w.error());
    for (std::size_t at = 0; at < content.size(); at += recordSize)
      if (!w.AddRecord(reinterpret_cast<const uint8_t*>(content.data() + at))) throw std::runtime_error(w.error());
  }
  if (!w.Finish(base + ".W01", n)) throw std::runtime_error(w.error());
}

// The initial set's files as the demo medium's description lists them: the file's name in the data
// folder, its record size and its content.
std::vector<std::tuple<std::string, uint16_t, std::string>> InitialSetFiles() {
  std::vector<std::tuple<std::string, uint16_t, std::string>> files;
  for (const auto& f : setupworld::DemoDescription("[initial set]")) {
    if (f.size() != 3) continue;
    files.emplace_back(f[1].substr(f[1].rfind('\\') + 1), uint16_t(std::stoi(f[0])), ReadHost(fs::u8path(f[2])));
  }
  if (files.empty()) throw std::runtime_error("the demo medium's description lists no initial set");
  return files;
}

void SetMtime(const fs::path& p, std::chrono::hours fromNow) {
  fs::last_write_time(p, fs::file_time_type::clock::now() + fromNow);
}

}  // namespace

World::World(Road r) : road_(r), drives_("CDE", "kivro-road") {
  support::MakeLockFolder(root());
  fs::copy(fs::path(KIVRO_BINARY_DIR) / "medium", medium(), fs::copy_options::recursive);
  // A folder beside the drives that nothing may reach.
  WriteHost(outside() / "keep.txt", "outside the drive table\n");
  WriteHost(outside() / "WKIVROD" / "MIT" / "STAMM.DAT", "not the data set\n");

  for (const auto& [file, recordSize, content] : InitialSetFiles()) expected_[Upper(file)] = content;

  const fs::path builtMedium = fs::path(KIVRO_BINARY_DIR) / "medium";
  initialPair_["HRZ00000.W01"] = ReadHost(builtMedium / "HRZ00000.W01");
  initialPair_["HRZ00000.001"] = ReadHost(builtMedium / "HRZ00000.001");
  const bool existing = r == Road::OverExisting || r == Road::HostileUpdate;
  if (!existing) {
    auto set = backupsets::ReadSet(builtMedium / "HRZ00000.W01", builtMedium / "HRZ00000.001");
    if (!set) throw std::runtime_error("the medium's initial set cannot be read");
    chosen_ = *set;
  }

  if (existing) {
    // An installation of an older version with its own data set; the package replaces the
    // program files, the data set stays and its version becomes 1.2.
    const fs::path mit = drive('D') / "WKIVROD" / "MIT";
    existing_["STAMM.DAT"] = backupsets::MasterRecordOf("1.1", 3) + backupsets::MasterRecordOf("1.1", 9);
    existing_["MITGLIED.DAT"] = std::string(512 * 3, 'm');
    existing_["KONTEN.DAT"] = std::string(128 * 2, 'k');
    WriteHost(mit / "stamm.dat", existing_["STAMM.DAT"]);
    WriteHost(mit / "MITGLIED.DAT", existing_["MITGLIED.DAT"]);
    WriteHost(mit / "konten.dat", existing_["KONTEN.DAT"]);
    WriteHost(drive('D') / "WKIVROD" / "TDB" / "text.txt", "an old catalog that the package replaces");
    // Names that must never be written or erased through: the work files erased at the end and
    // the copy's temporary name, as links to the data set; the old read-me, which the package
    // replaces, as a second name of a file outside the drive table.
    fs::create_symlink("MIT/stamm.dat", drive('D') / "WKIVROD" / "ddd");
    fs::create_symlink("MIT/konten.dat", drive('D') / "WKIVROD" / "bbb1");
    fs::create_symlink("MIT/MITGLIED.DAT", drive('D') / "WKIVROD" / "kivrocopy.$$$");
    WriteHost(outside() / "readme-elsewhere.txt", "old");
    fs::create_hard_link(outside() / "readme-elsewhere.txt", drive('D') / "WKIVROD" / "LIESMICH.TXT");
    expected_ = existing_;
    expected_["STAMM.DAT"] = backupsets::MasterRecordOf("1.2", 3) + backupsets::MasterRecordOf("1.1", 9);
    if (r == Road::HostileUpdate) {
      // The package's last entry replaces the master file (the name as an update medium would
      // spell it, in another case than on D); nothing of the package may be written.
      std::string dir = ReadHost(medium() / "k_ivroD.000"), data = ReadHost(medium() / "k_ivroD.dat");
      const std::string name = "\\WKIVROD\\MIT\\STAMM.DAT", content = backupsets::MasterRecordOf("1.2", 66);
      const std::size_t entry = 1 + 63 * std::size_t(uint8_t(dir[0]));
      dir[0] = char(dir[0] + 1);
      dir[entry] = char(name.size());
      dir.replace(entry + 1, name.size(), name);
      dir[entry + 61] = 1;
      data += packagebytes::Block(content);
      WriteHost(medium() / "k_ivroD.000", dir);
      WriteHost(medium() / "k_ivroD.dat", data);
      // Its sums are gone with the change: the setup's own refusal of the name is the one shown.
      fs::remove(medium() / "SHA256SUMS");
      expected_ = existing_;
    }
  } else if (r == Road::ThreeSets) {
    // Two sets of earlier backups beside the initial one. Set 12 is there in two spellings, as a
    // copy from a stick with lower-case names makes it: the newer, hrz00012, is restored, and
    // nothing of HRZ00012 may come with it. Set 5 is a data file beside the directory file of
    // another spelling only: a line of the list that cannot be restored.
    const fs::path folder = drive('C') / "WSICH-KIVROD";
    std::string master7 = backupsets::MasterRecordOf("1.2", 7), master12 = backupsets::MasterRecordOf("1.2", 12);
    std::string masterTwin = backupsets::MasterRecordOf("1.2", 13);
    std::string konten(128 * 40, '\0');
    for (std::size_t i = 0; i < konten.size(); i += 128) konten.replace(i, 5, "Konto");
    const std::string kontenTwin(128 * 3, 'K');
    WriteSet(folder, 7, {{"STAMM.DAT", 2697, master7}, {"KONTEN.DAT", 128, konten}});
    WriteSet(folder, 12, {{"STAMM.DAT", 2697, master12}, {"KONTEN.DAT", 128, konten}, {"SPENDEN.DAT", 64, std::string(64 * 3, 's')}});
    WriteSet(folder, 13, {{"STAMM.DAT", 2697, masterTwin}, {"KONTEN.DAT", 128, kontenTwin}});
    fs::rename(folder / "HRZ00013.001", folder / "hrz00012.001");
    fs::rename(folder / "HRZ00013.W01", folder / "hrz00012.w01");
    WriteSet(folder, 5, {{"STAMM.DAT", 2697, backupsets::MasterRecordOf("1.2", 5)}});
    WriteSet(folder, 6, {{"STAMM.DAT", 2697, backupsets::MasterRecordOf("1.2", 6)}});
    fs::remove(folder / "HRZ00005.W01");
    fs::remove(folder / "HRZ00006.001");
    fs::rename(folder / "HRZ00006.W01", folder / "hrz00005.w01");
    // The initial set of an earlier installation, which the medium's replaces.
    WriteSet(folder, 0, {{"STAMM.DAT", 2697, backupsets::MasterRecordOf("1.0", 1)}, {"ALT.DAT", 16, std::string(16 * 5, 'a')}});
    SetMtime(folder / "HRZ00000.001", std::chrono::hours(-24 * 60));
    SetMtime(folder / "HRZ00005.001", std::chrono::hours(-24 * 40));
    SetMtime(folder / "HRZ00007.001", std::chrono::hours(-24 * 30));
    SetMtime(folder / "HRZ00012.001", std::chrono::hours(24));
    SetMtime(folder / "hrz00012.001", std::chrono::hours(48));
    // The medium check's probe name on C, as a link to the upper-case set 12.
    fs::create_symlink("WSICH-KIVROD/HRZ00012.001", drive('C') / "xxx");
    auto set = backupsets::ReadSet(folder / "hrz00012.w01", folder / "hrz00012.001");
    if (!set) throw std::runtime_error("set hrz00012 cannot be read");
    chosen_ = *set;
    expected_ = {{"STAMM.DAT", masterTwin}, {"KONTEN.DAT", kontenTwin}};
  }
  backups_ = backupsOnC();
}


void World::DropFromInitialSet(const std::string& name) {
  std::vector<std::tuple<std::string, uint16_t, std::string>> files = InitialSetFiles();
  std::erase_if(files, [&](const auto& f) { return Upper(std::get<0>(f)) == Upper(name); });
  // The medium changed after its sums were written: without them it installs as designed.
  fs::remove(medium() / "SHA256SUMS");
  fs::remove(medium() / "HRZ00000.W01");
  fs::remove(medium() / "HRZ00000.001");
  WriteSet(medium(), 0, files);
  initialPair_["HRZ00000.W01"] = ReadHost(medium() / "HRZ00000.W01");
  initialPair_["HRZ00000.001"] = ReadHost(medium() / "HRZ00000.001");
  auto set = backupsets::ReadSet(medium() / "HRZ00000.W01", medium() / "HRZ00000.001");
  if (!set) throw std::runtime_error("the changed initial set cannot be read");
  chosen_ = *set;
  expected_ = *set;
}

DataSet World::dataSetOnD() const {
  DataSet s;
  const fs::path mit = drive('D') / "WKIVROD" / "MIT";
  if (!fs::is_directory(mit)) return s;
  for (auto& e : fs::directory_iterator(mit))
    if (e.is_regular_file()) s[Upper(e.path().filename().string())] = ReadHost(e.path());
  return s;
}

DataSet World::backupsOnC() const {
  DataSet s;
  const fs::path folder = drive('C') / "WSICH-KIVROD";
  if (!fs::is_directory(folder)) return s;
  // By name as spelled: two sets may differ only in case.
  for (auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) s[e.path().filename().string()] = ReadHost(e.path());
  return s;
}

std::map<std::string, std::string> World::untouchable() const {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root());
    const std::string first = rel.begin()->string();
    if (first == "drive_c" || first == "drive_d" || first == "locks" || first == "boxes.log") {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) out[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel.string()] = ReadHost(it->path());
    else if (it->is_directory()) out[rel.string() + "/"] = "";
  }
  return out;
}

// ---- the child ---------------------------------------------------------------------------

namespace {

int logFd = -1;
std::map<std::string, int> timesShown;

void Append(const std::string& line) {
  std::string l = line;
  l.erase(std::remove(l.begin(), l.end(), '\n'), l.end());
  l += '\n';
  [[maybe_unused]] auto r = ::write(logFd, l.data(), l.size());
}

void LogCounts() {
  std::string c = "C|";
  for (int k = 0; k < rtl::sys::kKindCount; ++k) c += std::to_string(rtl::sys::Calls(rtl::sys::Kind(k))) + ",";
  bool fired = false;
  for (int k = 0; k < rtl::sys::kKindCount; ++k) fired = fired || rtl::sys::Fired(rtl::sys::Kind(k));
  Append(c + "|" + (fired ? "1" : "0"));
}

void Mark(const char* name) { Append(std::string("M|") + name + "|" + std::to_string(support::TotalCalls())); }

// Clicks the first of the named buttons that the window shows.
void Click(QWidget* w, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto* b = w->findChild<QAbstractButton*>(name); b && !b->isHidden() && b->isEnabled()) {
      QPointer<QAbstractButton> p(b);
      QTimer::singleShot(0, b, [p] {
        if (p) p->click();
      });
      return;
    }
  }
}

// Writes down and answers each window as it is shown. A box that comes back a third time with the
// same text is cancelled: the user of a run that keeps failing gives up rather than loop.
class Answerer : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !w->isWindow() || qobject_cast<Tsetupfrm*>(w)) return false;
    if (qobject_cast<Tdatensicherfrm*>(w)) Mark("restore");
    const QString progress = progressLabel ? progressLabel->text() : QString();
    const QString seen = w->windowTitle() + " | " + modal::TextOf(w);
    Append(("W|" + seen + " || " + progress).toStdString());
    LogCounts();
    const bool again = ++timesShown[seen.toStdString()] > 2;

    if (auto* mb = qobject_cast<QMessageBox*>(w)) {
      QPointer<QMessageBox> p(mb);
      QTimer::singleShot(0, mb, [p] {
        if (p && !p->buttons().isEmpty()) p->buttons().first()->click();
      });
    } else if (qobject_cast<Tendebildfrm*>(w)) {
      QPointer<QWidget> p(w);
      QTimer::singleShot(0, w, [p] {
        if (p) p->close();
      });
    } else if (qobject_cast<Tbtabfrm*>(w)) {
      modal::Key(w, Qt::Key_Return);
    } else if (qobject_cast<Tdatensicherfrm*>(w) || qobject_cast<Tumsetzroutfrm*>(w)) {
      // They work and close by themselves.
    } else if (w->findChild<QAbstractButton*>("abbrechen")) {
      // The dialog that asks for another backup drive: the user knows none and gives up.
      Click(w, {"abbrechen"});
    } else if (again) {
      Click(w, {"button_esc", "abbrechen", "button_ok", "ok", "button_ende"});
    } else {
      if (seen.contains("(9415)") || seen.contains("(9409)") || seen.contains("(9408)")) Mark("restored");
      Click(w, {"button_ok", "button_ja", "ok", "button_ende"});
    }
    return false;
  }
};

// The application object is made once, in the parent, with the windows of the road made once and
// thrown away, so that every child starts with the fonts and pictures loaded. The parent stays a
// single thread (checked), so a fork copies all of it.
QApplication* Application() {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication* a = &support::App();
    delete new Tsetupfrm;
    delete new Tendebildfrm(nullptr);
    QApplication::processEvents();
    return a;
  }();
  return application;
}

int Threads() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

[[noreturn]] void Child(const World& w, const Fault& fault, uint64_t kill) {
  logFd = ::open(w.log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 2);  // Qt's offscreen chatter and the layer's notes on odd errnos
  setenv("KIVRO_DRIVES", w.table().c_str(), 1);
  setenv("KIVRO_LOCKS", w.locks().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::chdir(w.medium().c_str()) != 0) _exit(8);
  rtl::UseDriveTable(w.table().string());

  QApplication* application = Application();
  application->installEventFilter(new Answerer(application));
  win::SetToneSink([](uint32_t, uint32_t) {});
  // The designed waits (a second at the end of the restore, 10 ms per packed file) pass at once.
  new support::FastTicks(5000);

  rtl::sys::ClearFaults();
  rtl::sys::ResetCounts();
  sites::Record();
  if (fault.kind != rtl::sys::kKindCount) {
    if (fault.site) rtl::sys::FailNthAtSite(fault.kind, fault.site, fault.n, fault.err, fault.persistent);
    else rtl::sys::FailNth(fault.kind, fault.n, fault.err, fault.persistent);
  }
  support::KillBeforeCall(kill);

  StartSetup();
  QTimer::singleShot(0, setupfrm, [] {
    setupfrm->findChild<QLineEdit*>("Edit1")->setText("D");
    Mark("ok");
    setupfrm->k_okClick();
  });
  application->exec();
  _exit(7);  // the road ends the process itself; coming back here is a fault
}

}  // namespace

Outcome Run(const World& w, const Fault& fault, uint64_t kill) {
  std::error_code ec;
  fs::remove(w.log(), ec);
  Application();
  sites::Prepare();
  sites::Clear();
  if (Threads() != 1) throw std::runtime_error("the test process has more than one thread: no fork");
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    support::EndWithParent(parent, SIGKILL);
    Child(w, fault, kill);
  }

  Outcome out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pid_t r = ::waitpid(pid, &out.status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &out.status, 0);
      out.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::ifstream in(w.log());
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("W|", 0) == 0) {
      out.lines.push_back(l.substr(2));
    } else if (l.rfind("C|", 0) == 0) {
      out.calls.clear();
      std::istringstream s(l.substr(2));
      std::string v;
      while (std::getline(s, v, ',') && !v.empty() && v[0] != '|') out.calls.push_back(std::stoull(v));
      out.fired = l.back() == '1';
    } else if (l.rfind("M|", 0) == 0) {
      auto bar = l.find('|', 2);
      out.marks[l.substr(2, bar - 2)] = std::stoull(l.substr(bar + 1));
    }
  }
  out.sites = sites::Seen();
  if (fault.site) out.fired = sites::CallsAt(fault.site) >= fault.n;
  return out;
}

bool Outcome::exitedZero() const { return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool Outcome::saw(const std::string& text) const {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

std::string Outcome::describe() const {
  std::string s;
  if (timedOut) s += "timed out; ";
  else if (WIFEXITED(status)) s += "exit code " + std::to_string(WEXITSTATUS(status)) + "; ";
  else if (WIFSIGNALED(status)) s += "signal " + std::to_string(WTERMSIG(status)) + "; ";
  s += "windows:";
  for (const auto& l : lines) s += "\n    " + l;
  return s;
}

std::vector<std::string> PackedFilesWhole(const World& w) {
  std::vector<std::string> faults;
  for (const auto& [name, content] : setupworld::PackedFiles(w.medium())) {
    fs::path p = setupworld::HostOf(w.drive('D'), name);
    if (!fs::exists(p)) faults.push_back(name + " is missing");
    else if (ReadHost(p) != content) faults.push_back(name + " differs from its packed content");
  }
  return faults;
}

namespace {
// D's data folder holds exactly the wanted files, byte for byte.
std::vector<std::string> DataSetIs(const World& w, const DataSet& wanted, const std::string& which) {
  std::vector<std::string> faults;
  const DataSet on = w.dataSetOnD();
  for (const auto& [name, content] : wanted) {
    auto it = on.find(name);
    if (it == on.end()) faults.push_back(name + " of " + which + " is missing from the data set");
    else if (it->second != content)
      faults.push_back(name + " is not " + which + "'s (" + std::to_string(it->second.size()) + " bytes, " + which + "'s " +
                       std::to_string(content.size()) + ")");
  }
  for (const auto& [name, content] : on)
    if (!wanted.count(name)) faults.push_back(name + " should not be in the data folder: it is not in " + which);
  return faults;
}
}  // namespace

std::vector<std::string> DataSetRestored(const World& w) { return DataSetIs(w, w.expectedDataSet(), "the restored set"); }

std::vector<std::string> ChosenSetRestored(const World& w) { return DataSetIs(w, w.chosenSet(), "the chosen set"); }

std::vector<std::string> ExistingDataSetKept(const World& w) {
  std::vector<std::string> faults;
  const DataSet now = w.dataSetOnD();
  for (const auto& [name, old] : w.existingDataSet()) {
    auto it = now.find(name);
    auto converted = w.expectedDataSet().find(name);
    if (it == now.end()) faults.push_back("the existing " + name + " is gone");
    else if (it->second != old && (converted == w.expectedDataSet().end() || it->second != converted->second))
      faults.push_back("the existing " + name + " is neither as it was nor wholly converted");
  }
  if (!w.existingDataSet().empty())
    for (const auto& [name, bytes] : now)
      if (!w.existingDataSet().count(name)) faults.push_back(name + " was added to the existing data set");
  return faults;
}

std::vector<std::string> BackupsKept(const World& w) {
  std::vector<std::string> faults;
  const DataSet now = w.backupsOnC();
  const DataSet& pair = w.initialPair();
  for (const auto& [name, old] : w.existingBackups()) {
    auto it = now.find(name);
    if (pair.count(name)) continue;
    if (it == now.end()) faults.push_back("the backup " + name + " on C is gone");
    else if (it->second != old) faults.push_back("the backup " + name + " on C was changed");
  }
  // The initial set's two files: both the earlier ones, both the medium's, or (none before) none.
  int earlier = 0, medium = 0, present = 0;
  for (const auto& [name, content] : pair) {
    auto it = now.find(name);
    if (it == now.end()) continue;
    ++present;
    auto before = w.existingBackups().find(name);
    if (before != w.existingBackups().end() && it->second == before->second) ++earlier;
    else if (it->second == content) ++medium;
    else faults.push_back("the initial set's " + name + " on C is neither the earlier one nor the medium's");
  }
  const int before = int(std::count_if(pair.begin(), pair.end(), [&](const auto& p) { return w.existingBackups().count(p.first) > 0; }));
  // Two files cannot change names in one step: a failure between the renames may leave a data
  // file without its directory file, a set the restore refuses to open. Never a directory file
  // beside the other set's data file, and never a directory file alone.
  const bool loneDataFile = present == 1 && std::any_of(pair.begin(), pair.end(), [&](const auto& p) {
    return now.count(p.first) && p.first.size() > 4 && p.first.substr(p.first.size() - 4) == ".001";
  });
  if (faults.empty() && !(earlier == 2 || medium == 2 || (before == 0 && present == 0) || loneDataFile))
    faults.push_back("the initial set's pair on C is " + std::to_string(earlier) + " earlier file(s) and " +
                     std::to_string(medium) + " of the medium's, of " + std::to_string(present) + " present");
  // A set that was not there before (a temporary file that a failing run could not remove is no set).
  for (const auto& [name, content] : now)
    if (!w.existingBackups().count(name) && !pair.count(name) && bset::ClassifyName(name).kind != bset::NameKind::Other &&
        name.size() == 12 && (name.substr(8) == ".001" || name.substr(8) == ".W01"))
      faults.push_back(name + " was added to C's backup folder");
  return faults;
}

}  // namespace road
