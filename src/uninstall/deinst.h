// The uninstaller's window and the run it starts: which drive, what will be removed and what will
// stay; its Entfernen button asks about the data set, runs the removal, shows what became of every
// file in the report viewer, says how it ended and closes with the closing screen.
#pragma once
#include <QWidget>

#include "platform/shorttext.h"

namespace Ui { class deinstfrm; }

inline constexpr const char* uninstallTitle = "KIVRO-Deinstallation";

// The drive of the installation being removed, "C" to "Z".
extern ShortText<1> uninstallDrive;

// The start from the medium (the current directory): the setup's guard (its box ends the program
// while the product or a setup runs) and the title, then its package and catalog are read, the
// shared variables get their start values, and the window is shown as the main window. False,
// after a plain message, when the medium's package or catalog cannot be read: nothing was done.
bool StartUninstall();
// The environment of the run on the installation's drive, once it is the current drive: the
// product drive and the run's flags. The catalog is the medium's, loaded by StartUninstall.
void StartUninstallEnvironment();

// The report list of the run: one line a file, in the plan's order, and the set first when one
// was written: what became of it, or why it stays. ShowUninstallList shows it in the viewer, a
// list to read (no line is picked).
void WriteUninstallList();
void ShowUninstallList();

class Tdeinstfrm : public QWidget {
  Q_OBJECT
 public:
  explicit Tdeinstfrm(QWidget* parent = nullptr);
  ~Tdeinstfrm() override;

  Ui::deinstfrm& ui() { return *ui_; }

  void FormActivate();
  [[noreturn]] void k_okClick();
  void k_escClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ShowPlan();

  Ui::deinstfrm* ui_;
  bool activated_ = false;
};

extern Tdeinstfrm* deinstfrm;

// The shared variables of this file at their start values (tests).
void ResetUninstallState();
