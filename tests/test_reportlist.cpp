// Report list files: names and levels, columns, building lines, tabs, showing an empty list, the
// help topic, closing, and the limit of 100 open lists.
#include <gtest/gtest.h>

#include "support/reports_env.h"

using namespace reportsenv;

namespace {
// A fresh line's text before any marks: 162 blanks. Column stops put char 179 at index stop-1 onto
// this base.
std::string Blank162() { return std::string(162, ' '); }

class ReportList : public ReportsWorld {};

// ---- names and nesting ----------------------------------------------------------------------

TEST_F(ReportList, LevelsNameTheirFilesAndAReopenedLevelStartsEmpty) {
  // NumberedList(n) opens one more list and gives it n lines. Here it is level 1, so its file name
  // ends in 1.
  NumberedList(2);
  EXPECT_EQ(reportListCount, 1);
  EXPECT_EQ(reportLists[1].fileName, "C:\\WKIVROD\\bbb1");

  NumberedList(3);  // opened while the first is open
  EXPECT_EQ(reportListCount, 2);
  EXPECT_EQ(reportLists[2].fileName, "C:\\WKIVROD\\bbb2");
  // The close makes all three 177-byte records (531 bytes) visible to the host. Reset then reopens
  // the file with the same record size, so closeReportList finds the current file open, as it
  // would in a run.
  rtl::Close(reportFile);  // make the bytes visible to the host
  EXPECT_EQ(fs::file_size(ListFile(2)), 3u * 177u);
  rtl::Reset(reportFile, 177);

  // Closing level 2 makes level 1 current again. Its file comes back at record 0 with its 2 lines.
  closeReportList();
  EXPECT_EQ(reportListCount, 1);
  // The outer list is current again: its file open at its first record, its lines intact.
  EXPECT_TRUE(reportFile.isOpen());
  EXPECT_EQ(rtl::FilePos(reportFile), 0);
  EXPECT_EQ(rtl::FileSize(reportFile), 2);
  ReadReportLine(2, 1, 2);
  EXPECT_EQ(reportLine.key, 1002);
  EXPECT_EQ(fs::file_size(ListFile(2)), 3u * 177u) << "a closed list keeps its file";

  // This opens level 2 again, which reuses bbb2 and truncates it. The entry also starts over, with
  // no lines and row 1 selected.
  openReportList(50, {}, "Wieder");
  EXPECT_EQ(reportLists[2].fileName, "C:\\WKIVROD\\bbb2");
  EXPECT_EQ(reportLists[2].lineCount, 0);
  EXPECT_EQ(reportLists[2].selectedRow, 1);
  EXPECT_EQ(fs::file_size(ListFile(2)), 0u) << "the same level empties its old file";
}

TEST_F(ReportList, OpeningResetsTheChoiceAndTheHooks) {
  lineChosen = true;
  lineHookOn = true;
  // calls is static so the lambdas can use it without a capture.
  static int calls = 0;
  printHook = [] { ++calls; };
  lineHook = [] { ++calls; };
  // Opening must set the choice flags back to false and both hooks back to NoOp, whatever the
  // previous list left behind.
  openReportList(50, {}, "x");
  EXPECT_FALSE(lineChosen);
  EXPECT_FALSE(lineHookOn);
  EXPECT_EQ(printHook, NoOp);
  EXPECT_EQ(lineHook, NoOp);
}

// With no list open there is nothing to pop. The count stays 0, no I/O error is recorded and no
// file is opened.
TEST_F(ReportList, ClosingWithNoListOpenDoesNothing) {
  closeReportList();
  EXPECT_EQ(reportListCount, 0);
  EXPECT_EQ(rtl::IOResult(), 0);
  EXPECT_FALSE(reportFile.isOpen());
}

TEST_F(ReportList, TheHundredAndFirstListIsRefusedAndTouchesNothing) {
  // Each call opens a new level, so after the loop levels 1 to 100 are open, each with its own
  // file.
  for (int i = 1; i <= 100; ++i) openReportList(50, {}, "Liste");
  ASSERT_EQ(reportListCount, 100);
  AddLine({{{1, "letzte"}}, 77});
  // This snapshot lets the refused 101st open be checked against the entry it must leave alone.
  const ReportListEntry before = reportLists[100];

  // The Return key is queued first because the refused open shows a program error box that has to
  // be dismissed.
  modal::PressKey(Qt::Key_Return);  // the program error box
  openReportList(30, Stops({5}), "zu viel");
  EXPECT_EQ(modal::Seen(), 1);
  EXPECT_TRUE(modal::SeenTexts().value(0).contains("9101")) << modal::SeenTexts().join("\n").toStdString();
  EXPECT_EQ(reportListCount, 100);
  EXPECT_FALSE(fs::exists(ListFile(101)));
  EXPECT_EQ(reportLists[100].fileName, before.fileName);
  EXPECT_EQ(reportLists[100].lineCount, 1);
  EXPECT_EQ(reportLists[100].header, before.header);
  // The current file stays open where it was: the next line follows the first.
  EXPECT_TRUE(reportFile.isOpen());
  EXPECT_EQ(rtl::FilePos(reportFile), 1);

  while (reportListCount > 0) closeReportList();
  EXPECT_TRUE(fs::exists(ListFile(100)));
}

// ---- columns ----------------------------------------------------------------------------------

TEST_F(ReportList, ColumnsHeaderAndMarks) {
  // With 22 stops the width is ignored and each stop ends one column. The first column is 5-1=4
  // wide, each later one is 5-1=4, the last is 112-105-1=6, and there are 22 columns in all.
  const ColumnStops all22 = Stops({5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100,
                                   105, 112});
  // A column's width is its stop minus the previous stop minus 1, because the mark takes one
  // place. The last column runs from the last stop to the width. For width 50 and stops {10,25}
  // that gives 9, 25-10-1=14 and 50-25=25.
  struct Case {
    const char* name;
    uint8_t width;
    ColumnStops stops;
    const char* title;
    std::vector<int> widths;
    const char* header;
  } cases[] = {
      {"no stops", 50, {}, "Vorhandene Sicherungen", {50}, "Vorhandene Sicherungen"},
      {"two stops", 50, Stops({10, 25}), "Titel", {9, 14, 25}, "Titel"},
      {"title cut to the width", 9, {}, "Vorhandene Sicherungen", {9}, "Vorhanden"},
      {"22 stops ignore the width", 20, all22, "T",
       {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 6}, "T"},
      {"stop at the line's end", 50, Stops({50}), "T", {49, 0}, "T"},
      {"widest line", 164, Stops({100}), "T", {99, 64}, "T"},
      // Producer mistakes: a width above 164 is taken as 164; a falling stop gives an empty
      // column, not a width wrapped to 250-odd characters.
      {"width above 164", 200, {}, "T", {164}, "T"},
      {"falling stops", 50, Stops({20, 10}), "T", {19, 0, 40}, "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is the title cut to the list width, so width 9 keeps "Vorhanden".
    openReportList(c.width, c.stops, ShortText<164>::fromUtf8(c.title));
    const ReportListEntry& e = currentReportList();
    EXPECT_EQ(e.columnCount, c.widths.size());
    for (std::size_t k = 0; k < c.widths.size(); ++k) EXPECT_EQ(e.columnWidths[k], c.widths[k]) << "column " << k + 1;
    EXPECT_EQ(e.columnStops, c.stops);
    EXPECT_EQ(e.header.toUtf8(), c.header);
    closeReportList();
  }
}

TEST_F(ReportList, NewLineIsBlackOnWhiteBlanksWithMarks) {
  openReportList(50, Stops({10, 25, 163, 164}), "T");
  reportLine.key = 5;
  reportLine.italic = 1;
  // Two calls count two lines, and reportLine is left reset: key and styles 0, colours "1" and
  // "4". Its text is the 162 blanks with a mark for each stop that falls inside them.
  newReportLine();
  newReportLine();
  EXPECT_EQ(currentReportList().lineCount, 2);
  EXPECT_EQ(reportLine.key, 0);
  EXPECT_EQ(reportLine.italic, 0);
  EXPECT_EQ(reportLine.strikeOut, 0);
  EXPECT_EQ(reportLine.textColour, "1");
  EXPECT_EQ(reportLine.backColour, "4");
  std::string expected = Blank162();
  expected[9] = char(179);
  expected[24] = char(179);  // the stops at 163 and 164 lie beyond the 162 blanks
  EXPECT_EQ(reportLine.text.str(), expected);
}

// ---- placing text and tabs --------------------------------------------------------------------

TEST_F(ReportList, PutReportTextOverwritesFromItsColumn) {
  openReportList(50, Stops({10, 25}), "T");
  // The helper builds the expected text: parts are placed at 1-based positions over the marked
  // blanks, and the result is cut or padded to the given length.
  auto line = [](std::initializer_list<std::pair<int, std::string>> parts, std::size_t length) {
    std::string s = Blank162();
    s[9] = char(179);
    s[24] = char(179);
    for (const auto& [pos, text] : parts) s.replace(pos - 1, text.size(), text);
    s.resize(length, ' ');
    return s;
  };
  struct Case {
    const char* name;
    uint8_t column;
    std::string text;
    std::string expected;
  } cases[] = {
      {"inside the line", 11, "ab", line({{11, "ab"}}, 162)},
      {"over a mark", 8, "abcd", line({{8, "abcd"}}, 162)},
      {"at the start", 1, "12345", line({{1, "12345"}}, 162)},
      {"grows to 164", 160, "abcde", line({{160, "abcde"}}, 164)},
      {"beyond 164 is lost", 160, "abcdefgh", line({{160, "abcde"}}, 164)},
      {"tabs within the text", 30, "a\tb", line({{30, "a       b"}}, 162)},
      {"empty text", 40, "", line({}, 162)},
  };
  // A tab is expanded relative to the text, not to the line column. At column 30, "a\tb" becomes
  // "a", 7 blanks, then "b".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new line, so earlier text does not carry over.
    newReportLine();
    putReportText(c.column, ShortText<164>::bytes(c.text));
    EXPECT_EQ(reportLine.text.str(), c.expected);
    EXPECT_LE(reportLine.text.length(), 164u);
  }
}

// A tab at 1-based position p is replaced by blanks up to the next 8m+1 beyond p. For
// "12345678\tX" the tab sits at 9, so the text reaches 17 with eight blanks. Text pushed past 164
// is lost.
TEST(ExpandTabs, NextStopIsAtEightMPlusOne) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb", "a" + std::string(7, ' ') + "b"},
      {"1234567\tX", "1234567 X"},                           // tab at 8: one blank
      {"12345678\tX", "12345678" + std::string(8, ' ') + "X"},  // tab at 9: eight blanks
      {"\t\tX", std::string(16, ' ') + "X"},
      {"ab\tcd\te", "ab      cd      e"},
      {"no tabs", "no tabs"},
      {"", ""},
      {std::string(160, 'x') + "\tyz", std::string(160, 'x') + std::string(4, ' ')},  // pushed past 164
  };
  for (const auto& c : cases) {
    ShortText<164> t = ShortText<164>::bytes(c.in);
    expandTabs(t);
    EXPECT_EQ(t.str(), c.out) << "input of length " << c.in.size();
  }
  // A full text of tabs ends, and holds blanks only.
  ShortText<164> tabs = ShortText<164>::bytes(std::string(164, '\t'));
  // Each tab gives blanks, and the 164-character cap stops the loop. The result is 164 blanks.
  expandTabs(tabs);
  EXPECT_EQ(tabs.str(), std::string(164, ' '));
}

