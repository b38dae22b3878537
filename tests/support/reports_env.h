// A run's world for the report list, viewer and program end tests: drive C in a temporary drive
// table with \WKIVROD and a small catalog, the environment started, the viewer's settings at their
// start values, and helpers that write a list the way a producer does.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gui/platform/app.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/catalog.h"
#include "records/shared/catalog_format.h"
#include "support/catalog_fixture.h"
#include "support/host_files.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/temp_drives.h"

namespace reportsenv {
namespace fs = std::filesystem;

// A line as a producer makes it: texts at columns, key, colour codes, styles.
struct Line {
  std::vector<std::pair<uint8_t, std::string>> texts;  // column, UTF-8 text
  int32_t key = 0;
  const char* textColour = nullptr;
  const char* backColour = nullptr;
  bool italic = false;
  bool strikeOut = false;
};

inline ColumnStops Stops(std::initializer_list<int> positions) {
  ColumnStops s{};
  int i = 0;
  for (int p : positions) s[i++] = uint8_t(p);
  return s;
}

// Appends reportLine to the current list's file, as the producer's step does.
inline void AppendLine() {
  uint8_t rec[ReportLineRecord::size];
  reportLine.store(rec);
  rtl::Write(reportFile, rec);
  ASSERT_EQ(rtl::IOResult(), 0);
}

inline void AddLine(const Line& l) {
  newReportLine();
  for (const auto& [col, text] : l.texts) putReportText(col, ShortText<164>::fromUtf8(text));
  reportLine.key = l.key;
  if (l.textColour) reportLine.textColour = l.textColour;
  if (l.backColour) reportLine.backColour = l.backColour;
  reportLine.italic = l.italic;
  reportLine.strikeOut = l.strikeOut;
  AppendLine();
}

// A list of n lines "Zeile i" with key 1000 + i.
inline void NumberedList(int n, uint8_t width = 50, ColumnStops stops = {}) {
  openReportList(width, stops, "Vorhandene Sicherungen");
  for (int i = 1; i <= n; ++i) AddLine({{{1, "Zeile " + std::to_string(i)}}, 1000 + i});
}

class ReportsWorld : public ::testing::Test {
 protected:
  ReportsWorld() : drives_("C") {}

  void SetUp() override {
    support::App();
    support::ResetProcessState();
    ASSERT_NO_FATAL_FAILURE(catfix::StartRunOn(
        'C', C(), catfix::WithRecords(catfix::BaseRecords(), {catfix::Rec('T', 9510, "Drucken"),
                                                              catfix::Rec('T', 9610, "Auf Wiedersehen"),
                                                              catfix::Rec('T', 9802, "Sicherung"),
                                                              catfix::Rec('H', 9620, "Eine Zeile wählen")})));
    windowTitle = "Rücksicherung";
  }

  void TearDown() override {
    while (reportListCount > 0) closeReportList();
    support::ResetProcessState();
  }

  fs::path C() const { return drives_.drive('C'); }
  fs::path ListFile(int level) const { return C() / "WKIVROD" / ("bbb" + std::to_string(level)); }

  support::TempDrives drives_;
};

}  // namespace reportsenv
