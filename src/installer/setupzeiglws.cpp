/*
 * Looks for the product folder on drives C to Z and lets the user pick one drive where it was
 * found. FindInstallations fills the shared foundDrives table from slot 1 and sets foundCount. On
 * its first showing the dialog makes one radio button per entry, and a click stores the chosen
 * slot in chosenDrive. Only its button closes the window, unless the end of the run is requested.
 */
#include "installer/setupzeiglws.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QRadioButton>

#include "platform/app.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"
#include "shared/routines.h"
#include "ui_setupzeiglwsfrm.h"

std::array<ShortText<1>, maxFoundDrives + 1> foundDrives;
uint8_t foundCount = 0;
uint8_t chosenDrive = 0;

namespace {
const ShortText<7> productFolderName("WKIVROD");
}

void FindInstallations() {
  foundCount = 0;
  // The match ignores case by upper-casing the found name. Drives D and F found give foundCount 2,
  // foundDrives[1] "D" and foundDrives[2] "F"; slot 0 is never written.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // No box for a drive that is not ready, here or later in the run.
    win::SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
    rtl::SearchRec rec;
    std::string pattern = std::string(1, letter) + ":\\WKIVROD";
    int found = rtl::FindFirst(pattern, rtl::faDirectory, rec);
    // A case-sensitive host folder can hold both "WKIVROD" and "wkivrod": the table never takes
    // more than its ten entries.
    while (found == 0 && foundCount < maxFoundDrives) {
      if (cp1252::upper(rec.name) == productFolderName.view()) {
        ++foundCount;
        foundDrives[foundCount] = ShortText<1>(letter);
      }
      found = rtl::FindNext(rec);
    }
    rtl::FindClose(rec);
    if (foundCount >= maxFoundDrives) break;
  }
  rtl::IOResult();
}

Tsetupzeiglwsfrm::Tsetupzeiglwsfrm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(new Ui::setupzeiglwsfrm),
      items_(new QButtonGroup(this)) {
  ui_->setupUi(this);
  setFixedSize(size());
  app::SetButtonKind(ui_->button_ok, app::ButtonKind::Close);
  app::CentreOnScreen(this);
  connect(items_, &QButtonGroup::idClicked, this, &Tsetupzeiglwsfrm::RadioGroup1Click);
  // A button of the close kind: it closes the window by itself.
  connect(ui_->button_ok, &QPushButton::clicked, this, [this] {
    closing_ = true;
    done(QDialog::Rejected);
  });
}

Tsetupzeiglwsfrm::~Tsetupzeiglwsfrm() { delete ui_; }

void Tsetupzeiglwsfrm::FormActivate() {
  // 0 means no drive chosen yet.
  chosenDrive = 0;
  ui_->Label1->setText(app::FromBytes((productFolderName + " auf verschiedenen Laufwerken gefunden").view()));
  // Three drives give a group 92 pixels high; the third button spans 60 to 80.
  ui_->RadioGroup1->resize(ui_->RadioGroup1->width(), foundCount * 20 + 32);
  for (int i = 1; i <= foundCount; ++i) {
    auto* item = new QRadioButton(app::FromBytes((foundDrives[i] + Blanks(3)).view()), ui_->RadioGroup1);
    item->setObjectName(QStringLiteral("RadioGroup1Item%1").arg(i - 1));
    item->setGeometry(8, 20 + (i - 1) * 20, ui_->RadioGroup1->width() - 16, 20);
    item->show();
    // Ids start at 0 and RadioGroup1Click adds 1 back, so the second button chooses
    // foundDrives[2].
    items_->addButton(item, i - 1);
  }
}

void Tsetupzeiglwsfrm::RadioGroup1Click(int index) {
  chosenDrive = uint8_t(index + 1);
  ui_->button_ok->setEnabled(true);
}

void Tsetupzeiglwsfrm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Only the first showing fills the group, so a second showing adds no duplicate buttons.
  if (!activated_) {
    activated_ = true;
    FormActivate();
  }
}

// No close box, no cancel button: the window closes only through its button.
void Tsetupzeiglwsfrm::closeEvent(QCloseEvent* e) {
  if (closing_ || app::EndRequested()) e->accept();
  else e->ignore();
}

void Tsetupzeiglwsfrm::keyPressEvent(QKeyEvent* e) {
  // Escape is swallowed before QDialog can turn it into reject().
  if (e->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(e);
}

void Tsetupzeiglwsfrm::reject() {
  if (closing_ || app::EndRequested()) QDialog::reject();
}
