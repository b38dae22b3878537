/*
 * Lists the sets on the backup drive and lets the user pick one to open. FindBackupSets collects
 * the data files of the backup folder, sorted by file time. ChooseBackupSet checks the medium,
 * asks for another drive while none is found, fills the report list and opens the set picked.
 */
#include "backup/setchooser.h"

#include <array>

#include "backup/backupset.h"
#include "backup/datensicher.h"
#include "backup/datensicherlw.h"
#include "platform/drives.h"
#include "reports/reportlist.h"
#include "shared/catalog.h"
#include "shared/dialogs.h"
#include "shared/environment.h"
#include "shared/routines.h"

std::vector<bset::SetListEntry> FindBackupSets(char driveLetter) {
  std::vector<bset::SetListEntry> list;
  rtl::SearchRec rec;
  int r = rtl::FindFirst(BackupFolderOf(driveLetter) + "*.*", rtl::faAnyFile, rec);
  while (r == 0) {
    bset::NameInfo info = bset::ClassifyName(rec.name);
    // Raised for any name whose tenth character is S, whatever its kind.
    if (info.tenthS) ReportProgramError(201);
    if (info.kind == bset::NameKind::DataFile) {
      bset::SetListEntry e;
      e.number = info.number;
      e.time = rec.time;
      e.timeText = ShortText<20>::bytes(rtl::DateTimeText(rec.time));
      bset::InsertSet(list, e);
    }
    r = rtl::FindNext(rec);
  }
  rtl::FindClose(rec);
  return list;
}

void ChooseBackupSet() {
  openReportList(50, ColumnStops{}, "Vorhandene Sicherungen");

  // Every way out after openReportList goes through this, so a cancel always closes the report
  // list.
  auto cancelled = [] {
    closeReportList();
    closeKey = 27;
  };

  CheckBackupMedium();
  if (closeKey == 27) return cancelled();

  std::vector<bset::SetListEntry> sets;
  for (;;) {
    sets = FindBackupSets(backupDrive);
    if (!sets.empty()) break;
    infoInsert = ShortText<50>(backupDrive);
    ShowInfoText(9910, 0, true);
    if (closeKey == 27) return cancelled();
    AskQuestion(9910, 0, false, true);
    if (closeKey == 27) return cancelled();
    // A "no" searches the same drive again.
    if (!answerYes) continue;
    ShowBackupDriveDialog();
    if (closeKey == 27) return cancelled();
    // The drive letter as a number: 'C' (67) − 64 = 3.
    driveNumber = uint8_t(uint8_t(backupDrive) - 64);
  }

  const ShortText<164> dateLabel = LabelText(9802) + ":";
  std::array<uint8_t, ReportLineRecord::size> record;
  for (const bset::SetListEntry& s : sets) {
    newReportLine();
    putReportText(1, NumberText(s.number, 5));
    putReportText(10, dateLabel);
    putReportText(16, s.timeText);
    reportLine.key = s.number;
    reportLine.store(record.data());
    rtl::Write(reportFile, record.data());
    CheckIo(201);
  }
  // Sets run oldest first, so the newest is the default and, when there is only one set, the
  // choice.
  setNumber = sets.back().number;

  if (sets.size() > 1) {
    ReportListEntry& list = currentReportList();
    // Preselects the last line, which is the newest set; the user's pick comes back as that line's
    // key.
    list.selectedRow = list.lineCount;
    showReportList(0, true, false, false, false);
    if (closeKey == 27) return cancelled();
    setNumber = reportLine.key;
  }
  closeReportList();

  if (!OpenBackupSet(setNumber, backupDrive)) closeKey = 27;
}
