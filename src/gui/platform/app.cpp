#include "gui/platform/app.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QValidator>
#include <QWidget>
#include <QWindow>

#ifdef KIVRO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include "platform/cp1252.h"

// The bitmap buttons' glyphs are compiled into the GUI library; a static library's resources
// are registered only when asked for (outside any namespace).
static void LoadButtonGlyphs() { Q_INIT_RESOURCE(buttons); }

namespace app {
namespace {

// The designed faces are Windows fonts; free faces of the same metrics stand in for them
// (Liberation Sans for Arial and the dialog face, Liberation Mono for the fixed-pitch grid).
void InstallFontAliases() {
  QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans"});
  QFont::insertSubstitutions("Lucida Console", {"Liberation Mono", "DejaVu Sans Mono"});
}
Q_COREAPP_STARTUP_FUNCTION(InstallFontAliases)
std::optional<QString> title;
bool endRequested = false;
int cursorId = crDefault;
std::optional<QRect> workAreaOverride;
QMargins frameOverride;
// The frame of the last window seen on the screen: the best guess for a window not yet there.
QMargins lastFrame;

// Closing the main window asks for the end of the run; the handler that is running goes on.
class MainWindowWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Close && watched == parent()) RequestEnd();
    return false;
  }
};
#ifdef KIVRO_HAVE_XCB
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(r);
  return atom;
}
#endif

// Qt gives a window with an empty caption the program's name on X11. The window's name is
// written empty again after Qt has written it.
void ClearWindowName(QWidget* w) {
#ifdef KIVRO_HAVE_XCB
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection() || !w->windowHandle() || !w->windowHandle()->handle()) return;
  xcb_connection_t* c = x11->connection();
  const xcb_window_t id = xcb_window_t(w->winId());
  static const xcb_atom_t netWmName = Atom(c, "_NET_WM_NAME");
  static const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, "");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
#else
  (void)w;
#endif
}

class CaptionKeeper : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    const auto t = e->type();
    if ((t == QEvent::Show || t == QEvent::WindowTitleChange || t == QEvent::WinIdChange) && watched == parent()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && w->windowTitle().isEmpty()) ClearWindowName(w);
    }
    return false;
  }
};

// Enter on a focused button presses it, in every window, as Space does.
class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() != Qt::Key_Return && k->key() != Qt::Key_Enter) ||
        (k->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    auto* b = qobject_cast<QPushButton*>(watched);
    if (!b || !b->isEnabled() || b->window()->focusWidget() != b) return false;
    b->click();
    return true;
  }
};

// The place of a window: centred in the work area with its frame. Until the window stands where
// it was put, it is placed again whenever the window manager reports a frame or a place: the
// frame is known only once the window is on the screen, and a window whose state changed before
// it was shown may be placed by its client area.
class Placement : public QObject {
 public:
  Placement(QWidget* w, QSize outer) : QObject(w), w_(w), outer_(outer) {}
  void setOuter(QSize outer) {
    outer_ = outer;
    tries_ = 0;
    settled_ = false;
  }
  void apply() {
    used_ = FrameMargins(w_);
    if (outer_.isValid()) w_->setFixedSize(outer_.shrunkBy(used_));
    w_->move(Wanted());
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    const auto t = e->type();
    if (watched != w_ || (t != QEvent::Show && t != QEvent::Move && t != QEvent::Resize) || !w_->isVisible() ||
        settled_)
      return false;
    const QMargins frame = FrameMargins(w_);
    if (tries_ < 3 && (frame != used_ || w_->pos() != Wanted())) {
      ++tries_;
      apply();
    } else if (!frame.isNull()) {
      settled_ = true;  // where the user moves it from here is the user's
    }
    return false;
  }

 private:
  QPoint Wanted() const {
    const QRect area = WorkArea();
    const QSize whole = w_->size().grownBy(used_);
    return QPoint(area.x() + (area.width() - whole.width()) / 2, area.y() + (area.height() - whole.height()) / 2);
  }
  QWidget* w_;
  QSize outer_;
  QMargins used_;
  int tries_ = 0;
  bool settled_ = false;
};

class UpperCaseInput : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    for (QChar& ch : input) ch = QChar(char16_t(cp1252::upperCodePoint(ch.unicode())));
    return Acceptable;
  }
};

// Ctrl+C in a window that is not in an edit field copies the window's caption and its texts to the
// clipboard, one a line, as the boxes of Windows do: the user can pass a message on word for word.
class CopyTexts : public QShortcut {
 public:
  explicit CopyTexts(QWidget* w) : QShortcut(QKeySequence::Copy, w) {
    setContext(Qt::WindowShortcut);
    connect(this, &QShortcut::activated, this, [w] {
      QStringList lines{w->windowTitle()};
      for (const QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) lines << l->text();
      QGuiApplication::clipboard()->setText(lines.join('\n') + '\n');
    });
  }
};

template <class Watch>
Watch* FindWatch(QWidget* w) {
  for (QObject* c : w->children())
    if (auto* watch = dynamic_cast<Watch*>(c)) return watch;
  return nullptr;
}
}  // namespace

void SetTitle(const QString& t) { title = t; }

QString Title() {
  if (title) return *title;
  if (!QCoreApplication::instance()) return {};
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
  return name;
}

