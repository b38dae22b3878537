/*
 * Holds the application-wide state behind app.h in file-scope variables: the title, the end
 * request, the screen cursor id and a work-area override. A filter on the main window's close sets
 * the end request. Once it is set, ShowModal and ShowMessage return without showing anything. Font
 * substitutions are installed once, when the application object is built.
 */
#include "platform/app.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "platform/cp1252.h"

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

// Closing the main window asks for the end of the run; the handler that is running goes on.
class MainWindowWatch : public QObject {
 public:
  using QObject::QObject;
  // Returning false lets the window still get its close event.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Close && watched == parent()) RequestEnd();
    return false;
  }
};
}  // namespace

void SetTitle(const QString& t) { title = t; }

QString Title() {
  if (title) return *title;
  // Without an application object there is nothing to fall back on. With one, the executable's
  // base name serves when no application name was set.
  if (!QCoreApplication::instance()) return {};
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
  return name;
}

void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void RequestEnd() { endRequested = true; }
bool EndRequested() { return endRequested; }
void ResetEndRequest() { endRequested = false; }

void SetMainWindow(QWidget* w) {
  if (!w) return;
  // One watch per window, owned by it.
  for (QObject* c : w->children())
    if (dynamic_cast<MainWindowWatch*>(c)) return;
  w->installEventFilter(new MainWindowWatch(w));
}

int ShowModal(QDialog& dialog) {
  if (endRequested) return QDialog::Rejected;
  return dialog.exec();
}

void SetScreenCursor(int id) {
  // The id is kept even without a GUI application, so ScreenCursor still answers.
  cursorId = id;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // crDefault pops every override cursor. Any other id replaces the top override instead of
  // stacking another; every id but crHourGlass shows the arrow.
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
  // With neither an override nor a screen, the area is 1024 by 768 at the origin.
  return QRect(0, 0, 1024, 768);
}

void SetWorkAreaOverride(std::optional<QRect> r) { workAreaOverride = r; }

void ShowMessage(const QString& text) {
  if (endRequested) return;
  QMessageBox box(QMessageBox::NoIcon, Title(), text, QMessageBox::Ok);
  ShowModal(box);
}

void ShowMessageBytes(std::string_view cp1252Text) { ShowMessage(FromBytes(cp1252Text)); }

QString FromBytes(std::string_view cp1252Text) { return QString::fromStdString(cp1252::toUtf8(cp1252Text)); }

}  // namespace app
