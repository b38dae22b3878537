#include "gui/installer/setupfrm.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <string>

#include "gui/backup/datensicher.h"
#include "gui/installer/extract.h"
#include "gui/installer/settings.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/installer/umsetzrout.h"
#include "gui/platform/app.h"
#include "gui/reports/programend.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/masterrecord.h"
#include "records/shared/productnames.h"
// uic names setupUi's parameter after the form, which hides the window's shared variable setupfrm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_setupfrm.h"
#pragma GCC diagnostic pop

static void initSetupResources() { Q_INIT_RESOURCE(setup); }

ShortText<255> sourceDir;
win::HANDLE instanceMutex = nullptr;
Tsetupfrm* setupfrm = nullptr;

namespace {

struct GuardRow {
  const char* mutexName;
  const char* message;
};
constexpr GuardRow guardTable[] = {
    {"KIVRO.EXE", "KIVRO läuft bereits!"},
    {"BELMOX.EXE", "BELMOX läuft bereits!"},
    {"ZORP.EXE", "ZORP läuft bereits!"},
};

constexpr uint16_t restoreTitleNumber = 2300;
constexpr char initialBackupDrive = 'C';
constexpr uint16_t installedInfoNumber = 32;

}  // namespace

void RunInstanceGuard() {
  for (const GuardRow& row : guardTable) {
    instanceMutex = win::CreateMutexA(nullptr, true, row.mutexName);
    if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
      app::ShowMessage(QString::fromUtf8(row.message));
      win::ExitProcess(0);
    }
  }
}

void FinishSetupUnit() {
  if (instanceMutex) win::CloseHandle(instanceMutex);
  instanceMutex = nullptr;
}

bool PlacesRefused(const char* program) {
  for (const std::string& problem : {rtl::DriveTableProblem(), win::MutexFolderProblem()}) {
    if (problem.empty()) continue;
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    return true;
  }
  return false;
}

void StartSetup() {
  // The guard's box is captioned with the platform's default title: the title is set only after.
  RunInstanceGuard();
  app::SetTitle(QString::fromUtf8(applicationTitle));
  setupfrm = new Tsetupfrm;
  app::SetMainWindow(setupfrm);
  setupfrm->show();
}

void EndSetup() {
  delete setupfrm;
  setupfrm = nullptr;
  FinishSetupUnit();
}

Tsetupfrm::Tsetupfrm(QWidget* parent) : QWidget(parent), ui_(new Ui::setupfrm) {
  initSetupResources();
  ui_->setupUi(this);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
  setFixedSize(size());
  app::SetButtonKind(ui_->k_ok, app::ButtonKind::Ok);
  app::SetButtonKind(ui_->k_esc, app::ButtonKind::Cancel);
  setWindowTitle(QStringLiteral("Installationsprogramm für KIVRO ") + QString::fromUtf8(setupsettings::productLongTitle));
  ui_->Label1->setText(QString::fromUtf8(setupsettings::assistantName) + QStringLiteral(", Ihre Setup-Assistentin"));
  ui_->Label3a->setText(QString::fromUtf8(setupsettings::productLongTitle) +
                        QStringLiteral(" KIVRO steht allen Mitgliedern Ihres Vereines zur Verfügung. Es ist in "
                                       "seinen Eingaben begrenzt, da es nicht für den Echteinsatz gedacht ist."));
  QPixmap picture(QString::fromUtf8(setupsettings::assistantPicture));
  if (!picture.isNull())
    ui_->Image1->setPixmap(picture.scaled(ui_->Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  app::SetUpperCaseInput(ui_->Edit1);
  progressLabel = ui_->Label5;
  app::PrepareWindow(this);
  app::CentreOnScreen(this);

  connect(ui_->k_ok, &QPushButton::clicked, this, &Tsetupfrm::k_okClick);
  connect(ui_->k_esc, &QPushButton::clicked, this, &Tsetupfrm::k_escClick);
}

Tsetupfrm::~Tsetupfrm() {
  if (progressLabel == ui_->Label5) progressLabel = nullptr;
  delete ui_;
}

void Tsetupfrm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Raised once: returning from the windows this one opens does not activate it again.
  if (!activated_) {
    activated_ = true;
    QTimer::singleShot(0, this, &Tsetupfrm::FormActivate);
  }
}

void Tsetupfrm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    if (ui_->k_esc->isEnabled()) ui_->k_esc->click();
    return;
  }
  QWidget::keyPressEvent(e);
}

