#include "support/uninstall_road.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "gui/installer/setupfrm.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/platform/app.h"
#include "gui/reports/btab.h"
#include "gui/reports/programend.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/win.h"
#include "records/installer/mediumsums.h"
#include "records/shared/productnames.h"
#include "support/application.h"
#include "support/backup_sets.h"
#include "support/host_files.h"
#include "support/kill_point.h"
#include "support/modal_driver.h"
#include "support/setup_world.h"
#include "support/sites.h"
#include "ui_deinstfrm.h"
#include "uninstall/deinst.h"
#include "uninstall/entfern.h"

namespace uroad {

using support::ReadHost;
using support::WriteHost;

const char* AnswersName(Answers a) {
  switch (a) {
    case Answers::NoBackup: return "noBackup";
    case Answers::SaveKeep: return "saveKeep";
    case Answers::SaveRemove: return "saveRemove";
    case Answers::CancelSave: return "cancelSave";
  }
  return "?";
}

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The installation every world starts from: the setup's typical road on D, made once per process.
// Only the process that made it removes it: a child that ends through the orderly halt (a fatal
// stop) runs the destructors of static objects too.
const road::World& Installed() {
  struct Made {
    pid_t owner = ::getpid();
    road::World* world = nullptr;
    ~Made() {
      if (::getpid() == owner) delete world;
    }
  };
  static Made made = [] {
    Made m;
    m.world = new road::World(road::Road::Typical);
    road::Outcome o = road::Run(*m.world);
    if (!o.exitedZero() || !o.saw("(32)")) throw std::runtime_error("the setup's road did not install: " + o.describe());
    return m;
  }();
  return *made.world;
}

void CopyInto(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace

World::World(const std::string& letters, const fs::path& parent) : drives_(letters, "kivro-uninstall", parent) {
  const road::World& installed = Installed();
  support::MakeLockFolder(root());
  for (char c : std::string("CDE")) CopyInto(installed.drive(c), drive(c));
  WriteHost(outside() / "keep.txt", "outside the drive table\n");
  WriteHost(outside() / "WKIVROD" / "TDB" / "text.txt", "not the installation's\n");
  snapshot();
}

void World::installOn(char letter) {
  if (!fs::exists(drive(letter))) drives_.add(letter);
  CopyInto(Installed().drive('D'), drive(letter));
  snapshot();
}

Tree World::Files(bool targets) const {
  Tree out;
  for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root());
    const std::string first = rel.begin()->string();
    const bool target = first.rfind("drive_", 0) == 0 && first != "drive_e";
    const bool watched = first == "drive_e" || first == "outside";
    if (first == "dosdevices" || first == "locks" || first == "boxes.log" || (targets ? !target : !watched)) {
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) out[rel.string()] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) out[rel.string()] = ReadHost(it->path());
    else if (it->is_directory()) out[rel.string() + "/"] = "";
  }
  return out;
}

void World::snapshot() {
  before_ = Files(true);
  untouchable_ = Files(false);
  mediumFiles_.clear();
  std::vector<std::pair<std::string, std::string>> files = setupworld::PackedFiles(medium());
  for (const auto& doc : MediumDocumentNames())
    if (fs::exists(medium() / doc.toUtf8())) files.emplace_back("\\WKIVROD\\" + doc.str(), ReadHost(medium() / doc.toUtf8()));
  const std::string rootText = root().string() + "/";
  for (auto& e : fs::directory_iterator(root())) {
    const std::string folder = e.path().filename().string();
    if (folder.rfind("drive_", 0) != 0 || folder == "drive_e") continue;
    for (const auto& [name, content] : files) {
      const std::string host = setupworld::HostOf(e.path(), name).string();
      if (host.rfind(rootText, 0) == 0) mediumFiles_[host.substr(rootText.size())].push_back(content);
    }
  }
  dataSet_.clear();
  const fs::path mit = drive('D') / "WKIVROD" / "MIT";
  if (fs::is_directory(mit))
    for (auto& e : fs::directory_iterator(mit))
      if (e.is_regular_file() && !e.is_symlink()) dataSet_[Upper(e.path().filename().string())] = ReadHost(e.path());
}

