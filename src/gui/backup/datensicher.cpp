#include "gui/backup/datensicher.h"

#include <QTimer>

#include "gui/backup/setchooser.h"
#include "gui/platform/app.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/files.h"
#include "platform/win.h"

char backupDrive = 'C';
uint8_t driveNumber = 3;
int32_t progressCount = 0;
uint32_t progressDivisor = 1;
int32_t percentDone = 0;
int32_t setNumber = 0;
Tdatensicherfrm* datensicherfrm = nullptr;

// The pending messages are handled at least this often while records are written, and whenever
// the percentage changes; a pass for every record would cost more than the record itself.
static constexpr uint32_t pumpIntervalMs = 15;
// Records between two readings of the clock while the percentage stays.
static constexpr uint32_t clockStride = 256;

void StartRestoreRun(uint16_t titleNumber, char driveLetter) {
  // A window that never runs (the end of the run requested) must not leave an earlier success.
  runOk = false;
  windowTitle = TitleText(titleNumber);
  backupDrive = driveLetter;
  datensicherfrm = new Tdatensicherfrm(nullptr);
  app::ShowModal(*datensicherfrm);
  delete datensicherfrm;
  datensicherfrm = nullptr;
}

Tdatensicherfrm::Tdatensicherfrm(QWidget* owner)
    : LockedForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  ui.setupUi(this);
  setFixedSize(size());
  Timer1 = new QTimer(this);
  Timer1->setInterval(10);
  connect(Timer1, &QTimer::timeout, this, &Tdatensicherfrm::Timer1Timer);
  FormCreate();
}

void Tdatensicherfrm::FormCreate() { app::CentreOnScreen(this); }

void Tdatensicherfrm::FormActivate() {
  setWindowTitle(app::FromBytes(::windowTitle.view()));
  rtl::IOResult();
  Timer1->start();
}

void Tdatensicherfrm::Timer1Timer() {
  Timer1->stop();
  ui.Label1->setText(app::FromBytes(LabelText(9601).view()));
  RunRestore();
  CloseItself(QDialog::Rejected);
}

void Tdatensicherfrm::ProgressStep(bool final) {
  ++progressCount;
  if (final) {
    percentDone = 100;
    WaitMs(1000);
  } else {
    percentDone = int32_t(int64_t(progressCount) / int64_t(progressDivisor ? progressDivisor : 1));
  }
  if (percentDone > 100) percentDone = 100;
  if (percentDone != shownPercent_) {
    shownPercent_ = percentDone;
    ui.ProgressBar1->setValue(percentDone);
    ui.Label2->setText(app::FromBytes((NumberText(percentDone, 4) + " % eingelesen").view()));
  } else if (!final) {
    // Between the percentages the clock is read only every few hundred records: reading it for
    // every record cost more than writing the record.
    if (++sinceClock_ < clockStride) return;
    sinceClock_ = 0;
    if (win::GetTickCount() - lastPump_ < pumpIntervalMs) return;
  }
  sinceClock_ = 0;
  lastPump_ = win::GetTickCount();
  WaitMs(0);
}

namespace {
enum class Outcome { Success, Cancelled, Failed };

void StepRecord() { datensicherfrm->ProgressStep(false); }
}  // namespace

void Tdatensicherfrm::RunRestore() {
  rtl::fileMode = rtl::OpenMode::ReadOnly;
  progressDivisor = 0;
  progressCount = 0;
  shownPercent_ = -1;
  sinceClock_ = 0;
  lastPump_ = win::GetTickCount();
  runOk = false;
  driveNumber = uint8_t(uint8_t(backupDrive) - 64);
  rtl::IOResult();

  auto run = [&]() -> Outcome {
    // The counter file only has to be readable; a missing one is made anew with zero slots.
    if (!ReadCounterFile()) {
      if (!restoreBySetup) {
        infoInsert = ShortText<50>(backupDrive);
        ShowInfoText(9407, 0, true);
        if (closeKey == 27) return Outcome::Cancelled;
      }
      CreateCounterFile();
    }

    ChooseBackupSet();
    if (closeKey == 27) return Outcome::Cancelled;

    BeginBusy();
    progressDivisor = setDirectory.progressDivisor();
    // The whole set or none of it: written under temporary names, put in place only when all is
    // written, the master file last (RestoreSet says how).
    RestoreResult r = RestoreSet(StepRecord);
    ioCode = r.code;
    if (r.fault != RestoreFault::None) return Outcome::Failed;
    rtl::Close(setFile);
    rtl::IOResult();
    runOk = true;
    return Outcome::Success;
  };

  Outcome outcome = run();
  EndBusy();
  switch (outcome) {
    case Outcome::Success:
      ProgressStep(true);
      infoInsert = NumberText(setNumber, 0) + " von Laufwerk " + backupDrive;
      ShowInfoText(9415, 0, false);
      break;
    case Outcome::Cancelled:
      ShowInfoText(9408, 0, false);
      break;
    case Outcome::Failed:
      ShowInfoText(9409, 942, false);
      if (dataFile.isOpen()) rtl::Close(dataFile);
      rtl::IOResult();
      // Nothing of the failed restore stays: no file written, none half in place.
      DropUnfinishedRestore();
      {
        rtl::File master;
        rtl::Assign(master, (dataFolder + masterFileName).view());
        rtl::Erase(master);
        rtl::IOResult();
      }
      break;
  }
  // The set's data file stays open only while it is read.
  if (setFile.isOpen()) rtl::Close(setFile);
  rtl::IOResult();
  rtl::fileMode = rtl::OpenMode::ReadWrite;
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetRestoreState() {
  backupDrive = 'C';
  driveNumber = 3;
  progressCount = 0;
  progressDivisor = 1;
  percentDone = 0;
  setNumber = 0;
}
