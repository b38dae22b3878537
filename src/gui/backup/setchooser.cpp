/*
 * Lists the backup sets on the backup drive in a report list and opens the one that is picked.
 * ChooseBackupSet searches until sets are found, asking about another drive each time none are. It
 * then writes one report line per set and proposes the last. Every cancel closes the report list
 * and leaves closeKey at 27.
 */
#include "gui/backup/setchooser.h"

#include <array>

#include "gui/backup/datensicher.h"
#include "gui/backup/datensicherlw.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/drives.h"
#include "records/backup/backupset.h"

std::vector<bset::SetListEntry> FindBackupSets(char driveLetter) {
  return ListBackupSets(driveLetter, [](const std::string&) { ReportProgramError(201); });
}

void ChooseBackupSet() {
  openReportList(50, ColumnStops{}, "Vorhandene Sicherungen");

  auto cancelled = [] {
    closeReportList();
    closeKey = 27;
  };

  CheckBackupMedium();
  if (closeKey == 27) return cancelled();

  std::vector<bset::SetListEntry> sets;
  // The search repeats until sets turn up or a prompt is cancelled; answering no searches the same
  // drive again.
  for (;;) {
    sets = FindBackupSets(backupDrive);
    if (!sets.empty()) break;
    infoInsert = ShortText<50>(backupDrive);
    ShowInfoText(9910, 0, true);
    if (closeKey == 27) return cancelled();
    AskQuestion(9910, 0, false, true);
    if (closeKey == 27) return cancelled();
    if (!answerYes) continue;
    ShowBackupDriveDialog();
    if (closeKey == 27) return cancelled();
    // The drive letter as a number counted from A: 'C' (67) gives 3.
    driveNumber = uint8_t(uint8_t(backupDrive) - 64);
  }

  const ShortText<164> dateLabel = LabelText(9802) + ":";
  std::array<uint8_t, ReportLineRecord::size> record;
  std::vector<ShortText<164>> lines;  // the text of each line, to know the pick by
  for (const bset::SetListEntry& s : sets) {
    newReportLine();
    putReportText(1, NumberText(s.number, 5));
    putReportText(10, dateLabel);
    putReportText(16, s.timeText);
    // Sets of one number held in two spellings (HRZ00003 beside hrz00003) are told apart by name.
    if (s.nameShown) putReportText(37, ShortText<164>::bytes(s.dataName.substr(0, bset::shownNameLength)));
    reportLine.key = s.number;
    reportLine.store(record.data());
    rtl::Write(reportFile, record.data());
    CheckIo(201);
    lines.push_back(reportLine.text);
  }
  // The last set is taken outright when it is the only one; otherwise it is the row already
  // selected.
  std::size_t chosen = sets.size() - 1;
  setNumber = sets[chosen].number;

  if (sets.size() > 1) {
    ReportListEntry& list = currentReportList();
    list.selectedRow = list.lineCount;
    showReportList(0, true, false, false, false);
    if (closeKey == 27) return cancelled();
    setNumber = reportLine.key;
    // The picked line stands for exactly one pair of files: no two lines read the same.
    chosen = sets.size();
    for (std::size_t i = 0; i < sets.size(); ++i)
      if (sets[i].number == reportLine.key && lines[i] == reportLine.text) chosen = i;
  }
  closeReportList();

  if (chosen >= sets.size() || !OpenBackupSet(sets[chosen], backupDrive)) closeKey = 27;
}