void Tsetupfrm::FormActivate() {
  // A drive root ends in a backslash already and gets a second one; paths built on it still resolve.
  sourceDir = ShortText<255>::bytes(rtl::GetDir()) + "\\";
  FindInstallations();
  if (foundCount == 1) {
    ui_->Edit1->setText(app::FromBytes(foundDrives[1].view()));
  } else if (foundCount > 1) {
    ui_->Edit1->clear();
    {
      Tsetupzeiglwsfrm chooser(this);
      app::ShowModal(chooser);
    }
    // The chooser cannot close without a pick; should it ever, the field stays empty.
    if (chosenDrive >= 1 && chosenDrive <= foundCount)
      ui_->Edit1->setText(app::FromBytes(foundDrives[chosenDrive].view()));
  }
  ui_->Edit1->setFocus();
  ui_->Label3->setVisible(true);
  ui_->Label3a->setVisible(true);
}

void Tsetupfrm::refuseDrive() {
  runOk = false;
  app::ShowMessage(QStringLiteral("Ungültige Laufwerkbezeichnung"));
  ui_->Edit1->clear();
  ui_->Edit1->setFocus();
}

// The target drive: a letter C to Z whose root becomes the current directory and which has room
// for the installation. A refusal says why and leaves runOk false.
bool Tsetupfrm::UseTargetDrive(const ShortText<1>& drive) {
  if (drive < "C" || drive > "Z") {
    refuseDrive();
    return false;
  }
  rtl::ChDir((drive + ":\\").view());
  if (rtl::IOResult() != 0) {
    refuseDrive();
    return false;
  }
  if (rtl::DiskFree(0) / 1000000 < minimumFreeMegabytes) {
    runOk = false;
    app::ShowMessageBytes((ShortText<255>("Auf dem Laufwerk ist nicht genügend Speicherplatz frei. ") + productName +
                           " benötigt mind. " + NumberText(int32_t(minimumFreeMegabytes), 0) + " MB")
                              .view());
    return false;
  }
  return true;
}

// Everything on the current drive: the folders, the package, the data set, its version. Leaves
// runOk saying whether the installation succeeded.
void Tsetupfrm::InstallOnCurrentDrive(const ShortText<1>& drive) {
  ui_->k_esc->setEnabled(false);
  ui_->k_ok->setEnabled(false);
  for (const char* folder : productFolders) {
    rtl::MkDir(folder);
    rtl::IOResult();
  }

  ExtractPackage();
  // A failed extraction ends the run: from here on every window closes as it opens.
  if (!runOk) close();
  ui_->Label5->setText(app::FromBytes(("Sie finden die Programme im Ordner \\WKIVROD auf Laufwerk " + drive).view()));

  {
    rtl::File probe;
    rtl::Assign(probe, masterFilePath);
    rtl::Reset(probe, masterRecordSize);
    ioCode = rtl::IOResult();
    rtl::Close(probe);
    rtl::IOResult();
  }
  // Only a master file that is not there means there is no data set. One that is there but
  // cannot be opened just now (a device error, another program holding it) must not be
  // overwritten by the initial set: the open below then stops the run at site 1.
  if (ioCode == rtl::ioFileNotFound || ioCode == rtl::ioPathNotFound) {
    restoreBySetup = true;
    StartRestoreRun(restoreTitleNumber, initialBackupDrive);
    if (!runOk) return;
  }

  {
    rtl::File master;
    rtl::Assign(master, masterFilePath);
    rtl::Reset(master, masterRecordSize);
    CheckIo(1);
    rtl::Read(master, masterRecord.data());
    rtl::Close(master);
    rtl::IOResult();
  }
  runOk = true;

  if (!DataVersionIsCurrent()) {
    Tumsetzroutfrm conversion(this);
    app::ShowModal(conversion);
  }
}

void Tsetupfrm::k_okClick() {
  const ShortText<1> drive = ShortText<1>::fromUtf8(ui_->Edit1->text().toStdString());
  if (UseTargetDrive(drive)) InstallOnCurrentDrive(drive);

  if (runOk) ShowInfoText(installedInfoNumber, 0, false);
  else app::ShowMessage(QStringLiteral("Installation abgebrochen"));
  endProgram(ShortText<80>::fromUtf8(windowTitle().toStdString()), false);
}

void Tsetupfrm::k_escClick() { close(); }

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetSetupState() {
  sourceDir.clear();
  FinishSetupUnit();
}