// ---- records ----------------------------------------------------------------------------------

TEST(ReportLineRecordLayout, BytesAtTheirOffsets) {
  ReportLineRecord r;
  r.textColour = "3";
  r.backColour = "6";
  r.strikeOut = 1;
  r.italic = 2;
  r.key = -2;
  r.text = "Zeile";
  uint8_t rec[177];
  // Filling with 0xEE shows any byte that store() does not write. rec[176] being 0 proves the
  // unused text places are zeroed.
  std::memset(rec, 0xEE, sizeof rec);
  r.store(rec);
  // Each colour is a length byte followed by its text. Next come the strikeOut and italic bytes
  // and the key as 4 little-endian bytes, so -2 is FE FF FF FF. Bytes 10 and 11 are 0, then the
  // text length at offset 12 and the text from 13, which leaves 164 text places in 177 bytes.
  const uint8_t head[] = {1, '3', 1, '6', 1, 2, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 5, 'Z', 'e', 'i', 'l', 'e', 0};
  EXPECT_EQ(std::vector<uint8_t>(rec, rec + sizeof head), std::vector<uint8_t>(head, head + sizeof head));
  EXPECT_EQ(rec[176], 0) << "unused text places are zero";

  ReportLineRecord back;
  back.load(rec);
  EXPECT_EQ(back.key, -2);
  EXPECT_EQ(back.text, "Zeile");
  EXPECT_EQ(back.textColour, "3");

  // Length bytes above the capacity are cut to it.
  rec[0] = 200;
  rec[ReportLineRecord::offText] = 255;
  back.load(rec);
  EXPECT_EQ(back.textColour.length(), 1u);
  EXPECT_EQ(back.text.length(), 164u);
}

