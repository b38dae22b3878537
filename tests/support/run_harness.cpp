#include "support/run_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "gui/backup/datensicher.h"
#include "gui/installer/extract.h"
#include "gui/installer/setupfrm.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/installer/umsetzrout.h"
#include "gui/platform/app.h"
#include "gui/reports/btab.h"
#include "gui/reports/programend.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/win.h"
#include "support/application.h"
#include "support/child_process.h"
#include "support/kill_point.h"
#include "support/modal_driver.h"
#include "support/ticks.h"
#include "ui_deinstfrm.h"
#include "uninstall/deinst.h"
#include "uninstall/entfern.h"

namespace harness {

const char* AnswersName(Answers a) {
  switch (a) {
    case Answers::NoBackup: return "noBackup";
    case Answers::SaveKeep: return "saveKeep";
    case Answers::SaveRemove: return "saveRemove";
    case Answers::CancelSave: return "cancelSave";
  }
  return "?";
}

// ---- the child ---------------------------------------------------------------------------

namespace {

// The log is written line by line at once, so a child killed or ended with _exit leaves it whole
// up to its last window: "W|" a window, "N|" a note, "L|" a row of the list, "C|" the counts per
// kind and whether the fault fired, "M|" a mark with the total of calls.
int logFd = -1;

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

// Writes down and answers each window as it is shown, as a user who wants the run to succeed
// would. A box that comes back a third time with the same text is cancelled: the user of a run
// that keeps failing gives up rather than loop.
class Answerer : public QObject {
 public:
  Answerer(QObject* parent, const Options& options) : QObject(parent), options_(options) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !w->isWindow() || qobject_cast<Tsetupfrm*>(w) || qobject_cast<Tdeinstfrm*>(w)) return false;
    if (qobject_cast<Tdatensicherfrm*>(w)) Mark("restore");
    const QString progress = progressLabel ? progressLabel->text() : QString();
    const QString seen = w->windowTitle() + " | " + modal::TextOf(w);
    Append(("W|" + seen + " || " + progress).toStdString());
    LogCounts();
    const bool again = ++timesShown_[seen.toStdString()] > 2;

    if (auto* mb = qobject_cast<QMessageBox*>(w)) {
      QPointer<QMessageBox> p(mb);
      QTimer::singleShot(0, mb, [p] {
        if (p && !p->buttons().isEmpty()) p->buttons().first()->click();
      });
    } else if (qobject_cast<Tendebildfrm*>(w)) {
      if (options_.realTime) return false;
      QPointer<QWidget> p(w);
      QTimer::singleShot(0, w, [p] {
        if (p) p->close();
      });
    } else if (auto* viewer = qobject_cast<Tbtabfrm*>(w)) {
      if (options_.program == Program::Setup) {
        modal::Key(w, Qt::Key_Return);  // the list of sets: the line offered is taken
      } else {
        Mark("list");  // what became of each file: read, then closed
        for (int row = 1; row < viewer->RowCount(); ++row)
          Append("L|" + cp1252::toUtf8(viewer->Cell(0, row).substr(5)) + "|" + cp1252::toUtf8(viewer->Cell(1, row)));
        Click(w, {"button_ende"});
      }
    } else if (qobject_cast<Tdatensicherfrm*>(w) || qobject_cast<Tumsetzroutfrm*>(w)) {
      // They work and close by themselves.
    } else if (qobject_cast<Tentfernfrm*>(w)) {
      Mark("run");  // it works and closes by itself
    } else if (qobject_cast<Tsetupzeiglwsfrm*>(w)) {
      AnswerChooser(w, options_.chooseItem);
    } else if (w->findChild<QAbstractButton*>("abbrechen")) {
      // The dialog that asks for another backup drive: the user knows none and gives up.
      Click(w, {"abbrechen"});
    } else if (again) {
      Click(w, {"button_esc", "abbrechen", "button_ok", "ok", "button_ende"});
    } else if (seen.contains("(2400)") && w->findChild<QAbstractButton*>("button_ja")) {
      if (options_.answers == Answers::CancelSave) Click(w, {"button_esc"});
      else Click(w, {options_.answers == Answers::NoBackup ? "button_nein" : "button_ja"});
    } else if (seen.contains("(2401)") && w->findChild<QAbstractButton*>("button_ja")) {
      Click(w, {options_.answers == Answers::SaveRemove ? "button_ja" : "button_nein"});
    } else {
      if (seen.contains("(9415)") || seen.contains("(9409)") || seen.contains("(9408)")) Mark("restored");
      for (int n = 2400; n <= 2405; ++n)
        if (seen.contains("(" + QString::number(n) + ")")) Mark("end");
      Click(w, {"button_ok", "button_ja", "ok", "button_ende"});
    }
    return false;
  }

