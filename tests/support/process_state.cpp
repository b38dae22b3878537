#include "support/process_state.h"

#include "backup/backupset.h"
#include "backup/datensicher.h"
#include "backup/datensicherlw.h"
#include "installer/extract.h"
#include "installer/setupfrm.h"
#include "installer/setupzeiglws.h"
#include "platform/app.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "platform/win.h"
#include "reports/btab.h"
#include "reports/programend.h"
#include "reports/reportlist.h"
#include "shared/catalog.h"
#include "shared/dialogs.h"
#include "shared/environment.h"
#include "shared/masterrecord.h"
#include "shared/signals.h"
#include "shared/viewerstate.h"
#include "support/modal_driver.h"
#include "uninstall/deinst.h"
#include "uninstall/deinstplan.h"
#include "uninstall/deinstsicher.h"
#include "uninstall/entfern.h"

namespace support {
namespace {

void CloseIfOpen(rtl::File& f) {
  if (f.isOpen()) rtl::Close(f);
}

// The layers' own state, through the routines they offer for it.
void ResetPlatform() {
  rtl::sys::table = rtl::sys::RealTable();
  rtl::sys::ClearFaults();
  rtl::sys::ResetCounts();
  rtl::sys::SetSiteFn(nullptr);
  rtl::fileMode = rtl::OpenMode::ReadWrite;
  rtl::ResetDriveState();
  win::ResetState();
  app::ResetState();
}

// The shared variables, at the values of their definitions.
void ResetShared() {
  ioCode = 0;
  runOk = false;
  programDrive.clear();
  fatalExitProc = NoOp;
  restoreBySetup = false;

  UnloadTextCatalog();
  reportTextFaults = false;
  errorInsert.clear();
  questionInsert.clear();
  helpInsert.clear();
  infoInsert.clear();
  labelInsert.clear();

  helpTopic = 0;
  closeKey = 0;
  answerYes = false;
  masterRecord = {};
  ResetSpeakerPorts();

  keepTilde = false;
  dbHook = mailHook = lineHook = printHook = NoOp;
  dbForCorrespondence = true;
  lineHookOn = false;
  lineChosen = false;
  reportListCount = 0;
  extraButtonOn = false;
  extraButtonCaption.clear();
  currentMonth = 0;
  currentYear = 0;
}

void ResetBackup() {
  for (rtl::File* f : {&counterFile, &setFile, &directoryFile, &dataFile}) CloseIfOpen(*f);
  backupCounters = CounterRecord{};
  setDirectory = SetDirectory{};
  setName.clear();
  recordBuffer.fill(0);
  blockBuffer.fill(0);
  setRecordCounts.fill(0);
  setExpandedSize = 0;

  backupDrive = 'C';
  driveNumber = 3;
  progressCount = 0;
  progressDivisor = 1;
  percentDone = 0;
  setNumber = 0;

  backupDrives = {};
  backupDriveCount = 0;
  chosenBackupDrive = 0;
}

void ResetInstaller() {
  sourceDir.clear();
  if (instanceMutex) win::CloseHandle(instanceMutex);
  instanceMutex = nullptr;
  progressLabel = nullptr;
  extractStep = 0;
  extractPauses = true;
  foundDrives = {};
  foundCount = 0;
  chosenDrive = 0;
}

void ResetReports() {
  CloseIfOpen(reportFile);
  reportLists.clear();
  reportLine = ReportLineRecord{};
  listSelectable = false;
  printEnabled = false;
  gridLines = false;
  dbButtonOn = false;
  windowTitle.clear();
  visibleRows = 0;
  wideScreen = false;
  wideScreenOnce = true;
}

void ResetUninstall() {
  packedEntries.clear();
  packedCatalog.clear();
  uninstallItems.clear();
  dataSetPresent = false;
  continuedSetNumber = -1;
  savedSetNumber = -1;
  saveData = false;
  removeData = false;
  removalOutcome = RemovalOutcome::NotRun;
  uninstallDrive.clear();
  deinstfrm = nullptr;
  entfernfrm = nullptr;
}

}  // namespace

void ResetProcessState() {
  ResetPlatform();
  ResetShared();
  ResetBackup();
  ResetInstaller();
  ResetReports();
  ResetUninstall();
  modal::Reset();
  (void)rtl::IOResult();
}

}  // namespace support
