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

}  // namespace

void ResetProcessState() {
  ResetPlatform();
  ResetEnvironmentState();
  ResetCatalogState();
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
  modal::Reset();
  (void)rtl::IOResult();
}

}  // namespace support