// ---- showing --------------------------------------------------------------------------------

TEST_F(ReportList, EmptyListShowsTheMessageAndNoViewer) {
  for (bool anyListOpen : {true, false}) {
    SCOPED_TRACE(anyListOpen ? "empty list" : "no list open");
    modal::Reset();
    if (anyListOpen) openReportList(50, {}, "leer");
    // closeKey 99 and lineChosen true act as markers: showing an empty list must clear lineChosen
    // and leave closeKey alone.
    closeKey = 99;
    lineChosen = true;
    // The OK press is queued to dismiss the "Keine Information vorhanden" box, which is the only
    // window shown.
    modal::PressButton("OK");
    showReportList(0, true, false, false, false);
    EXPECT_EQ(modal::Seen(), 1);
    EXPECT_TRUE(modal::SeenTexts().value(0).contains("Keine Information vorhanden"));
    EXPECT_EQ(modal::SeenTitles().value(0), app::Title());
    EXPECT_FALSE(lineChosen);
    EXPECT_EQ(closeKey, 99);
    if (anyListOpen) closeReportList();
  }
}

TEST_F(ReportList, HelpTopicOfTheViewer) {
  struct Case {
    uint16_t topic;
    bool selectable;
    uint16_t expected;
  } cases[] = {{0, false, 0}, {0, true, 962}, {5, true, 5}, {7, false, 7}};
  NumberedList(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.topic << (c.selectable ? " selectable" : ""));
    bool helpEnabled = false;
    // This runs once the viewer is shown: it records whether help is enabled and then closes the
    // viewer with its end button, which sets closeKey to 27.
    modal::OnNext([&](QWidget* w) {
      helpEnabled = w->findChild<QWidget*>("button_hilfe")->isEnabled();
      modal::Click(w, "button_ende");
    });
    showReportList(c.topic, c.selectable, false, false, false);
    EXPECT_EQ(helpTopic, c.expected);
    // The help button is enabled exactly when the resulting topic is nonzero.
    EXPECT_EQ(helpEnabled, c.expected != 0);
    EXPECT_EQ(closeKey, 27);
    EXPECT_FALSE(lineChosen);
  }
}

}  // namespace
