/*
 * Brings the hidden state of each layer back to its start between tests. The platform layer goes
 * first through ResetPlatform, then each layer's own reset routine runs, and the modal driver's
 * queue and records are cleared last.
 */
#include "support/process_state.h"

#include "gui/backup/datensicher.h"
#include "gui/backup/datensicherlw.h"
#include "gui/installer/extract.h"
#include "gui/installer/setupfrm.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/platform/app.h"
#include "gui/reports/btab.h"
#include "gui/reports/programend.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/signals.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "platform/win.h"
#include "records/backup/backupset.h"
#include "records/shared/catalog.h"
#include "records/shared/masterrecord.h"
#include "support/modal_driver.h"
#include "uninstall/deinst.h"
#include "uninstall/deinstplan.h"
#include "uninstall/deinstsicher.h"
#include "uninstall/entfern.h"

namespace support {
namespace {

// The layers' own state, through the routines they offer for it.
void ResetPlatform() {
  // Restoring the real table drops any wrappers installed over it, such as those of a kill point.
  // Faults, call counts and the site function are then cleared, so the next test counts from zero
  // with nothing armed.
  rtl::sys::table = rtl::sys::RealTable();
  rtl::sys::ClearFaults();
  rtl::sys::ResetCounts();
  rtl::sys::SetSiteFn(nullptr);
  // The file mode goes back to ReadWrite, the value a test is assumed to start with.
  rtl::fileMode = rtl::OpenMode::ReadWrite;
  rtl::ResetDriveState();
  win::ResetState();
  app::ResetState();
}

}  // namespace

void ResetProcessState() {
  // Platform first: any calls the later resets make then go through the real table with no faults
  // armed.
  ResetPlatform();
  ResetEnvironmentState();
  ResetCatalogState();
  ResetCatalogTextsState();
  ResetDialogState();
  ResetMasterRecordState();
  ResetViewerState();
  ResetBackupSetState();
  ResetRestoreState();
  ResetBackupDriveState();
  ResetSetupState();
  ResetExtractState();
  ResetDriveChoiceState();
  ResetReportListState();
  ResetTableViewerState();
  ResetProgramEndState();
  ResetUninstallPlanState();
  ResetUninstallBackupState();
  ResetRemovalState();
  ResetUninstallState();
  ResetSpeakerPorts();
  // The modal driver's timer keeps running; only its queued actions and its records of seen
  // windows are cleared.
  modal::Reset();
  (void)rtl::IOResult();
}

}  // namespace support
