// The report table viewer: the current report list as a grid, one row per line, in a fixed-pitch
// font, each cell painted with the colours and styles of its line's record, read again from the
// list file at every paint. A selectable list hands the picked line back (closeKey 13).
#pragma once
#include <QColor>
#include <QDialog>
#include <QStyle>
#include <string>
#include <vector>

#include "records/reports/reportline_format.h"
#include "ui_btabfrm.h"

class QPainter;
class QTableView;

// What a cell looks like: colours and the two styles of the grid's font.
struct CellLook {
  QColor text;
  QColor back;
  bool italic = false;
  bool strikeOut = false;
  bool operator==(const CellLook&) const = default;
};

// The colours of a line's codes; an unknown text code keeps the grid's text colour, an unknown
// background code gives white.
QColor TextCodeColour(const ShortText<1>& code, QColor gridText);
QColor BackCodeColour(const ShortText<1>& code);
// The look of a line cell: start is what the platform drew (selection colours for a selected or
// focused cell, the grid's colours otherwise, the plain font); marked says whether the cell is
// selected or focused.
CellLook LineCellLook(const ReportLineRecord& line, bool selectable, bool marked, CellLook start);

// Rows, header included, that the window is made tall enough to show.
extern uint16_t visibleRows;
// The grid's first visible line row that FormCreate asks for, before the grid limits it so that
// the last row stays at the bottom.
int TopRowFor(int selectedRow, int visibleRows, int rowCount);

class Tbtabfrm : public QDialog {
  Q_OBJECT
 public:
  explicit Tbtabfrm(QWidget* owner);
  ~Tbtabfrm() override;

  void FormCreate();
  void FormActivate();
  // Keys seen before the focused control (keyboard preview): returns true when consumed.
  bool FormKeyPress(int key);
  bool FormKeyDown(int key);
  void tabDrawCell(QPainter& p, int col, int row, const QRect& rect, QStyle::State state);
  void tabDblClick();
  void tabMouseWheelDown(bool& handled) { handled = true; }
  void tabMouseWheelUp(bool& handled) { handled = true; }
  void button_endeClick();
  void button_druckClick();
  void button_hilfeClick();
  void button_dbClick();
  void button_mailClick();
  void button_extraClick();

  // The grid's cell text (Windows-1252), row 0 the header.
  const std::string& Cell(int col, int row) const { return cells_[row][col]; }
  int RowCount() const { return int(cells_.size()); }
  int RequestedTopRow() const { return topRow_; }
  bool FirstPaint() const { return firstPaint; }
  bool KeyPreview() const { return keyPreview_; }
  QFont GridFont() const { return gridFont_; }

  Ui::btabfrm ui;

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  int LineNumberOfRow(int row) const;
  int CurrentRow() const;
  void Pick(int32_t seekSite, int32_t readSite);

  bool firstPaint = true;
  bool keyPreview_ = true;
  int topRow_ = 1;
  std::vector<std::vector<std::string>> cells_;
  QFont gridFont_;
  class GridModel* model_ = nullptr;
  QObject* keyPreviewFilter_ = nullptr;
};

extern Tbtabfrm* btabfrm;

// The shared variables of this file at their start values (tests).
void ResetTableViewerState();
