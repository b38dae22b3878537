#include "gui/reports/reportlist.h"

#include "gui/platform/app.h"
#include "gui/reports/btab.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"

ReportListTable reportLists;
rtl::File reportFile;
ReportLineRecord reportLine;

bool listSelectable = false;
bool printEnabled = false;
bool gridLines = false;
bool dbButtonOn = false;
ShortText<164> windowTitle;

ReportListEntry& ReportListTable::operator[](int index) {
  if (index >= 1 && index <= maxReportLists) return entries_[index - 1];
  outside_ = ReportListEntry{};
  return outside_;
}

void ReportListTable::clear() {
  for (auto& e : entries_) e = ReportListEntry{};
  outside_ = ReportListEntry{};
}

ReportListEntry& currentReportList() { return reportLists[reportListCount]; }

void openReportList(uint8_t lineWidth, const ColumnStops& columnStops, const ShortText<164>& title) {
  // The table holds 100 lists. A 101st request is refused before anything changes: the current
  // list keeps its file open and its entry, and the count stays at 100.
  if (reportListCount >= maxReportLists) {
    ReportProgramError(9101);
    return;
  }
  rtl::Close(reportFile);
  (void)rtl::IOResult();

  lineChosen = false;
  printHook = NoOp;
  lineHook = NoOp;
  lineHookOn = false;

  ++reportListCount;
  ReportListEntry& e = reportLists[reportListCount];
  e.fileName = programDrive + reportListStem + NumberText(reportListCount, 0);
  rtl::Assign(reportFile, e.fileName.view());
  rtl::Rewrite(reportFile, reportRecordSize);
  CheckIo(9101);

  e.lineCount = 0;
  e.selectedRow = 1;
  e.header = title.copy(1, lineWidth);
  ListColumns c = ComputeColumns(lineWidth, columnStops);
  e.columnStops = c.stops;
  e.columnWidths = c.widths;
  e.columnCount = c.count;
}

void newReportLine() {
  ReportListEntry& e = currentReportList();
  if (reportListCount >= 1) ++e.lineCount;
  reportLine.key = 0;
  reportLine.reserved = 0;
  reportLine.text = Blanks(164);
  reportLine.backColour = "4";
  reportLine.textColour = "1";
  reportLine.strikeOut = 0;
  reportLine.italic = 0;
  MarkColumns(reportLine.text, e.columnStops);
}

void putReportText(uint8_t column, const ShortText<164>& text) { PlaceText(reportLine.text, column, text); }

void showReportList(uint16_t topic, bool selectable, bool print, bool lines, bool dbButton) {
  lineChosen = false;
  if (reportListCount == 0 || currentReportList().lineCount == 0) {
    app::ShowMessage(QStringLiteral("Keine Information vorhanden"));
    return;
  }
  listSelectable = selectable;
  printEnabled = print;
  gridLines = lines;
  dbButtonOn = dbButton;
  helpTopic = topic;
  if (topic == 0 && selectable) helpTopic = 962;

  btabfrm = new Tbtabfrm(nullptr);
  app::ShowModal(*btabfrm);
  delete btabfrm;
  btabfrm = nullptr;

  lineChosen = closeKey == 13;
}

void closeReportList() {
  if (reportListCount == 0) return;
  rtl::Close(reportFile);
  (void)rtl::IOResult();
  --reportListCount;
  if (reportListCount > 0) {
    rtl::Assign(reportFile, currentReportList().fileName.view());
    rtl::Reset(reportFile, reportRecordSize);
    CheckIo(9102);
  }
}

namespace {
// A failed read stops the run through its box; while that box is up the viewer behind it still
// repaints and would read the same broken file again. Those reads give up quietly instead of
// opening a stop box over the stop box.
bool readStopUnderway = false;

bool CheckRead(int32_t site) {
  const int code = rtl::IOResult();
  if (code == 0) return true;
  if (readStopUnderway) return false;
  readStopUnderway = true;
  rtl::SetIOResult(code);
  CheckIo(site);
  readStopUnderway = false;  // only when the stop came back (it ends the run)
  return false;
}
}  // namespace

bool ReadReportLine(int n, int32_t seekSite, int32_t readSite) {
  rtl::Seek(reportFile, int64_t(n) - 1);
  if (!CheckRead(seekSite)) return false;
  uint8_t rec[ReportLineRecord::size]{};
  rtl::Read(reportFile, rec);
  if (!CheckRead(readSite)) return false;
  reportLine.load(rec);
  return true;
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetReportListState() {
  if (reportFile.isOpen()) rtl::Close(reportFile);
  reportLists.clear();
  reportLine = ReportLineRecord{};
  listSelectable = false;
  printEnabled = false;
  gridLines = false;
  dbButtonOn = false;
  windowTitle.clear();
}
