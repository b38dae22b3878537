// The end of a run: the temporary files are erased, the maker's closing screen shows for two
// seconds, and the process ends at once with exit code 0.
#pragma once
#include <QDialog>
#include <QTimer>

#include "platform/shorttext.h"
#include "ui_endebildfrm.h"

// Whether the screen's work area is wider than 800 pixels; worked out once per process, by the
// first closing screen, while the once-flag is still true.
extern bool wideScreen;
extern bool wideScreenOnce;

[[noreturn]] void endProgram(const ShortText<80>& caption, bool unused);
void eraseWorkFiles();
// Steps of endProgram before the closing screen: the report list files of levels 1 to 100 on the
// current drive, then the work file; every result code is read and dropped.
void eraseReportFiles();

class Tendebildfrm : public QDialog {
  Q_OBJECT
 public:
  explicit Tendebildfrm(QWidget* owner);

  void FormCreate();
  void Timer1Timer();

  Ui::endebildfrm ui;
  QTimer* Timer1 = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
};

extern Tendebildfrm* endebildfrm;

// The shared variables of this file at their start values (tests).
void ResetProgramEndState();