Tree World::now() const { return Files(true); }
Tree World::untouchable() const { return Files(false); }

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

void ClickLater(QAbstractButton* b) {
  QPointer<QAbstractButton> p(b);
  QTimer::singleShot(0, b, [p] {
    if (p) p->click();
  });
}

// Clicks the first of the named buttons that the window shows enabled.
void Click(QWidget* w, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto* b = w->findChild<QAbstractButton*>(name); b && !b->isHidden() && b->isEnabled()) return ClickLater(b);
}

// The chooser fills its items when it is activated, after it is shown: the item is clicked once it
// is there, then the button its click enables.
void AnswerChooser(QWidget* chooser, int item) {
  QPointer<QWidget> p(chooser);
  QTimer::singleShot(5, chooser, [p, item] {
    if (!p) return;
    auto* r = p->findChild<QRadioButton*>("item" + QString::number(item));
    if (!r) return AnswerChooser(p, item);
    r->click();
    Click(p, {"button_ok"});
  });
}

class Answerer : public QObject {
 public:
  Answerer(QObject* parent, Answers a, int item) : QObject(parent), answers_(a), item_(item) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !w->isWindow() || qobject_cast<Tdeinstfrm*>(w)) return false;
    const QString seen = w->windowTitle() + " | " + modal::TextOf(w);
    Append(("W|" + seen).toStdString());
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
    } else if (auto* viewer = qobject_cast<Tbtabfrm*>(w)) {
      Mark("list");
      for (int row = 1; row < viewer->RowCount(); ++row)
        Append("L|" + cp1252::toUtf8(viewer->Cell(0, row).substr(5)) + "|" + cp1252::toUtf8(viewer->Cell(1, row)));
      Click(w, {"button_ende"});
    } else if (qobject_cast<Tentfernfrm*>(w)) {
      Mark("run");  // it works and closes by itself
    } else if (qobject_cast<Tsetupzeiglwsfrm*>(w)) {
      AnswerChooser(w, item_);
    } else if (again) {
      Click(w, {"button_esc", "button_ok", "button_ende"});
    } else if (seen.contains("(2400)") && w->findChild<QAbstractButton*>("button_ja")) {
      if (answers_ == Answers::CancelSave) Click(w, {"button_esc"});
      else Click(w, {answers_ == Answers::NoBackup ? "button_nein" : "button_ja"});
    } else if (seen.contains("(2401)") && w->findChild<QAbstractButton*>("button_ja")) {
      Click(w, {answers_ == Answers::SaveRemove ? "button_ja" : "button_nein"});
    } else {
      for (int n = 2400; n <= 2405; ++n)
        if (seen.contains("(" + QString::number(n) + ")")) Mark("end");
      Click(w, {"button_ok", "button_ja", "button_ende"});
    }
    return false;
  }

 private:
  Answers answers_;
  int item_;
};

