// The restore run: a small modal window with a progress bar that writes a backup set back into the
// product's data folder, started from its timer once the window is on the screen.
#pragma once
#include <QDialog>
#include <cstdint>

#include "gui/platform/app.h"
#include "platform/shorttext.h"
#include "records/backup/backupset.h"
#include "ui_datensicherfrm.h"

class QTimer;

extern char backupDrive;         // letter of the backup drive
extern uint8_t driveNumber;      // the backup drive as a number: A = 1, C = 3
extern int32_t progressCount;    // progress steps taken in this run
extern uint32_t progressDivisor; // progress steps per percent
extern int32_t percentDone;      // percentage last shown
extern int32_t setNumber;        // the set chosen for the restore

// Restores a set from the drive; the outcome is runOk.
void StartRestoreRun(uint16_t titleNumber, char driveLetter);

class Tdatensicherfrm : public app::LockedForm {
  Q_OBJECT

 public:
  explicit Tdatensicherfrm(QWidget* owner = nullptr);

  void FormCreate();
  void FormActivate() override;
  void Timer1Timer();
  void ProgressStep(bool final);
  void RunRestore();

  Ui::datensicherfrm ui;
  QTimer* Timer1;

 private:
  int32_t shownPercent_ = -1;
  uint32_t lastPump_ = 0;
  uint32_t sinceClock_ = 0;  // records since the clock was last read
};

extern Tdatensicherfrm* datensicherfrm;

// The shared variables of this file at their start values (tests).
void ResetRestoreState();