namespace {

struct HeldMessage {
  QtMsgType type;
  QString text;
  int line;
  std::string file, function, category;  // the context's texts live only for the call
};
// The start under way: the program's name, the handler before it and the messages held.
struct Start {
  std::string program;
  QtMessageHandler before = nullptr;
  std::vector<HeldMessage> held;
};
Start* start = nullptr;

void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    auto copy = [](const char* s) { return std::string(s ? s : ""); };
    start->held.push_back({type, text, context.line, copy(context.file), copy(context.function), copy(context.category)});
    return;
  }
  // The platform did not start: say why in one line, then end without Qt's abort.
  std::string reason;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    reason = "no display to show its windows on (DISPLAY is not set); start it on a desktop or under Xvfb";
  } else {
    // Qt's own first word on it, usually "could not connect to display :N".
    QString why = start->held.empty() ? text : start->held.front().text;
    why = why.section('\n', 0, 0).trimmed();
    reason = "cannot show its windows: " + why.toStdString();
  }
  const std::string line = start->program + ": " + reason + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(1);
}

}  // namespace

void BeginStart(const char* program) {
  if (start) return;
  const char* slash = std::strrchr(program, '/');
  start = new Start{slash ? slash + 1 : program, nullptr, {}};
  start->before = qInstallMessageHandler(HoldStartMessage);
}

void EndStart() {
  if (!start) return;
  qInstallMessageHandler(start->before);
  const std::vector<HeldMessage> held = std::move(start->held);
  delete start;
  start = nullptr;
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                     m.function.empty() ? nullptr : m.function.c_str(),
                                     m.category.empty() ? nullptr : m.category.c_str());
    qt_message_output(m.type, context, m.text);
  }
}

void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RequestEnd() { endRequested = true; }
bool EndRequested() { return endRequested; }
void ResetEndRequest() { endRequested = false; }

void ResetState() {
  title.reset();
  endRequested = false;
  SetScreenCursor(crDefault);
  workAreaOverride.reset();
  frameOverride = {};
  lastFrame = {};
}

void SetMainWindow(QWidget* w) {
  if (!w) return;
  // One watch per window, owned by it.
  for (QObject* c : w->children())
    if (dynamic_cast<MainWindowWatch*>(c)) return;
  w->installEventFilter(new MainWindowWatch(w));
}

int ShowModal(QDialog& dialog) {
  if (endRequested) return QDialog::Rejected;
  PrepareWindow(&dialog);
  return dialog.exec();
}

void PrepareWindow(QWidget* w) {
  for (QLabel* l : w->findChildren<QLabel*>()) l->setTextFormat(Qt::PlainText);
  if (auto* box = qobject_cast<QMessageBox*>(w)) box->setTextFormat(Qt::PlainText);
  if (!FindWatch<CaptionKeeper>(w)) w->installEventFilter(new CaptionKeeper(w));
  if (!FindWatch<CopyTexts>(w)) new CopyTexts(w);
  auto* enter = FindWatch<EnterPressesButton>(w);
  if (!enter) {
    enter = new EnterPressesButton(w);
    for (QPushButton* b : w->findChildren<QPushButton*>()) b->installEventFilter(enter);
  }
}

void SetScreenCursor(int id) {
  cursorId = id;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  if (id == crDefault) {
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    return;
  }
  QCursor c(id == crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
  if (QGuiApplication::overrideCursor())
    QGuiApplication::changeOverrideCursor(c);
  else
    QGuiApplication::setOverrideCursor(c);
}

int ScreenCursor() { return cursorId; }

QRect WorkArea() {
  if (workAreaOverride) return *workAreaOverride;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->availableGeometry();
  return QRect(0, 0, 1024, 768);
}

void SetWorkAreaOverride(std::optional<QRect> r, QMargins frame) {
  workAreaOverride = r;
  frameOverride = r ? frame : QMargins();
}

QMargins FrameMargins(const QWidget* w) {
  if (workAreaOverride) return frameOverride;
  // A window on the screen knows its frame; one not yet there is guessed from the last one seen.
  if (w->isVisible() && w->windowHandle()) {
    const QMargins m = w->windowHandle()->frameMargins();
    if (!m.isNull()) {
      lastFrame = m;
      return m;
    }
  }
  return lastFrame;
}

void CentreOnScreen(QWidget* w, QSize outerSize) {
  Placement* p = FindWatch<Placement>(w);
  if (!p) {
    p = new Placement(w, outerSize);
    w->installEventFilter(p);
  }
  p->setOuter(outerSize);
  p->apply();
}

void SetButtonKind(QPushButton* b, ButtonKind kind) {
  static const char* const glyphs[] = {":/buttons/ok.png", ":/buttons/cancel.png", ":/buttons/no.png",
                                       ":/buttons/help.png", ":/buttons/close.png"};
  LoadButtonGlyphs();
  b->setIcon(QIcon(QString::fromLatin1(glyphs[int(kind)])));
}

void ShowMessage(const QString& text) {
  if (endRequested) return;
  QMessageBox box(QMessageBox::NoIcon, Title(), QString(), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  ShowModal(box);
}

void ShowMessageBytes(std::string_view cp1252Text) { ShowMessage(FromBytes(cp1252Text)); }

QString FromBytes(std::string_view cp1252Text) { return QString::fromStdString(cp1252::toUtf8(cp1252Text)); }

void Form::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!activated_) {
    activated_ = true;
    FormActivate();
  }
}

void LockedForm::CloseItself(int result) {
  closing_ = true;
  done(result);
}

void LockedForm::closeEvent(QCloseEvent* e) {
  if (closing_ || EndRequested()) e->accept();
  else e->ignore();
}

void LockedForm::reject() {
  if (closing_ || EndRequested()) QDialog::reject();
}

void SetUpperCaseInput(QLineEdit* edit) { edit->setValidator(new UpperCaseInput(edit)); }

bool HelpKeyPairing::Wanted(const QKeyEvent& f1) {
  if (f1.isAutoRepeat()) return false;
  if (f1.type() == QEvent::KeyPress) {
    pressAnswered_ = true;
    return true;
  }
  const bool wanted = !pressAnswered_;
  pressAnswered_ = false;
  return wanted;
}

}  // namespace app
