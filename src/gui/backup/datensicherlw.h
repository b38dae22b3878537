// The check of the backup medium before a restore, the backup drive dialog that proposes drives
// holding the backup folder, and the chooser between several such drives.
#pragma once
#include <QDialog>
#include <array>
#include <cstdint>

#include "gui/platform/app.h"
#include "gui/shared/routines.h"
#include "platform/shorttext.h"
#include "ui_datensicherlwfrm.h"
#include "ui_inputzeiglwsfrm.h"

class QButtonGroup;

extern DriveTable backupDrives;
extern uint8_t backupDriveCount;
extern uint8_t chosenBackupDrive;  // 1-based pick of the chooser, 0 while none

// Probes backupDrive until it is present and ready or the user cancels (closeKey 27).
void CheckBackupMedium();
// Shows the backup drive dialog: closeKey 0 and backupDrive set when confirmed, 27 when cancelled.
void ShowBackupDriveDialog();

class Tdatensicherlwfrm : public app::Form {
  Q_OBJECT

 public:
  explicit Tdatensicherlwfrm(QWidget* owner = nullptr);

  void FormCreate();
  void FormActivate() override;
  void okClick();
  void abbrechenClick();

  Ui::datensicherlwfrm ui;

 protected:
  void reject() override;  // Escape and the window's close count as abbrechen
};

class Tinputzeiglwsfrm : public app::LockedForm {
  Q_OBJECT

 public:
  explicit Tinputzeiglwsfrm(QWidget* owner = nullptr);

  void FormActivate() override;
  void RadioGroup1Click(int index);
  void button_okClick();

  Ui::inputzeiglwsfrm ui;
  QButtonGroup* items;  // no way out but a pick: the window closes only by its button
};

// The shared variables of this file at their start values (tests).
void ResetBackupDriveState();
