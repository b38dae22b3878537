/*
 * Makes sure the backup drive can be written before a restore and lets the user pick another
 * drive. CheckBackupMedium probes backupDrive by creating and erasing a file, and on a missing or
 * unready drive offers the drive dialog. That dialog proposes drives holding the backup folder
 * and, when several do, shows the chooser, whose 1-based pick comes back in chosenBackupDrive.
 * Results pass through the shared closeKey and backupDrive.
 */
#include "gui/backup/datensicherlw.h"

#include <QButtonGroup>
#include <exception>

#include "gui/backup/datensicher.h"
#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"
#include "records/shared/productnames.h"

DriveTable backupDrives;
uint8_t backupDriveCount = 0;
uint8_t chosenBackupDrive = 0;

namespace {

constexpr Qt::WindowFlags fixedNoButtons =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;

// The probe: creating and erasing a small file in the drive's current folder.
int ProbeDrive(char letter) {
  int code = 0;
  try {
    rtl::File probe;
    // There is no backslash after the colon, so the file lands in the drive's current folder.
    rtl::Assign(probe, std::string(1, letter) + ":xxx");
    rtl::Rewrite(probe, 128);
    // The result of Rewrite is the probe's result; close and erase are tried only after success,
    // and their results are cleared.
    code = rtl::IOResult();
    if (code == 0) {
      rtl::Close(probe);
      rtl::Erase(probe);
    }
    rtl::IOResult();
  } catch (const std::exception&) {
    // An exception shows a message and returns the code held at that moment.
    app::ShowMessage(QStringLiteral("Diskettenproblem"));
  } catch (...) {
    app::ShowMessage(QStringLiteral("Diskettenproblem"));
  }
  return code;
}

}  // namespace

void CheckBackupMedium() {
  // Clears a cancel left by earlier boxes, so only this check's own cancel ends it with 27.
  closeKey = 0;
  for (;;) {
    int code = ProbeDrive(backupDrive);
    // Only a missing path or a drive that is not ready asks again; any other result, success or
    // not, ends the check.
    if (code != rtl::ioPathNotFound && code != rtl::ioDriveNotReady) return;
    infoInsert = ShortText<50>(backupDrive);
    ShowInfoText(9403, 0, true);
    if (closeKey == 27) return;
    AskQuestion(9910, 0, false, true);
    if (closeKey == 27) return;
    // A "no" probes the same drive again.
    if (!answerYes) continue;
    ShowBackupDriveDialog();
    if (closeKey == 27) return;
    driveNumber = uint8_t(uint8_t(backupDrive) - 64);
  }
}

void ShowBackupDriveDialog() {
  Tdatensicherlwfrm dialog(nullptr);
  app::ShowModal(dialog);
}

// ---- the backup drive dialog -------------------------------------------------------------

Tdatensicherlwfrm::Tdatensicherlwfrm(QWidget* owner) : Form(owner, fixedNoButtons) {
  ui.setupUi(this);
  setFixedSize(size());
  app::SetButtonKind(ui.ok, app::ButtonKind::Ok);
  app::SetButtonKind(ui.abbrechen, app::ButtonKind::Cancel);
  connect(ui.ok, &QPushButton::clicked, this, &Tdatensicherlwfrm::okClick);
  connect(ui.abbrechen, &QPushButton::clicked, this, &Tdatensicherlwfrm::abbrechenClick);
  app::SetUpperCaseInput(ui.Edit1);
  app::CentreOnScreen(this);
  FormCreate();
}

void Tdatensicherlwfrm::FormCreate() {
  ui.Label1->setText(app::FromBytes(LabelText(9907).view()));
  ui.Edit1->clear();
  ui.abbrechen->setText(app::FromBytes(("&" + LabelText(9603)).view()));
  // Starts as a cancel: closeKey becomes 0 only through okClick, so any other way out leaves 27.
  closeKey = 27;
}

void Tdatensicherlwfrm::FormActivate() {
  std::string dir = rtl::GetDir();
  // backupDrive takes the drive of the current folder as soon as the dialog shows, even if the
  // dialog is then cancelled.
  if (!dir.empty()) backupDrive = dir[0];

  // The backup folder's name without its first character; backupDrives is filled from index 1.
  backupDriveCount = FindDrivesHolding(ShortText<20>(backupFolder).view().substr(1), backupDrives);

  if (backupDriveCount == 1) {
    ui.Edit1->setText(app::FromBytes(backupDrives[1].view()));
  } else if (backupDriveCount > 1) {
    ui.Edit1->clear();
    auto* chooser = new Tinputzeiglwsfrm(this);
    app::ShowModal(*chooser);
    delete chooser;
    // A pick outside 1..backupDriveCount leaves the field empty.
    if (chosenBackupDrive >= 1 && chosenBackupDrive <= backupDriveCount)
      ui.Edit1->setText(app::FromBytes(backupDrives[chosenBackupDrive].view()));
  }
  ui.Edit1->setFocus();
}

void Tdatensicherlwfrm::okClick() {
  ShortText<255> text = ShortText<255>::fromUtf8(ui.Edit1->text().toStdString());
  // Only a first character from A to Z is taken; otherwise FirstCharAllowed shows text 9406 and
  // the field gets the focus back.
  if (FirstCharAllowed(text, CharRange('A', 'Z'), 0, 9406)) {
    backupDrive = text[0];
    closeKey = 0;
    done(QDialog::Accepted);
  } else {
    ui.Edit1->setFocus();
  }
}

// A box shown over the dialog (E 9406) leaves its own closeKey; leaving by abbrechen is a cancel
// whatever came before.
void Tdatensicherlwfrm::abbrechenClick() {
  closeKey = 27;
  done(QDialog::Rejected);
}

void Tdatensicherlwfrm::reject() { abbrechenClick(); }

// ---- the chooser between drives -----------------------------------------------------------

Tinputzeiglwsfrm::Tinputzeiglwsfrm(QWidget* owner)
    : LockedForm(owner, fixedNoButtons) {
  ui.setupUi(this);
  setFixedSize(size());
  items = new QButtonGroup(this);
  connect(items, &QButtonGroup::idClicked, this, &Tinputzeiglwsfrm::RadioGroup1Click);
  connect(ui.button_ok, &QPushButton::clicked, this, &Tinputzeiglwsfrm::button_okClick);
  app::SetButtonKind(ui.button_ok, app::ButtonKind::Close);
  app::CentreOnScreen(this);
}

void Tinputzeiglwsfrm::FormActivate() {
  // chosenBackupDrive is cleared so that a pick from an earlier showing does not carry over.
  setResult(0);
  chosenBackupDrive = 0;
  ui.Label1->setText(app::FromBytes(ShortText<20>(backupFolder).view().substr(1)) +
                     QStringLiteral(" auf verschiedenen Laufwerken gefunden"));
  FillDriveGroup(ui.RadioGroup1, items, backupDrives, backupDriveCount);
}

void Tinputzeiglwsfrm::RadioGroup1Click(int index) {
  // Button ids start at 0, while picks start at 1.
  chosenBackupDrive = uint8_t(index + 1);
  ui.button_ok->setEnabled(true);
}

void Tinputzeiglwsfrm::button_okClick() { CloseItself(QDialog::Accepted); }

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetBackupDriveState() {
  backupDrives = {};
  backupDriveCount = 0;
  chosenBackupDrive = 0;
}