// The application object of the process, with the windows of the run made once and thrown away,
// so every child starts with the fonts and pictures loaded; the setup's road shares it.
QApplication* Application() {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication* a = &support::App();
    delete new Tdeinstfrm;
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

[[noreturn]] void Child(const World& w, Answers a, const RunOptions& options) {
  logFd = ::open(w.log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 2);
  setenv("KIVRO_DRIVES", w.table().c_str(), 1);
  setenv("KIVRO_LOCKS", w.locks().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::chdir(w.medium().c_str()) != 0) _exit(8);
  rtl::UseDriveTable(w.table().string());

  QApplication* application = Application();
  application->installEventFilter(new Answerer(application, a, options.chooseItem));
  win::SetToneSink([](uint32_t, uint32_t) {});
  // The designed waits (the removal window's second at 100 per cent, the closing screen) pass at once.
  auto* clock = new QTimer(application);
  QObject::connect(clock, &QTimer::timeout, [] {
    static uint32_t offset = 0;
    win::SetTickOffset(offset += 5000);
  });
  clock->start(1);
  // Entfernen, once the window shows its plan.
  auto* press = new QTimer(application);
  QObject::connect(press, &QTimer::timeout, [press] {
    if (!deinstfrm || !deinstfrm->ui().k_ok->isEnabled()) return;
    press->stop();
    Mark("ok");
    deinstfrm->k_okClick();
  });
  press->start(1);

  rtl::sys::ClearFaults();
  rtl::sys::ResetCounts();
  sites::Record();
  const Fault& fault = options.fault;
  if (fault.kind != rtl::sys::kKindCount) {
    if (fault.site) rtl::sys::FailNthAtSite(fault.kind, fault.site, fault.n, fault.err, fault.persistent);
    else rtl::sys::FailNth(fault.kind, fault.n, fault.err, fault.persistent);
  }
  support::KillBeforeCall(options.killAt);

  Mark("start");
  if (StartUninstall()) application->exec();
  // Back from the message loop: Abbrechen, no installation found, or a medium that cannot be read.
  Mark("returned");
  _exit(0);
}

}  // namespace

Outcome Run(const World& w, Answers a, const RunOptions& options) {
  std::error_code ec;
  fs::remove(w.log(), ec);
  Application();
  sites::Prepare();
  sites::Clear();
  if (Threads() != 1) throw std::runtime_error("the test process has more than one thread: no fork");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) Child(w, a, options);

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
    if (l.rfind("W|", 0) == 0 || l.rfind("L|", 0) == 0) {
      out.lines.push_back(l);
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
  if (options.fault.site) out.fired = sites::CallsAt(options.fault.site) >= options.fault.n;
  return out;
}

