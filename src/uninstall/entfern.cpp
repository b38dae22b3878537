#include "uninstall/entfern.h"

#include <QTimer>

#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "uninstall/deinstplan.h"
#include "uninstall/deinstsicher.h"

bool saveData = false;
bool removeData = false;
RemovalOutcome removalOutcome = RemovalOutcome::NotRun;
Tentfernfrm* entfernfrm = nullptr;

namespace {
constexpr uint16_t windowTitleNumber = 2401;
constexpr uint16_t savingLabel = 2440, verifyingLabel = 2441, removingLabel = 2442, percentLabel = 2443;

void Step() { entfernfrm->ProgressStep(false); }

bool ProgramFile(const UninstallItem& it) {
  return (it.kind == ItemKind::Program || it.kind == ItemKind::Document) &&
         (it.verdict == Verdict::Remove || it.verdict == Verdict::Unreadable);
}
}  // namespace

void StartRemovalRun() {
  removalOutcome = RemovalOutcome::NotRun;
  windowTitle = TitleText(windowTitleNumber);
  entfernfrm = new Tentfernfrm(nullptr);
  app::ShowModal(*entfernfrm);
  delete entfernfrm;
  entfernfrm = nullptr;
}

Tentfernfrm::Tentfernfrm(QWidget* owner)
    : LockedForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
  ui.setupUi(this);
  setFixedSize(size());
  Timer1 = new QTimer(this);
  Timer1->setInterval(10);
  connect(Timer1, &QTimer::timeout, this, &Tentfernfrm::Timer1Timer);
  FormCreate();
}

void Tentfernfrm::FormCreate() { app::CentreOnScreen(this); }

void Tentfernfrm::FormActivate() {
  setWindowTitle(app::FromBytes(::windowTitle.view()));
  rtl::IOResult();
  Timer1->start();
}

void Tentfernfrm::Timer1Timer() {
  Timer1->stop();
  RunRemoval();
  CloseItself(QDialog::Rejected);
}

void Tentfernfrm::ProgressStep(bool final) {
  ++steps_;
  int32_t percent = final ? 100 : int32_t(int64_t(steps_) * 100 / total_);
  if (final) WaitMs(1000);
  if (percent > 100) percent = 100;
  if (percent != shownPercent_) {
    shownPercent_ = percent;
    ui.ProgressBar1->setValue(percent);
    ui.Label2->setText(app::FromBytes((NumberText(percent, 4) + LabelText(percentLabel)).view()));
  }
  WaitMs(0);
}

void Tentfernfrm::RunRemoval() {
  BeginBusy();
  runOk = false;
  const int dataFiles = CountItems(ItemKind::Data, Verdict::DataSet) + CountItems(ItemKind::Data, Verdict::Saved);
  total_ = 1;
  for (const UninstallItem& it : uninstallItems)
    total_ += ProgramFile(it) || (it.kind == ItemKind::Folder && it.verdict == Verdict::Remove);
  if (saveData) total_ += 2 * dataFiles;
  if (removeData) total_ += dataFiles;

  if (saveData) {
    ui.Label1->setText(app::FromBytes(LabelText(savingLabel).view()));
    WaitMs(0);
    if (!SaveDataSet(Step)) {
      EndBusy();
      removalOutcome = RemovalOutcome::SaveFailed;
      return;
    }
    ui.Label1->setText(app::FromBytes(LabelText(verifyingLabel).view()));
  }
  // The data set goes only when it lies whole in a verified set, and only once the record that
  // lets a second run finish the job is written.
  const int32_t setNumber = savedSetNumber >= 0 ? savedSetNumber : continuedSetNumber;
  if (removeData && savedSetNumber >= 0 && !WriteUninstallMark(savedSetNumber, saveDrive)) {
    // Asked to go, the data set stays: a failure of the run, not a choice.
    for (UninstallItem& it : uninstallItems)
      if (it.kind == ItemKind::Data && it.verdict == Verdict::Saved) {
        it.verdict = Verdict::Failed;
        it.code = ioCode;
      }
    removeData = false;
  }
  if (setNumber < 0) removeData = false;

  ui.Label1->setText(app::FromBytes(LabelText(removingLabel).view()));
  // The program files first: the product cannot run any more, so nothing changes the data set
  // while it goes.
  for (UninstallItem& it : uninstallItems) {
    if (!ProgramFile(it)) continue;
    CompareWithMedium(it);  // as it is now, not as it was when the window showed it
    if (it.verdict == Verdict::Remove) EraseItem(it);
    ProgressStep(false);
  }
  // The data set, its master file first: once that is gone the setup counts the data set as
  // missing and restores it whole, whatever a run ended here leaves.
  if (removeData && OpenSavedSet(setNumber, saveDrive)) {
    bool allGone = true;
    for (UninstallItem& it : uninstallItems) {
      if (it.kind != ItemKind::Data || it.verdict != Verdict::Saved) continue;
      int code = 0;
      if (rtl::PassesLink(it.name)) {
        it.verdict = Verdict::Link;
      } else if (SetEntryMatches(std::size_t(it.entry), it.name, code)) {
        EraseItem(it);
      } else {
        it.verdict = code == rtl::ioSharingViolation ? Verdict::InUse
                     : code != 0                     ? Verdict::Unreadable
                                                     : Verdict::ChangedSinceSaved;
        it.code = code;
      }
      allGone = allGone && it.verdict == Verdict::Removed;
      ProgressStep(false);
    }
    CloseSavedSet();
    if (allGone) EraseUninstallMark();
  } else if (removeData) {
    // The set cannot be read again: no file of the data set can be matched with its copy.
    for (UninstallItem& it : uninstallItems)
      if (it.kind == ItemKind::Data && it.verdict == Verdict::Saved) it.verdict = Verdict::SetUnreadable;
  }
  // Temporary files of a run ended part way; the record of this one when it has nothing to finish.
  if (!removeData) EraseUninstallMark();
  for (const char* temp : {"\\WKIVROD\\ss.$$$", "\\WKIVROD\\deinst.$$$"}) {
    rtl::File f;
    rtl::Assign(f, temp);
    if (rtl::FileExists(temp) && !rtl::PassesLink(temp)) rtl::Erase(f);
    rtl::IOResult();
  }
  // The folders left empty, the deepest first; the product folder itself holds the list of this
  // run until it is shown, and is looked at afterwards.
  for (UninstallItem& it : uninstallItems) {
    if (it.kind != ItemKind::Folder || it.verdict != Verdict::Remove || it.name == "\\WKIVROD") continue;
    RemoveFolderIfEmpty(it);
    ProgressStep(false);
  }
  EndBusy();
  ProgressStep(true);
  runOk = true;
  removalOutcome = RemovalOutcome::Done;
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetRemovalState() {
  saveData = false;
  removeData = false;
  removalOutcome = RemovalOutcome::NotRun;
  entfernfrm = nullptr;
}
