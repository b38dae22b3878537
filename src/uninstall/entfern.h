// The removal run: a small modal window with a progress bar, like the restore's, that saves the
// data set when that was asked for, then removes the files the plan marked, the data set when its
// removal was asked for, and the folders left empty, deepest first. The work starts from a 10 ms
// timer once the window is on the screen.
#pragma once
#include <QDialog>
#include <cstdint>

#include "gui/platform/app.h"
#include "ui_entfernfrm.h"

class QTimer;

// What the user asked for before the run: save the data set first; remove it as well (only a
// saved data set goes).
extern bool saveData;
extern bool removeData;

enum class RemovalOutcome : uint8_t {
  NotRun,      // the window closed before its timer (the end of the run requested)
  SaveFailed,  // the data set could not be saved whole: nothing was removed
  Done,        // the plan's files went as far as they could; the items say how far
};
extern RemovalOutcome removalOutcome;

// Shows the window; its timer runs RunRemoval. The outcome is removalOutcome.
void StartRemovalRun();

class Tentfernfrm : public app::LockedForm {
  Q_OBJECT

 public:
  explicit Tentfernfrm(QWidget* owner = nullptr);

  void FormCreate();
  void FormActivate() override;
  void Timer1Timer();
  void ProgressStep(bool final);
  void RunRemoval();

  Ui::entfernfrm ui;
  QTimer* Timer1;

 private:
  int32_t steps_ = 0, total_ = 1, shownPercent_ = -1;
};

extern Tentfernfrm* entfernfrm;

// The shared variables of this file at their start values (tests).
void ResetRemovalState();