std::map<std::string, std::string> ListedResults(const Outcome& o) {
  std::map<std::string, std::string> out;
  for (const std::string& l : o.lines) {
    if (l.rfind("L|", 0) != 0) continue;
    const auto bar = l.find('|', 2);
    auto trim = [](std::string s) {
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    out[trim(l.substr(2, bar - 2))] = trim(l.substr(bar + 1));
  }
  return out;
}

// ---- the checks --------------------------------------------------------------------------

namespace {

// "drive_d/WKIVROD/TDB/text.txt" -> 'D' and "WKIVROD/TDB/text.txt".
bool Split(const std::string& key, char& drive, std::string& below) {
  if (key.rfind("drive_", 0) != 0 || key.size() < 8) return false;
  drive = char(std::toupper(static_cast<unsigned char>(key[6])));
  below = key.size() > 8 ? key.substr(8) : "";
  return true;
}

bool InProduct(const std::string& below) { return Upper(below).rfind("WKIVROD/", 0) == 0; }
bool InData(const std::string& below) { return Upper(below).rfind("WKIVROD/MIT/", 0) == 0; }
bool OwnName(const std::string& below) {
  const std::string u = Upper(below);
  return u == "WKIVROD/DEINST.DAT" || u == "WKIVROD/DEINST.$$$" || u == "WKIVROD/SS.$$$" || u == "WKIVROD/DDD" ||
         (u.rfind("WKIVROD/BBB", 0) == 0 && u.size() <= 14);
}

// The sets in C's backup folder now: number -> their files (upper-case name -> content).
std::map<std::string, DataSet> SetsOnC(const Tree& tree) {
  std::map<std::string, DataSet> sets;
  for (const auto& [key, content] : tree) {
    const std::string u = Upper(key);
    if (u.rfind("DRIVE_C/WSICH-KIVROD/HRZ", 0) != 0 || u.size() < 4 || u.substr(u.size() - 4) != ".W01") continue;
    const std::string base = key.substr(0, key.size() - 4);
    auto data = std::find_if(tree.begin(), tree.end(), [&](const auto& e) { return Upper(e.first) == Upper(base + ".001"); });
    if (data == tree.end()) continue;
    auto set = backupsets::ReadSetBytes(content, data->second);
    if (set) sets[Upper(base.substr(base.rfind('/') + 1))] = *set;
  }
  return sets;
}

bool FromMedium(const World& w, const std::string& key, const std::string& content) {
  auto it = w.mediumFiles().find(key);
  return it != w.mediumFiles().end() && std::find(it->second.begin(), it->second.end(), content) != it->second.end();
}

// "drive_d/WKIVROD/TDB/text.txt" as the list names it: "\WKIVROD\TDB\text.txt".
std::string ListedName(const std::string& key) {
  std::string win = "\\" + key.substr(8);
  std::replace(win.begin(), win.end(), '/', '\\');
  return win;
}

}  // namespace

std::vector<std::string> Removable(const World& w, char drive) {
  std::vector<std::string> out;
  for (const auto& [key, content] : w.now()) {
    char d;
    std::string below;
    if (Split(key, d, below) && d == drive && InProduct(below) && !InData(below) && FromMedium(w, key, content))
      out.push_back(key);
  }
  return out;
}

std::vector<std::string> Problems(const World& w, const Outcome& o, Answers a, char uninstalled) {
  std::vector<std::string> p;
  if (!o.exitedZero()) p.push_back("the run did not end with exit code 0");
  if (o.marks.count("ok") && o.marks.count("returned")) p.push_back("the run came back from Entfernen's handler");
  if (w.untouchable() != w.untouchableBefore()) p.push_back("the medium or something outside the drive table changed");

  const Tree before = w.before(), now = w.now();
  const auto setsBefore = SetsOnC(before), setsNow = SetsOnC(now);
  // A new set is the data set as it was, byte for byte.
  for (const auto& [name, files] : setsNow) {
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
    if (!Split(key, drive, below) || before.count(key)) continue;
    const std::string u = Upper(below);
    if (drive == 'C' && u.rfind("WSICH-KIVROD/", 0) == 0) {
      const std::string name = u.substr(13);
      const bool tempName = name.rfind("KIVRODEL.", 0) == 0;
      const bool setFile = name.size() == 12 && name.rfind("HRZ", 0) == 0;
      if (setFile && name.substr(8) == ".001" && !setsNow.count(name.substr(0, 8)))
        p.push_back(key + ": a set's data file without its directory, which the restore lists and cannot open");
      else if (!tempName && !setFile) p.push_back(key + " was added to the backup folder");
      continue;
    }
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
    const bool folder = !key.empty() && key.back() == '/';
    if (it == now.end()) {
      if (folder || (InProduct(below) && OwnName(below))) continue;
      nothingGone = false;
      if (drive != 'C' && InProduct(below) && !InData(below) && FromMedium(w, key, content)) continue;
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
    const auto listed = ListedResults(o);
    auto keptByDesign = [&](const std::string& key) {
      auto it = listed.find(ListedName(key));
      return it != listed.end() && it->second.rfind("bleibt: ", 0) == 0 && it->second.rfind("bleibt: nicht lesbar", 0) != 0 &&
             it->second.rfind("bleibt: Entfernen misslungen", 0) != 0 &&
             it->second.rfind("bleibt: Datensicherung nicht lesbar", 0) != 0;
    };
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
  const std::string productKey = std::string("DRIVE_") + char(std::toupper(static_cast<unsigned char>(uninstalled))) + "/WKIVROD";
  if (complete)
    for (const auto& [key, content] : now)
      if (Upper(key).rfind(productKey, 0) == 0) {
        p.push_back("complete removal was shown, but " + key + " is there");
        break;
      }
  if ((shown(2403) || shown(2404)) && !nothingGone) p.push_back("\"nothing removed\" was shown, but files went");
  return p;
}

}  // namespace uroad
