// The setup window and the installation it runs, and the guard that keeps the setup from running
// beside the product, its sibling programs or a second copy of itself.
#pragma once
#include <QWidget>

#include "platform/shorttext.h"
#include "platform/win.h"

namespace Ui { class setupfrm; }

// The folder the setup was started from, with a trailing backslash.
extern ShortText<255> sourceDir;

// Handle of the last mutex the guard created.
extern win::HANDLE instanceMutex;

// The guard: each name in turn; the first that exists already shows its message and ends the
// process with exit code 0. Needs the application object for its box; the title is not set yet.
void RunInstanceGuard();
// Closes the last guard handle; run when the message loop has ended.
void FinishSetupUnit();
// A drive table or a lock folder that others could change is no place for the data set or the
// guard: true, after one line on standard error naming the program and the place, when either is.
bool PlacesRefused(const char* program);

class Tsetupfrm;
// The setup from its guard to its window on the screen, as the program starts it once the
// application object exists and its places are checked; the tests' whole runs start it the same
// way. The window is setupfrm.
void StartSetup();
// After the message loop: the window is deleted and the guard's handle closed.
void EndSetup();

inline constexpr const char* applicationTitle = "KIVRO-Setup";
// Free space the installation needs, in units of 1,000,000 bytes.
inline constexpr int64_t minimumFreeMegabytes = 35;

class Tsetupfrm : public QWidget {
  Q_OBJECT
 public:
  explicit Tsetupfrm(QWidget* parent = nullptr);
  ~Tsetupfrm() override;

  Ui::setupfrm& ui() { return *ui_; }

  void FormActivate();
  [[noreturn]] void k_okClick();
  void k_escClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void refuseDrive();
  bool UseTargetDrive(const ShortText<1>& drive);
  void InstallOnCurrentDrive(const ShortText<1>& drive);

  Ui::setupfrm* ui_;
  bool activated_ = false;
};

extern Tsetupfrm* setupfrm;

// The shared variables of this file at their start values (tests).
void ResetSetupState();
