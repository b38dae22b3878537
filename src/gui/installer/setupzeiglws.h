// Installations already present: the drives C..Z whose root holds "WKIVROD", and the chooser the
// setup window shows when more than one drive holds it.
#pragma once
#include <array>
#include <cstdint>

#include <QDialog>

#include "gui/platform/app.h"
#include "gui/shared/routines.h"
#include "platform/shorttext.h"

class QButtonGroup;
namespace Ui { class setupzeiglwsfrm; }

constexpr int maxFoundDrives = maxDriveEntries;
extern DriveTable foundDrives;
extern uint8_t foundCount;
extern uint8_t chosenDrive;

void FindInstallations();

class Tsetupzeiglwsfrm : public app::LockedForm {
  Q_OBJECT
 public:
  explicit Tsetupzeiglwsfrm(QWidget* owner = nullptr);
  ~Tsetupzeiglwsfrm() override;

  Ui::setupzeiglwsfrm& ui() { return *ui_; }

  void FormActivate() override;
  void RadioGroup1Click(int index);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  Ui::setupzeiglwsfrm* ui_;
  QButtonGroup* items_;
};

// The shared variables of this file at their start values (tests).
void ResetDriveChoiceState();
