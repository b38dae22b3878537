// Application glue on Qt: the message loop, modal windows that honour the end request, the screen
// cursor and work area, and the plain message box captioned with the application title.
#pragma once
#include <QRect>
#include <QString>
#include <optional>
#include <string_view>

class QDialog;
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
// Marks a window as the main window: closing it requests the end of the run.
void SetMainWindow(QWidget* w);

// Shows a dialog modally; returns QDialog::Rejected at once while the end is requested.
int ShowModal(QDialog& dialog);

// Screen cursor: crHourGlass -11, crArrow -2, crDefault 0.
constexpr int crDefault = 0, crArrow = -2, crHourGlass = -11;
void SetScreenCursor(int id);
int ScreenCursor();

// Work area of the screen (without task bar); seam for tests.
QRect WorkArea();
void SetWorkAreaOverride(std::optional<QRect> r);

// The plain message box: one OK button, captioned with the application title. Text in UTF-8
// or Windows-1252 bytes (ShowMessageBytes).
void ShowMessage(const QString& text);
void ShowMessageBytes(std::string_view cp1252Text);

// Windows-1252 bytes to a QString for labels and captions.
QString FromBytes(std::string_view cp1252Text);

}  // namespace app
