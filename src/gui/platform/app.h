// Application glue on Qt: the message loop, modal windows that honour the end request, the screen
// cursor and work area, and the plain message box captioned with the application title.
#pragma once
#include <QDialog>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string_view>

class QKeyEvent;
class QLineEdit;
class QPushButton;
class QWidget;

namespace app {

// Qt ends a program whose windows have nowhere to go (no display, or one that does not answer)
// with an abort. Made around the application object's construction, these turn that end into one
// line on standard error, "PROGRAM: reason", and exit code 1. Qt's messages of the start are held
// meanwhile and passed on when the start succeeds.
void BeginStart(const char* program);
void EndStart();

// Application title (plain message boxes carry it as caption). Before SetTitle: the platform's
// default title, the program's name.
void SetTitle(const QString& title);
QString Title();

// Handles every pending message once.
void ProcessMessages();

// The end of the run: requested when the main window closes. From then on every modal window
// returns Cancel at once, before any of its timers fires.
void RequestEnd();
bool EndRequested();
void ResetEndRequest();  // tests
// Tests: title, end request, screen cursor, work area and frames back to their start.
void ResetState();
// Marks a window as the main window: closing it requests the end of the run.
void SetMainWindow(QWidget* w);

// A window of the program: FormActivate runs once, when the window is first shown; coming back
// from a window shown over it is no activation.
class Form : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  virtual void FormActivate() {}
  void showEvent(QShowEvent* e) override;

 private:
  bool activated_ = false;
};

// A window the user cannot close, neither by its close box nor by Escape: it closes when its own
// work is done (CloseItself), and gives way once the end of the run is requested.
class LockedForm : public Form {
 public:
  using Form::Form;

 protected:
  void CloseItself(int result);
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  bool closing_ = false;
};

// Shows a dialog modally; returns QDialog::Rejected at once while the end is requested. Every
// window shown goes through PrepareWindow first.
int ShowModal(QDialog& dialog);

// What every window of the program gets before it is shown: its labels show their text as it is
// (a name read from a medium is never taken for markup), an empty caption stays empty on the
// screen instead of showing the program's name, and Ctrl+C outside an edit field copies the
// caption and the texts to the clipboard, one a line.
void PrepareWindow(QWidget* w);

// Screen cursor: crHourGlass -11, crArrow -2, crDefault 0.
constexpr int crDefault = 0, crArrow = -2, crHourGlass = -11;
void SetScreenCursor(int id);
int ScreenCursor();

// Work area of the screen (without task bar).
QRect WorkArea();
// The frame the window manager puts around a window: title bar and borders.
QMargins FrameMargins(const QWidget* w);
// Seam for tests: the work area, and the frame every window gets.
void SetWorkAreaOverride(std::optional<QRect> r, QMargins frame = {});

// Places a window in the centre of the work area, frame included. Without outerSize the form's
// own size is its client area; with it, outerSize is the window's width and height with the
// frame. Where the frame is known only once the window is on the screen, the window is placed
// again then.
void CentreOnScreen(QWidget* w, QSize outerSize = {});

// Bitmap buttons: a button of a kind shows the kind's glyph, the same in every window.
enum class ButtonKind { Ok, Cancel, No, Help, Close };
void SetButtonKind(QPushButton* b, ButtonKind kind);

// An edit field with upper-case input: every character that enters the field becomes its
// Windows-1252 capital as it enters the field, one character for one.
void SetUpperCaseInput(QLineEdit* edit);

// The help key's keystroke, for windows that see F1 both pressed and released: each asks for help,
// but a release whose press was answered already is the same keystroke and asks for nothing more
// (help opened on the press has closed again by the time the release arrives). A held key's
// repeats ask for nothing.
class HelpKeyPairing {
 public:
  bool Wanted(const QKeyEvent& f1);  // a press or a release of F1

 private:
  bool pressAnswered_ = false;
};

// The plain message box: one OK button, captioned with the application title. Text in UTF-8
// or Windows-1252 bytes (ShowMessageBytes).
void ShowMessage(const QString& text);
void ShowMessageBytes(std::string_view cp1252Text);

// Windows-1252 bytes to a QString for labels and captions.
QString FromBytes(std::string_view cp1252Text);

}  // namespace app
