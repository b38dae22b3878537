// Application glue on Qt: the message loop, modal windows that honour the end request, the screen
// cursor and work area, and the plain message box captioned with the application title.
#pragma once
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <string_view>

class QDialog;
class QPushButton;
class QWidget;

namespace app {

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

// Shows a dialog modally; returns QDialog::Rejected at once while the end is requested. Every
// window shown goes through PrepareWindow first.
int ShowModal(QDialog& dialog);

// What every window of the program gets before it is shown: its labels show their text as it is
// (a name read from a medium is never taken for markup), and an empty caption stays empty on
// the screen instead of showing the program's name.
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

// The plain message box: one OK button, captioned with the application title. Text in UTF-8
// or Windows-1252 bytes (ShowMessageBytes).
void ShowMessage(const QString& text);
void ShowMessageBytes(std::string_view cp1252Text);

// Windows-1252 bytes to a QString for labels and captions.
QString FromBytes(std::string_view cp1252Text);

}  // namespace app
