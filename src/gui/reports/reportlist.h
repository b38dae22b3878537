// Report lists: temporary files of fixed-width lines that a producer writes line by line and then
// shows in the table viewer, where the user may pick one. Open lists nest, up to 100; only the
// innermost list's file is open, in reportFile.
#pragma once
#include <cstdint>

#include "gui/shared/viewerstate.h"
#include "platform/files.h"
#include "platform/shorttext.h"
#include "records/reports/reportline_format.h"
#include "records/shared/productnames.h"

constexpr int reportRecordSize = int(ReportLineRecord::size);

struct ReportListEntry {
  ShortText<40> fileName;
  uint16_t lineCount = 0;
  uint16_t selectedRow = 0;
  ColumnStops columnStops{};   // [0] is position 1
  ColumnStops columnWidths{};  // [0] is column 1
  uint8_t columnCount = 0;
  ShortText<164> header;
};

// The table of open lists, indexed 1 to 100 as the run counts them. An index outside it (no list
// open) gives a blank entry that belongs to no list, so a stray access never reaches past the table.
class ReportListTable {
 public:
  ReportListEntry& operator[](int index);
  void clear();  // all entries blank (tests)
 private:
  ReportListEntry entries_[maxReportLists];
  ReportListEntry outside_;
};

extern ReportListTable reportLists;
extern rtl::File reportFile;
extern ReportLineRecord reportLine;

// Viewer settings, kept by showReportList for the viewer.
extern bool listSelectable;
extern bool printEnabled;
extern bool gridLines;
extern bool dbButtonOn;
// Caption of the viewer and of the restore window.
extern ShortText<164> windowTitle;

// The current list's entry (the blank outside entry while no list is open).
ReportListEntry& currentReportList();

void openReportList(uint8_t lineWidth, const ColumnStops& columnStops, const ShortText<164>& title);
void newReportLine();
void putReportText(uint8_t column, const ShortText<164>& text);
// expandTabs (ShortText<164>&) comes with records/reports/reportline_format.h.
void showReportList(uint16_t topic, bool selectable, bool print, bool lines, bool dbButton);
void closeReportList();

// Reads line n (1-based) of the current list into reportLine: a seek checked under seekSite,
// a read checked under readSite (a failure stops the run). False when the line was not read.
bool ReadReportLine(int n, int32_t seekSite, int32_t readSite);

// The shared variables of this file at their start values (tests).
void ResetReportListState();
