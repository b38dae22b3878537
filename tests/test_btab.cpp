// The report table viewer: its layout on a work area, the grid's cells, colours and styles, the
// ways to pick a line or leave, and the keys and wheel it ignores.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "gui/reports/btab.h"
#include "support/reports_env.h"

using namespace reportsenv;

namespace {

class Viewer : public ReportsWorld {
 protected:
  // The viewer as showReportList creates it, without the modal loop.
  std::unique_ptr<Tbtabfrm> Create(bool selectable = true) {
    // The globals are set before the window is built, so the built viewer reflects them; print,
    // grid lines and the database button are off, so the layout cases depend only on the list and
    // the work area.
    listSelectable = selectable;
    printEnabled = false;
    gridLines = false;
    dbButtonOn = false;
    // Selectable lists get help topic 962, the number that appears in the help title
    // F1OpensTheHelpOnce checks; lists that cannot be picked from get none.
    helpTopic = selectable ? 962 : 0;
    return std::make_unique<Tbtabfrm>(nullptr);
  }
  // Five passes let events posted while handling earlier ones run too, such as the fitting done at
  // first paint, before anything is measured.
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // Rows are counted from 1 as in the list, so row n is model row n − 1; 30 pixels in from the
  // cell's left edge, at its vertical centre, keeps the point inside the first column.
  static QPoint RowCentre(Tbtabfrm& f, int row) {
    QRect r = f.ui.tab->visualRect(f.ui.tab->model()->index(row - 1, 0));
    return QPoint(r.left() + 30, r.center().y());
  }
};

// ---- layout -----------------------------------------------------------------------------------

TEST_F(Viewer, LayoutOnTheWorkArea) {
  // One case per work area: lines added, work area size, column width in characters, stops, then
  // the expected visibleRows, window size, grid geometry, scroll bars and Beenden's x. In these
  // cases visibleRows is the smaller of lines plus the header and (workH − 100) div 21: 200 lines
  // on 760 give min(201, 31) = 31, and 3 lines on 1000 give min(4, 42) = 4.
  struct Case {
    const char* name;
    int lines, workW, workH;
    uint8_t width;
    ColumnStops stops;
    int visible, winW, winH;
    QRect grid;
    bool hBar, vBar;
    int endeX;
    QMargins frame = {};  // of the window manager: the computed size is the window's, frame included
  } cases[] = {
      // 3 lines: fewer than 5 rows, so 100 more pixels; all lines fit, no vertical bar.
      {"3 lines on 1000", 3, 1280, 1000, 50, {}, 4, 790, 284, {193, 48, 404, 88}, false, false, 176},
      {"200 lines on 760", 200, 1280, 760, 50, {}, 31, 790, 751, {183, 48, 424, 655}, false, true, 176},
      // One column of 164 characters is 1316 pixels: the window takes the work area's width and
      // the buttons move with the grid.
      {"wide list", 3, 1280, 1000, 164, {}, 4, 1280, 284, {2, 48, 1260, 109}, true, false, 198},
      {"wide and long", 100, 1280, 760, 164, {}, 31, 1280, 751, {2, 48, 1260, 630}, true, true, 198},
      // Columns of 404 + 372 pixels pass 770: full width first, then cut back to the buttons.
      {"wide work area", 3, 2000, 1000, 97, Stops({51}), 4, 817, 284, {2, 48, 776, 88}, false, false, 176},
      {"3 lines in a frame", 3, 1280, 1000, 50, {}, 4, 790, 284, {193, 48, 404, 88}, false, false, 176, {4, 23, 4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its own work area and window-manager frame before the list is opened, so no
    // case inherits the last one's.
    app::SetWorkAreaOverride(QRect(0, 0, c.workW, c.workH), c.frame);
    openReportList(c.width, c.stops, "Liste");
    // Each line carries one text at position 1 and the key i.
    for (int i = 1; i <= c.lines; ++i) AddLine({{{1, "Zeile"}}, i});
    auto f = Create();
    EXPECT_EQ(visibleRows, c.visible);
    EXPECT_EQ(f->width() + c.frame.left() + c.frame.right(), c.winW);
    EXPECT_EQ(f->height() + c.frame.top() + c.frame.bottom(), c.winH);
    // The window is centred on the work area by its framed size: 3 lines on 1000 give ((1280 −
    // 790) / 2, (1000 − 284) / 2) = (245, 358).
    EXPECT_EQ(f->pos(), QPoint((c.workW - c.winW) / 2, (c.workH - c.winH) / 2));
    EXPECT_EQ(f->ui.tab->geometry(), c.grid);
    EXPECT_EQ(f->ui.tab->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff, c.hBar);
    EXPECT_EQ(f->ui.tab->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff, c.vBar);
    EXPECT_EQ(f->ui.button_ende->x(), c.endeX);
    // RowCount counts the header as well as the lines.
    EXPECT_EQ(f->RowCount(), c.lines + 1);
    // The viewer is destroyed before its list is closed, so the next case starts with neither.
    f.reset();
    closeReportList();
  }
}

// 404 is 50 × 8 plus 4, using the font's 8 pixels per character checked below.
TEST_F(Viewer, ColumnOfFiftyCharactersIs404Pixels) {
  NumberedList(3, 50);
  auto f = Create();
  // Each section carries the column and its one-pixel line.
  EXPECT_EQ(f->ui.tab->horizontalHeader()->sectionSize(0), 404 + 1);
  // With no stops the whole width is one column.
  EXPECT_EQ(f->ui.tab->model()->columnCount(), 1);
  // The grid's font moves 8 pixels a character, so the characters line up with that arithmetic.
  EXPECT_NEAR(QFontMetricsF(f->GridFont()).horizontalAdvance(QStringLiteral("0123456789")), 80.0, 0.5);
  EXPECT_TRUE(QFontInfo(f->GridFont()).fixedPitch());
  EXPECT_EQ(QFontInfo(f->GridFont()).pixelSize(), 13);
}

TEST_F(Viewer, FirstPaintFitsTheGridToItsColumns) {
  // 3 lines fit on 760 without a vertical bar; 60 lines do not, so both ways of fitting are
  // checked.
  for (int lines : {3, 60}) {
    SCOPED_TRACE(lines);
    app::SetWorkAreaOverride(QRect(0, 0, 1280, 760));
    NumberedList(lines, 30, Stops({10}));
    auto f = Create();
    // FirstPaint stays true until the viewer has been shown and painted once.
    EXPECT_TRUE(f->FirstPaint());
    f->show();
    Settle();
    EXPECT_FALSE(f->FirstPaint());
    QTableView* t = f->ui.tab;
    const int columns = t->horizontalHeader()->length();
    // On 760 visibleRows is 31: 60 lines make 61 rows, more than 31, so room for a 20-pixel bar is
    // added; 3 lines make 4 rows and need none.
    const int bar = lines + 1 > visibleRows ? 20 : 0;
    // The last column ends at the grid's edge (its frame aside), with room for the bar.
    EXPECT_EQ(t->width(), columns + 2 * t->frameWidth() + bar);
    f.reset();
    closeReportList();
  }
}

// The selected row becomes the top unless selected + visible passes rows, in which case the top is
// rows − visible + 2. With 20 visible and 51 rows: 31 + 20 = 51 keeps 31 as the top, while 32 + 20
// = 52 gives 51 − 20 + 2 = 33, as 45 does.
TEST(ViewerTopRow, SelectedRowNearTheTopUnlessTheEndIsNear) {
  struct Case {
    int selected, visible, rows, top;
  } cases[] = {{45, 20, 51, 33}, {10, 20, 51, 10}, {31, 20, 51, 31}, {32, 20, 51, 33}, {1, 20, 51, 1}};
  for (const auto& c : cases) EXPECT_EQ(TopRowFor(c.selected, c.visible, c.rows), c.top) << c.selected;
}

TEST_F(Viewer, OpensOnTheSelectedRow) {
  app::SetWorkAreaOverride(QRect(0, 0, 1280, 520));  // (520 - 100) div 21 = 20 rows
  NumberedList(50);
  currentReportList().selectedRow = 45;
  auto f = Create();
  EXPECT_EQ(visibleRows, 20);
  // The 50 lines plus the header make 51 rows, so TopRowFor(45, 20, 51) gives 33.
  EXPECT_EQ(f->RequestedTopRow(), 33);
  f->show();
  Settle();
  QTableView* t = f->ui.tab;
  EXPECT_EQ(t->currentIndex().row() + 1, 45);
  // The selection model counts rows from 0, so list row 45 is model row 44.
  EXPECT_TRUE(t->selectionModel()->isRowSelected(44, {}));
  const QRect view = t->viewport()->rect();
  EXPECT_TRUE(view.contains(t->visualRect(t->model()->index(44, 0)))) << "row 45 is on screen";
  EXPECT_TRUE(view.contains(t->visualRect(t->model()->index(49, 0)))) << "and so is the last row";
  // Row 33 as the top would leave space below the last row; the grid stops at the last row.
  EXPECT_LE(t->rowAt(0) + 1, 33);
}

// ---- cells ------------------------------------------------------------------------------------

TEST_F(Viewer, HeaderAndLinesSplitAtTheStops) {
  const std::string mark(1, char(179));
  // The title uses "~" and the mark byte, so the header's rule can be told apart from the lines'
  // rule.
  const ShortText<164> title = ShortText<164>::bytes("Nr~~" + mark + "Name~~" + mark + "Zeit" + mark + "x");
  // The same list is built with keepTilde off and then on; only line cells may differ between the
  // two.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keepTilde" : "first tilde blanked");
    // Width 30 with stops at 5 and 12 gives three columns.
    openReportList(30, Stops({5, 12}), title);
    newReportLine();
    // The text at position 1 falls in the first column; the one at 14, past the stop at 12, falls
    // in the third.
    putReportText(1, ShortText<164>::bytes("a~b~"));
    putReportText(14, ShortText<164>::bytes("x" + mark + "y"));
    AppendLine();
    keepTilde = keep;
    auto f = Create();
    // Header: only its first "~" and first mark become blanks; the cells follow the stops.
    EXPECT_EQ(f->Cell(0, 0), "     Nr ~");
    EXPECT_EQ(f->Cell(1, 0), "Name~~");
    EXPECT_EQ(f->Cell(2, 0), "Zeit" + mark + "x");
    // A line: every mark becomes a blank, its first "~" unless keepTilde.
    EXPECT_EQ(f->Cell(0, 1), keep ? "    1a~b~" : "    1a b~");
    EXPECT_EQ(f->Cell(1, 1), "      ");
    EXPECT_EQ(f->Cell(2, 1), " x y" + std::string(14, ' '));
    f.reset();
    closeReportList();
  }
  // keepTilde is a global, so it is reset here for later tests.
  keepTilde = false;
}

// ---- colours and styles -----------------------------------------------------------------------

TEST(ViewerColours, CodesSelectionAndStyles) {
  const QColor black(0, 0, 0), white(255, 255, 255), red(255, 0, 0), navy(0, 0, 128), maroon(128, 0, 0),
      green(0, 128, 0), yellow(255, 255, 0), sky(166, 202, 240), hiText(1, 2, 3), hiBack(4, 5, 6);
  // A marked row starts from the selection colours, any other row from black on white.
  const CellLook plain{black, white}, selected{hiText, hiBack};
  struct Case {
    const char* name;
    const char* text;
    const char* back;
    bool italic, strike, selectable, marked;
    CellLook expected;
  } cases[] = {
      {"new line", "1", "4", false, false, true, false, {black, white}},
      {"navy on sky blue", "2", "7", false, false, true, false, {navy, sky}},
      {"maroon on yellow", "8", "6", false, false, true, false, {maroon, yellow}},
      {"green on green", "9", "9", false, false, true, false, {green, green}},
      {"white on black", "5", "1", false, false, true, false, {white, black}},
      {"red on red", "3", "3", false, false, true, false, {red, red}},
      {"unknown codes", "x", "2", false, false, true, false, {black, white}},
      {"empty codes", "", "", false, false, true, false, {black, white}},
      {"selected keeps the selection colours", "2", "6", false, false, true, true, selected},
      {"selected red stays red", "3", "6", false, false, true, true, {red, hiBack}},
      {"not selectable ignores the selection", "8", "6", false, false, false, true, {maroon, yellow}},
      {"italic", "1", "4", true, false, true, false, {black, white, true, false}},
      {"struck out", "1", "4", false, true, true, false, {black, white, false, true}},
      {"both: struck out only", "1", "4", true, true, true, false, {black, white, false, true}},
  };
  for (const auto& c : cases) {
    ReportLineRecord line;
    line.textColour = c.text;
    line.backColour = c.back;
    line.italic = c.italic;
    // strikeOut is a number here, set to 7 or 0, not a flag.
    line.strikeOut = c.strike ? 7 : 0;
    CellLook start = c.marked ? selected : plain;
    // Unknown or empty codes leave the starting look as it is. A marked row in a selectable list
    // keeps the selection colours except for red text; a list that cannot be picked from ignores
    // the mark, and its codes apply. Italic and strike-out together give strike-out only.
    CellLook got = LineCellLook(line, c.selectable, c.marked, start);
    EXPECT_EQ(got.text, c.expected.text) << c.name;
    EXPECT_EQ(got.back, c.expected.back) << c.name;
    EXPECT_EQ(got.italic, c.expected.italic) << c.name;
    EXPECT_EQ(got.strikeOut, c.expected.strikeOut) << c.name;
  }
  // "7" is a background code (sky blue above), but as a text code it gives back the colour passed
  // in.
  EXPECT_EQ(TextCodeColour(ShortText<1>("7"), QColor(9, 9, 9)), QColor(9, 9, 9)) << "7 is no text code";
}

TEST_F(Viewer, CellsArePaintedFromTheirLinesRecords) {
  openReportList(50, {}, "Farben");
  AddLine({{{1, "gelb"}}, 1, "1", "6"});
  AddLine({{{1, "rot, gewählt"}}, 2, "3", "6"});
  AddLine({{{1, "himmelblau"}}, 3, "2", "7"});
  currentReportList().selectedRow = 2;
  auto f = Create();
  f->show();
  Settle();
  QTableView* t = f->ui.tab;
  QImage img = t->viewport()->grab().toImage();
  // The pixel sampled is 3 in from the first cell's right edge and 1 above its bottom, inside the
  // cell's background and away from the text.
  auto backOf = [&](int row) {
    QRect r = t->visualRect(t->model()->index(row - 1, 0));
    return img.pixelColor(r.right() - 3, r.bottom() - 1);
  };
  EXPECT_EQ(backOf(1), QColor(255, 255, 0));
  // Row 2 has background code 6, but as the selected row it is painted in the palette's highlight
  // and not in yellow.
  EXPECT_EQ(backOf(2), t->palette().color(QPalette::Active, QPalette::Highlight)) << "the selected row";
  EXPECT_EQ(backOf(3), QColor(166, 202, 240));
}

// ---- picking and leaving ----------------------------------------------------------------------

TEST_F(Viewer, PickingAndLeaving) {
  using Act = std::function<void(QWidget*)>;
  // Wraps a button click by object name as a case's action.
  auto click = [](const char* name) { return Act([name](QWidget* w) { modal::Click(w, name); }); };
  // closeKey is 13 for a pick, 27 for Beenden and 30 for the extra button. The picked line's key
  // is 1000 plus its row in these lists: 1002 for row 2.
  struct Case {
    const char* name;
    bool selectable, extraButton;
    Act act;
    int closeKey;
    bool chosen;
    int32_t key;
    int selectedRow;
  } cases[] = {
      {"Enter picks the selected row", true, false, [](QWidget* w) { modal::Key(w, Qt::Key_Return); }, 13, true,
       1002, 2},
      {"arrow down, then Enter", true, false,
       [](QWidget* w) {
         QTest::keyClick(w->focusWidget(), Qt::Key_Down);
         modal::Key(w, Qt::Key_Enter);
       },
       13, true, 1003, 3},
      {"double-click picks the row clicked", true, false,
       [](QWidget* w) {
         auto* f = static_cast<Tbtabfrm*>(w);
         // The single click makes row 1 current before the double-click picks it.
         QTest::mouseClick(f->ui.tab->viewport(), Qt::LeftButton, {}, RowCentre(*f, 1));
         QTest::mouseDClick(f->ui.tab->viewport(), Qt::LeftButton, {}, RowCentre(*f, 1));
       },
       13, true, 1001, 1},
      {"Enter in a list that is not selectable presses Beenden", false, false,
       [](QWidget* w) { modal::Key(w, Qt::Key_Return); }, 27, false, -1, 2},
      {"double-click in a list that is not selectable does nothing", false, false,
       [](QWidget* w) {
         auto* f = static_cast<Tbtabfrm*>(w);
         QTest::mouseDClick(f->ui.tab->viewport(), Qt::LeftButton, {}, RowCentre(*f, 1));
         // Nothing closes this window, so Beenden is pressed 50 ms later to end the modal loop.
         QTimer::singleShot(50, w, [w] { modal::Click(w, "button_ende"); });
       },
       27, false, -1, 2},
      {"Beenden", true, false, click("button_ende"), 27, false, -1, 2},
      {"Enter on a focused Beenden leaves without a pick", true, false,
       [](QWidget* w) {
         // With Beenden focused, Enter presses it (27) rather than picking the selected row.
         w->findChild<QPushButton*>("button_ende")->setFocus();
         modal::Key(w, Qt::Key_Return);
       },
       27, false, -1, 2},
      {"the extra button", true, true, click("button_extra"), 30, false, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers left over from an earlier case would otherwise be given to this case's window.
    modal::Reset();
    extraButtonOn = c.extraButton;
    extraButtonCaption = "Weiter";
    NumberedList(3);
    currentReportList().selectedRow = 2;
    // A key of −1 shows that no pick wrote reportLine before this case.
    reportLine.key = -1;
    // dbShown starts true, so the check below can pass only if the callback ran and found the
    // button hidden.
    bool extraShown = false, dbShown = true;
    modal::OnNext([&](QWidget* w) {
      extraShown = w->findChild<QWidget*>("button_extra")->isVisibleTo(w);
      dbShown = w->findChild<QWidget*>("button_db")->isVisibleTo(w);
      c.act(w);
    });
    showReportList(0, c.selectable, false, false, false);
    EXPECT_EQ(modal::Seen(), 1);
    EXPECT_EQ(modal::Pending(), 0);
    EXPECT_EQ(closeKey, c.closeKey);
    EXPECT_EQ(lineChosen, c.chosen);
    if (c.chosen) {
      EXPECT_EQ(reportLine.key, c.key);
    }
    // Only a pick moves selectedRow: arrow down plus Enter leaves 3, a double-click on row 1
    // leaves 1, and every other case keeps 2.
    EXPECT_EQ(currentReportList().selectedRow, c.selectedRow);
    EXPECT_EQ(extraShown, c.extraButton);
    EXPECT_FALSE(dbShown);
    closeReportList();
  }
  // extraButtonOn is a global, so it is reset for later tests.
  extraButtonOn = false;
}

TEST_F(Viewer, EscapeDoesNotCloseAndTheCaptionIsTheWindowTitle) {
  NumberedList(3);
  bool stillOpen = false, glyphs = false;
  QString caption, ende;
  modal::OnNext([&](QWidget* w) {
    caption = w->windowTitle();
    ende = w->findChild<QPushButton*>("button_ende")->text();
    glyphs = !w->findChild<QPushButton*>("button_ende")->icon().isNull() &&
             !w->findChild<QPushButton*>("button_druck")->icon().isNull();
    // Escape is sent both to the focused widget and to the window, and neither may close the
    // viewer.
    QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
    QTest::keyClick(w, Qt::Key_Escape);
    // The check waits 30 ms so that any close caused by Escape would have taken effect, then
    // Beenden ends the loop.
    QTimer::singleShot(30, w, [&, w] {
      stillOpen = w->isVisible();
      modal::Click(w, "button_ende");
    });
  });
  showReportList(0, true, false, false, false);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(closeKey, 27);
  EXPECT_EQ(caption, QString::fromUtf8("Rücksicherung"));
  EXPECT_EQ(ende, "&Beenden");
  EXPECT_TRUE(glyphs);
}

TEST_F(Viewer, F1OpensTheHelpOnce) {
  NumberedList(3);
  // The three answers are used in order: F1 on the viewer, Beenden on the help, Beenden on the
  // viewer.
  modal::PressKey(Qt::Key_F1);           // on the viewer
  modal::PressButton("button_ende");     // the help window
  modal::PressButton("button_ende");     // the viewer again
  showReportList(0, true, false, false, false);
  // Seen counts the viewer, the help window and the viewer once it is active again.
  ASSERT_EQ(modal::Seen(), 3) << modal::SeenTitles().join(" / ").toStdString();
  EXPECT_EQ(modal::SeenTitles().value(1), "Hilfe (962)");
  EXPECT_EQ(closeKey, 27);
}

// A held F1 sends its repeats as further presses and releases: one keystroke, one help, as in
// the boxes.
TEST_F(Viewer, AHeldF1OpensTheHelpOnce) {
  NumberedList(3);
  modal::OnNext([](QWidget* w) {
    // A zero timer sends the keys from inside the modal loop, after the window is running.
    QTimer::singleShot(0, w, [w] {
      QWidget* target = w->focusWidget() ? w->focusWidget() : w;
      auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent k(type, Qt::Key_F1, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(target, &k);
      };
      // One real press, two repeated release-and-press pairs, then the real release: three presses
      // in all, one help window expected.
      send(QEvent::KeyPress, false);
      for (int i = 0; i < 2; ++i) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
      }
      send(QEvent::KeyRelease, false);
      modal::Click(w, "button_ende");
    });
  });
  // Every help window that opens is closed; the viewer, active again after it, is left alone.
  for (int i = 0; i < 8; ++i)
    modal::OnNext([](QWidget* w) {
      if (w->objectName() == "hilfefrm") modal::Click(w, "button_ende");
    });
  showReportList(0, true, false, false, false);
  EXPECT_EQ(modal::SeenTitles().filter("Hilfe").size(), 1) << modal::SeenTitles().join(" / ").toStdString();
  modal::Reset();  // the answers for windows that never opened
}

TEST_F(Viewer, DoubleClickWithALineHookCallsItAndStaysOpen) {
  NumberedList(3);
  // Static, because the lambda given to lineHook captures nothing and can reach only statics.
  static int calls = 0;
  static int32_t keySeen = 0;
  calls = 0;
  lineHookOn = true;
  lineHook = [] {
    ++calls;
    keySeen = reportLine.key;
  };
  bool stillOpen = false;
  modal::OnNext([&](QWidget* w) {
    auto* f = static_cast<Tbtabfrm*>(w);
    QTest::mouseClick(f->ui.tab->viewport(), Qt::LeftButton, {}, RowCentre(*f, 3));
    QTest::mouseDClick(f->ui.tab->viewport(), Qt::LeftButton, {}, RowCentre(*f, 3));
    QTimer::singleShot(50, w, [&, w] {
      stillOpen = w->isVisible();
      modal::Click(w, "button_ende");
    });
  });
  showReportList(0, true, false, false, false);
  EXPECT_EQ(calls, 1);
  // Row 3 in a numbered list has the key 1003, so the hook sees the double-clicked line.
  EXPECT_EQ(keySeen, 1003);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(closeKey, 27);
  // Calling the hook keeps the viewer open and is not a pick, so Beenden's 27 is the result.
  EXPECT_FALSE(lineChosen);
  // The hook globals are restored so later tests see no hook.
  lineHook = NoOp;
  lineHookOn = false;
}

TEST_F(Viewer, TheWheelNeitherScrollsNorMovesTheSelection) {
  app::SetWorkAreaOverride(QRect(0, 0, 1280, 760));
  NumberedList(200);
  currentReportList().selectedRow = 100;
  auto f = Create();
  f->show();
  Settle();
  QTableView* t = f->ui.tab;
  const int scroll = t->verticalScrollBar()->value();
  // 200 lines on 760 show 31 rows, so the bar has room to move and an unchanged value means
  // something.
  ASSERT_GT(t->verticalScrollBar()->maximum(), 0) << "the grid can scroll";
  // The wheel is sent both to the cells and to the scroll bar itself.
  for (QWidget* target : {t->viewport(), static_cast<QWidget*>(t->verticalScrollBar())}) {
    // One notch down, one up, then three down.
    for (int delta : {-120, 120, -360}) {
      QPointF at(10, 10);
      QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &wheel);
      Settle();
      EXPECT_EQ(t->verticalScrollBar()->value(), scroll);
      EXPECT_EQ(t->currentIndex().row() + 1, 100);
    }
  }
}

// ---- read errors stop the run -----------------------------------------------------------------

class ViewerDeath : public Viewer {};

// The box of the stop is answered in the child; its text goes to standard error for the parent.
void AnswerStopBox() {
  // The box is answered inside the forked child; its text goes to standard error, where
  // EXPECT_EXIT matches the site number.
  modal::OnNext([](QWidget* w) {
    fprintf(stderr, "box: %s\n", modal::TextOf(w).toUtf8().constData());
    modal::Key(w, Qt::Key_Return);
  });
}

TEST_F(ViewerDeath, MoreLinesThanRecordsStopsAtSite104) {
  // The fast style forks without re-executing, so the child keeps the list this test has built.
  GTEST_FLAG_SET(death_test_style, "fast");
  NumberedList(3);
  // The list claims four lines but holds records for only three.
  currentReportList().lineCount = 4;
  // The stop must end the process with code 0; if showReportList returned instead, "returned" and
  // exit code 9 fail the test.
  EXPECT_EXIT(
      {
        AnswerStopBox();
        showReportList(0, true, false, false, false);
        fprintf(stderr, "returned\n");
        std::_Exit(9);
      },
      testing::ExitedWithCode(0), "box: .* 104:100");
}

TEST_F(ViewerDeath, AFileCutShortUnderTheViewerStopsThePickAtSite108) {
  GTEST_FLAG_SET(death_test_style, "fast");
  NumberedList(3);
  currentReportList().selectedRow = 3;
  // The list's backing file, which is cut while the viewer is open.
  const fs::path file = ListFile(1);
  EXPECT_EXIT(
      {
        modal::OnNext([file](QWidget* w) {
          // Outside the driver's own call, so that it can answer the stop box.
          QTimer::singleShot(0, w, [file, w] {
            fs::resize_file(file, 2 * 177);
            // Enter at once, before the cut row is painted again.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            // Enter goes to the focused widget, so the pick reads row 3 from the cut file.
            QApplication::sendEvent(w->focusWidget(), &press);
          });
        });
        AnswerStopBox();
        showReportList(0, true, false, false, false);
        std::_Exit(9);
      },
      testing::ExitedWithCode(0), "box: .* 108:100");
}

}  // namespace