 private:
  const Options& options_;
  std::map<std::string, int> timesShown_;
};

// The application object is made once, in the parent, with the windows of each program made once
// and thrown away, so that every child starts with the fonts and pictures loaded. The parent stays
// a single thread (checked), so a fork copies all of it.
QApplication* Application(Program program) {
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return &support::App();
  }();
  static bool warm[2] = {false, false};
  if (!warm[int(program)]) {
    warm[int(program)] = true;
    if (program == Program::Setup) delete new Tsetupfrm;
    else delete new Tdeinstfrm;
    delete new Tendebildfrm(nullptr);
    QApplication::processEvents();
  }
  return application;
}

int Threads() {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The user's first act, once the main window is ready: the setup's drive field filled and OK
// pressed once the window has looked for installations; Entfernen pressed once it is enabled
// (the plan is shown).
void PressWhenReady(QApplication* application, const Options& options) {
  auto* press = new QTimer(application);
  QObject::connect(press, &QTimer::timeout, [press, &options] {
    if (options.program == Program::Setup) {
      if (!setupfrm || !setupfrm->findChild<QLabel*>("Label3")->isVisible()) return;
      press->stop();
      auto* edit = setupfrm->findChild<QLineEdit*>("Edit1");
      edit->clear();
      const QString text = QString::fromUtf8(options.driveField.c_str());
      if (options.typed) QTest::keyClicks(edit, text);
      else edit->setText(text);
      Mark("ok");
      setupfrm->k_okClick();
    } else {
      if (!deinstfrm || !deinstfrm->ui().k_ok->isEnabled()) return;
      press->stop();
      Mark("ok");
      deinstfrm->k_okClick();
    }
  });
  press->start(1);
}

[[noreturn]] void Child(const Places& where, const Options& options) {
  logFd = ::open(where.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 2);  // Qt's offscreen chatter and the layer's notes on odd errnos
  setenv("KIVRO_DRIVES", where.table.c_str(), 1);
  setenv("KIVRO_LOCKS", where.locks.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (::chdir(where.medium.c_str()) != 0) _exit(8);
  rtl::UseDriveTable(where.table.string());

  QApplication* application = Application(options.program);
  application->installEventFilter(new Answerer(application, options));
  if (!options.realTime) {
    win::SetToneSink([](uint32_t, uint32_t) {});
    new support::FastTicks(5000);
  }
  if (options.beforeRun) options.beforeRun();
  PressWhenReady(application, options);

  rtl::sys::ClearFaults();
  rtl::sys::ResetCounts();
  sites::Record();
  const Fault& fault = options.fault;
  if (fault.kind != rtl::sys::kKindCount) {
    if (fault.site) rtl::sys::FailNthAtSite(fault.kind, fault.site, fault.n, fault.err, fault.persistent);
    else rtl::sys::FailNth(fault.kind, fault.n, fault.err, fault.persistent);
  }
  support::KillBeforeCall(options.killAt);

  if (options.program == Program::Setup) {
    StartSetup();
    application->exec();
    _exit(7);  // the setup ends the process itself; coming back here is a fault
  }
  Mark("start");
  if (StartUninstall()) application->exec();
  // Back from the message loop: Abbrechen, no installation found, or a medium that cannot be read.
  Mark("returned");
  _exit(0);
}

}  // namespace

void Note(const std::string& line) { Append("N|" + line); }

Outcome Run(const Places& where, const Options& options) {
  std::error_code ec;
  fs::remove(where.log, ec);
  Application(options.program);
  sites::Prepare();
  sites::Clear();
  if (Threads() != 1) throw std::runtime_error("the test process has more than one thread: no fork");
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    support::EndWithParent(parent, SIGKILL);
    Child(where, options);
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

  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::ifstream in(where.log);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("W|", 0) == 0 || l.rfind("N|", 0) == 0) {
      out.lines.push_back(l.substr(2));
    } else if (l.rfind("L|", 0) == 0) {
      const auto bar = l.find('|', 2);
      out.listed[trim(l.substr(2, bar - 2))] = trim(l.substr(bar + 1));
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
  if (!listed.empty()) {
    s += "\n  list:";
    for (const auto& [file, result] : listed) s += "\n    " + file + " | " + result;
  }
  return s;
}

}  // namespace harness
