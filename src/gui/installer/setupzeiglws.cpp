#include "gui/installer/setupzeiglws.h"

#include <QButtonGroup>
#include <QKeyEvent>

#include "gui/platform/app.h"
#include "gui/shared/routines.h"
#include "ui_setupzeiglwsfrm.h"

DriveTable foundDrives;
uint8_t foundCount = 0;
uint8_t chosenDrive = 0;

namespace {
const ShortText<7> productFolderName("WKIVROD");
}

void FindInstallations() { foundCount = FindDrivesHolding(productFolderName.view(), foundDrives); }

Tsetupzeiglwsfrm::Tsetupzeiglwsfrm(QWidget* owner)
    : LockedForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(new Ui::setupzeiglwsfrm),
      items_(new QButtonGroup(this)) {
  ui_->setupUi(this);
  setFixedSize(size());
  app::SetButtonKind(ui_->button_ok, app::ButtonKind::Close);
  app::CentreOnScreen(this);
  connect(items_, &QButtonGroup::idClicked, this, &Tsetupzeiglwsfrm::RadioGroup1Click);
  // A button of the close kind: it closes the window by itself.
  connect(ui_->button_ok, &QPushButton::clicked, this, [this] { CloseItself(QDialog::Rejected); });
}

Tsetupzeiglwsfrm::~Tsetupzeiglwsfrm() { delete ui_; }

void Tsetupzeiglwsfrm::FormActivate() {
  chosenDrive = 0;
  ui_->Label1->setText(app::FromBytes((productFolderName + " auf verschiedenen Laufwerken gefunden").view()));
  FillDriveGroup(ui_->RadioGroup1, items_, foundDrives, foundCount);
}

void Tsetupzeiglwsfrm::RadioGroup1Click(int index) {
  chosenDrive = uint8_t(index + 1);
  ui_->button_ok->setEnabled(true);
}

// No cancel button: Escape does nothing, the window closes only through its button.
void Tsetupzeiglwsfrm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetDriveChoiceState() {
  foundDrives = {};
  foundCount = 0;
  chosenDrive = 0;
}
