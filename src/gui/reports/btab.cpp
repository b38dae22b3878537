/*
 * Shows a report list in a grid window and lets the user pick a line. FormCreate, run by the
 * constructor, sizes the window from the work area and the current report list entry, then reads
 * the header and every line from the list file into cells_. Row 0 of cells_ is the header, and
 * model row r is cells_ row r + 1. The delegate and the header both paint through tabDrawCell,
 * which rereads each line's record for its colours. Pick ends a selection by setting lineChosen,
 * closeKey and the entry's selectedRow before accepting.
 */
#include "gui/reports/btab.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "gui/platform/app.h"
#include "gui/reports/reportlist.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "gui/shared/viewerstate.h"

// The glyphs live in the GUI library's resources, which a static link leaves out unless asked.
static void LoadReportGlyphs() { Q_INIT_RESOURCE(reports); }

Tbtabfrm* btabfrm = nullptr;
// Rows that fit the work area; set by FormCreate and read by tabDrawCell to decide whether room
// for a vertical bar is added.
uint16_t visibleRows = 0;

namespace {
// Layout of the grid: a row takes its height and one line; a column of w characters is w x 8 + 4.
constexpr int rowHeight = 20;
// A row of 20 pixels plus its one-pixel grid line gives 21; used both for the header height and
// for every row section.
constexpr int rowPixels = rowHeight + 1;
constexpr int charPixels = 8;
constexpr int scrollBarPixels = 20;
constexpr int extraPixels = 100;  // the window besides the grid rows

// For example, a column 10 characters wide takes 10 x 8 + 4 = 84 pixels.
int ColumnPixels(int chars) { return chars * charPixels + 4; }

QFont PixelFont(const QStringList& families, int px) {
  QFont f;
  f.setFamilies(families);
  f.setPixelSize(px);
  return f;
}

// A fixed-pitch font at 13 pixels whose characters advance exactly 8 pixels, so that the
// character columns of a list line up with the cell arithmetic.
QFont GridFontOf(const QFont& designed) {
  QFont f = PixelFont({designed.family(), "DejaVu Sans Mono", "Liberation Mono", "Monospace"}, 13);
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setKerning(false);
  // Ten zeros are measured and averaged, so fractional advances count; an advance of 7.8 gets 0.2
  // pixels of letter spacing, so each character advances 8.
  qreal advance = QFontMetricsF(f).horizontalAdvance(QStringLiteral("0000000000")) / 10.0;
  if (advance > 0 && advance != charPixels) f.setLetterSpacing(QFont::AbsoluteSpacing, charPixels - advance);
  return f;
}

QString Q(std::string_view bytes) { return app::FromBytes(bytes); }
// The leading ampersand makes the label's first letter the button's mnemonic.
QString Amp(const ShortText<80>& label) { return "&" + Q(label.view()); }
}  // namespace

// ---- colours and styles --------------------------------------------------------------------

QColor TextCodeColour(const ShortText<1>& code, QColor gridText) {
  // Only the first character of the code counts; any digit not listed keeps the grid's text
  // colour.
  switch (code.at1(1)) {
    case '1': return QColor(0, 0, 0);
    case '2': return QColor(0, 0, 128);
    case '3': return QColor(255, 0, 0);
    case '5': return QColor(255, 255, 255);
    case '8': return QColor(128, 0, 0);
    case '9': return QColor(0, 128, 0);
    default: return gridText;
  }
}

QColor BackCodeColour(const ShortText<1>& code) {
  switch (code.at1(1)) {
    case '1': return QColor(0, 0, 0);
    case '3': return QColor(255, 0, 0);
    case '6': return QColor(255, 255, 0);
    case '7': return QColor(166, 202, 240);
    case '9': return QColor(0, 128, 0);
    default: return QColor(255, 255, 255);
  }
}

// The steps run in order. Code 3 turns the text red first, even on a marked row. Rows that cannot
// be selected, or are not marked, then take their text and back colours from the codes. Strike-out
// wins over italic: a line with both flags set is drawn struck out only, and a line without
// strike-out is never struck out, whatever start held.
CellLook LineCellLook(const ReportLineRecord& line, bool selectable, bool marked, CellLook start) {
  CellLook look = start;
  if (line.textColour == "3") look.text = QColor(255, 0, 0);
  if (!selectable || !marked) {
    look.back = QColor(255, 255, 255);
    look.text = TextCodeColour(line.textColour, look.text);
    look.back = BackCodeColour(line.backColour);
  }
  if (line.italic) {
    look.italic = true;
    look.strikeOut = false;
  }
  if (line.strikeOut) {
    look.strikeOut = true;
    look.italic = false;
  } else {
    look.strikeOut = false;
  }
  return look;
}

// When the selected row would leave the window short, the top is pulled back: selectedRow 40,
// visible 10, rowCount 45 gives 45 - 10 + 2 = 37.
int TopRowFor(int selectedRow, int visible, int rowCount) {
  if (selectedRow + visible > rowCount) return rowCount - visible + 2;
  return selectedRow;
}

// ---- the grid's parts ------------------------------------------------------------------------

class GridModel : public QAbstractTableModel {
 public:
  // The model keeps a reference to the form's cells rather than a copy, so cells_ must outlive it.
  // This is why the destructor detaches and deletes it first.
  GridModel(const std::vector<std::vector<std::string>>& cells, int cols, QObject* parent)
      : QAbstractTableModel(parent), cells_(cells), cols_(cols) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    // The header row is not a model row: cells_ holding 11 rows gives 10.
    return parent.isValid() ? 0 : std::max(0, int(cells_.size()) - 1);
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : cols_; }
  QVariant data(const QModelIndex& idx, int role) const override {
    if (role != Qt::DisplayRole || !idx.isValid()) return {};
    return Q(cells_[idx.row() + 1][idx.column()]);
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole || o != Qt::Horizontal || cells_.empty() || section < 0 ||
        section >= int(cells_[0].size()))
      return {};
    return Q(cells_[0][section]);
  }
  // Tells the attached view that the whole table changed after the cells were rewritten in place.
  void reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  const std::vector<std::vector<std::string>>& cells_;
  int cols_;
};

namespace {
// Keyboard preview: keys meant for any control of the form reach the form first.
class KeyPreviewFilter : public QObject {
 public:
  explicit KeyPreviewFilter(Tbtabfrm* form) : QObject(form), form_(form) {}

 protected:
  // This filter sits on the application, so it sees keys for every widget. It acts only on keys
  // meant for this window, and only while KeyPreview is on. F1 presses and releases are always
  // swallowed, and HelpKeyPairing decides whether FormKeyDown gets 112. Enter outside a button is
  // swallowed only when FormKeyPress handles it.
  bool eventFilter(QObject* obj, QEvent* ev) override {
    const QEvent::Type t = ev->type();
    if ((t != QEvent::KeyPress && t != QEvent::KeyRelease) || !form_->KeyPreview() || !obj->isWidgetType() ||
        static_cast<QWidget*>(obj)->window() != form_)
      return false;
    auto* k = static_cast<QKeyEvent*>(ev);
    if (k->key() == Qt::Key_F1) {
      if (f1_.Wanted(*k)) form_->FormKeyDown(112);
      return true;
    }
    // Enter on a focused button is that button's.
    if (t == QEvent::KeyPress && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
        !qobject_cast<QPushButton*>(obj))
      return form_->FormKeyPress(13);
    return false;
  }

 private:
  Tbtabfrm* form_;
  app::HelpKeyPairing f1_;
};

class GridDelegate : public QStyledItemDelegate {
 public:
  GridDelegate(Tbtabfrm* form) : QStyledItemDelegate(form), form_(form) {}
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& idx) const override {
    // The view's row is shifted by one because cells_ row 0 is the header.
    form_->tabDrawCell(*p, idx.column(), idx.row() + 1, opt.rect, opt.state);
  }

 private:
  Tbtabfrm* form_;
};

// The fixed header row, painted by the same handler as the line rows.
class GridHeader : public QHeaderView {
 public:
  GridHeader(Tbtabfrm* form) : QHeaderView(Qt::Horizontal), form_(form) {}

 protected:
  void paintSection(QPainter* p, const QRect& rect, int logicalIndex) const override {
    if (!rect.isValid()) return;
    form_->tabDrawCell(*p, logicalIndex, 0, rect, QStyle::State_None);
  }

 private:
  Tbtabfrm* form_;
};
}  // namespace

// ---- the form --------------------------------------------------------------------------------

Tbtabfrm::Tbtabfrm(QWidget* owner) : QDialog(owner) {
  LoadReportGlyphs();
  ui.setupUi(this);
  // The form uses an 11-pixel dialog face, while the grid gets the 8-pixel fixed-pitch font
  // derived from the designed one.
  setFont(PixelFont({"MS Sans Serif", "Liberation Sans", "Sans Serif"}, 11));
  gridFont_ = GridFontOf(ui.tab->font());
  ui.tab->setFont(gridFont_);
  setBackgroundRole(QPalette::Button);

  auto* header = new GridHeader(this);
  ui.tab->setHorizontalHeader(header);
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setMinimumSectionSize(1);
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  header->setFixedHeight(rowPixels);
  ui.tab->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ui.tab->verticalHeader()->setDefaultSectionSize(rowPixels);
  ui.tab->setItemDelegate(new GridDelegate(this));
  ui.tab->setTabKeyNavigation(false);
  ui.tab->setFocus();  // the grid is the form's active control

  // The form watches the grid and all its parts, so wheel turns and double clicks reach
  // eventFilter wherever they land.
  for (QObject* o : {static_cast<QObject*>(ui.tab), static_cast<QObject*>(ui.tab->viewport()),
                     static_cast<QObject*>(ui.tab->verticalScrollBar()),
                     static_cast<QObject*>(ui.tab->horizontalScrollBar()), static_cast<QObject*>(header)})
    o->installEventFilter(this);
  keyPreviewFilter_ = new KeyPreviewFilter(this);
  qApp->installEventFilter(keyPreviewFilter_);  // limited to this window's widgets

  app::SetButtonKind(ui.button_hilfe, app::ButtonKind::Help);
  connect(ui.button_ende, &QPushButton::clicked, this, &Tbtabfrm::button_endeClick);
  connect(ui.button_druck, &QPushButton::clicked, this, &Tbtabfrm::button_druckClick);
  connect(ui.button_hilfe, &QPushButton::clicked, this, &Tbtabfrm::button_hilfeClick);
  connect(ui.button_db, &QPushButton::clicked, this, &Tbtabfrm::button_dbClick);
  connect(ui.button_mail, &QPushButton::clicked, this, &Tbtabfrm::button_mailClick);
  connect(ui.button_extra, &QPushButton::clicked, this, &Tbtabfrm::button_extraClick);

  FormCreate();
}

Tbtabfrm::~Tbtabfrm() {
  // The application-wide filter is taken off first, so no key event reaches it while the form is
  // being torn down.
  qApp->removeEventFilter(keyPreviewFilter_);
  // The model reads the cells, which go before the dialog's children do.
  ui.tab->setModel(nullptr);
  delete model_;
}

void Tbtabfrm::FormCreate() {
  ReportListEntry& e = currentReportList();
  const QRect work = app::WorkArea();
  const int H = work.height(), W = work.width();
  int winW = width(), winH;

  // 1-2: height for the rows that fit the work area
  int fit = std::max(0, (H - extraPixels) / rowPixels);
  // For example, a work area 768 pixels high fits (768 - 100) / 21 = 31 rows. A list of 10 lines
  // needs 11 rows with its header, so visibleRows is 11 and winH is 11 x 21 + 100 = 331.
  visibleRows = uint16_t(std::min<int>(fit, e.lineCount + 1));
  winH = visibleRows * rowPixels + extraPixels;
  // Very short lists get a further 100 pixels of height.
  if (visibleRows < 5) winH += extraPixels;

  // 3: wide lists take the work area's width
  const int cols = std::clamp<int>(e.columnCount, 1, maxColumns);
  int sum = 0;
  for (int k = 0; k < cols; ++k) sum += ColumnPixels(e.columnWidths[k]);
  // When the columns together exceed 770 pixels, the window starts at the full work area width.
  if (sum > 770) winW = W;

  // 4-7: captions and buttons
  ui.button_ende->setText(Amp(LabelText(9604)));
  ui.button_druck->setText(Amp(LabelText(9510)));
  ui.button_hilfe->setText(Amp(LabelText(9608)));
  // firstPaint lets tabDrawCell fit the grid's width once, on the first paint of a last column.
  firstPaint = true;
  // closeKey records how the window closed. It is 27 for the end button, 13 after a pick and 30
  // for the extra button.
  closeKey = 27;
  setWindowTitle(Q(::windowTitle.view()));
  ui.button_druck->setEnabled(printEnabled);
  ui.button_hilfe->setEnabled(helpTopic != 0);
  if (extraButtonOn) {
    ui.button_db->setVisible(false);
    ui.button_extra->setVisible(true);
    ui.button_extra->setText(Q(extraButtonCaption.view()));
  } else {
    ui.button_extra->setVisible(false);
    ui.button_db->setVisible(dbHook != NoOp && dbButtonOn);
    // The database button is shown only when a hook is set and the button is switched on.
    if (!dbForCorrespondence) ui.button_db->setText(QString::fromUtf8("Daten für &Export-DB"));
  }
  ui.button_mail->setVisible(mailHook != NoOp);

  // 8-10: rows, columns, options, widths
  const int rows = e.lineCount + 1;
  // One row more than the list has lines, for the header.
  cells_.assign(rows, std::vector<std::string>(cols));
  ui.tab->setShowGrid(gridLines);
  ui.tab->setSelectionMode(QAbstractItemView::SingleSelection);
  ui.tab->setSelectionBehavior(listSelectable ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  // T starts with 20 pixels, the width of a vertical bar, and adds every column.
  int T = 20;
  std::vector<int> colPixels(cols);
  for (int k = 0; k < cols; ++k) {
    colPixels[k] = ColumnPixels(e.columnWidths[k]);
    T += colPixels[k];
  }

  // 11-12: grid size and scroll bars
  bool hBar = false, vBar = false;
  int gridW, gridH;
  // A grid that fits keeps its full width; a wider one is cut to the window less 20 pixels and
  // gets a horizontal bar.
  if (T < winW - 20) {
    gridW = T;
  } else {
    gridW = winW - 20;
    hBar = true;
  }
  // Since visibleRows is at most lineCount + 1, this case means every row fits. A wide grid then
  // gets an extra row's height for its horizontal bar, while a narrow one gives back the 20 pixels
  // reserved for a vertical bar.
  if (e.lineCount < visibleRows) {
    gridH = visibleRows * rowPixels + 4;
    if (T > winW - 20)
      gridH += rowPixels;
    else
      gridW -= scrollBarPixels;
  } else {
    vBar = true;
    gridH = visibleRows * rowPixels + 4;
  }
  // 13-14
  int gridX = 2;
  // A grid that is both too wide and too long gets both bars and loses one row of height;
  // otherwise a window narrower than 800 pixels centres the grid.
  if (T > gridW && rows > visibleRows) {
    hBar = vBar = true;
    gridH = visibleRows * rowPixels - rowPixels;
  } else if (winW < 800) {
    gridX = (winW - gridW) / 2;
  }
  ui.tab->setHorizontalScrollBarPolicy(hBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  ui.tab->setVerticalScrollBarPolicy(vBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  ui.tab->setGeometry(gridX, ui.tab->y(), gridW, gridH);

  // 15: a wide grid takes the buttons along
  if (gridW > 810) {
    // A wide grid moves the buttons along with it, at steps of about 152 to 160 pixels from the
    // grid's left edge.
    ui.button_mail->move(gridX + 36, ui.button_mail->y());
    ui.button_ende->move(gridX + 196, ui.button_ende->y());
    ui.button_druck->move(gridX + 348, ui.button_druck->y());
    ui.button_hilfe->move(gridX + 500, ui.button_hilfe->y());
    ui.button_db->move(gridX + 652, ui.button_db->y());
  }

  // 16-18: the header and the lines, read from the list file
  rtl::Seek(reportFile, 0);
  CheckIo(103);
  // Each row is split into cols cells by the entry's column stops and widths. The header gets five
  // spaces as its prefix, and each line gets its number written to five places. LineNumberOfRow
  // reads this prefix back, and tabDrawCell hides it in column 0.
  auto fill = [&](int row, const ShortText<164>& text, bool isHeader, std::string_view prefix) {
    ListColumns c;
    c.stops = e.columnStops;
    c.widths = e.columnWidths;
    c.count = uint8_t(cols);
    cells_[row] = SplitRow(text, c, isHeader, keepTilde, prefix);
  };
  fill(0, e.header, true, "     ");
  // Lines are read one after another from the start of the file, each record loaded into the
  // shared reportLine.
  for (int i = 1; i <= e.lineCount; ++i) {
    uint8_t rec[ReportLineRecord::size]{};
    rtl::Read(reportFile, rec);
    CheckIo(104);
    reportLine.load(rec);
    fill(i, reportLine.text, false, NumberText(i, 5).view());
  }
  model_ = new GridModel(cells_, cols, this);
  ui.tab->setModel(model_);
  // Each section is one pixel wider than its column, for the grid line.
  for (int k = 0; k < cols; ++k) ui.tab->horizontalHeader()->resizeSection(k, colPixels[k] + 1);

  // 19-20: the selected line, near the top when it can be
  int sel = e.selectedRow;
  topRow_ = 1;
  if (rows > visibleRows) topRow_ = TopRowFor(sel, visibleRows, rows);
  if (e.lineCount > 0) {
    // The stored row is clamped to the lines that exist, then made 0-based: a selectedRow of 0
    // selects the first line.
    int selRow = std::clamp(sel, 1, int(e.lineCount)) - 1;
    QModelIndex idx = model_->index(selRow, 0);
    // The current index is set without touching the selection; the selection then covers the whole
    // row across every column.
    ui.tab->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    ui.tab->selectionModel()->select(
        QItemSelection(idx, model_->index(selRow, cols - 1)), QItemSelectionModel::ClearAndSelect);
  }

  // 21-23
  keyPreview_ = listSelectable;
  int m = std::max(gridX + gridW, ui.button_db->x() + ui.button_db->width());
  // The window shrinks to 32 pixels past the grid or the database button, whichever reaches
  // further, but never grows here.
  if (m + 32 < winW) winW = m + 32;
  // The computed size is the window's own, frame included.
  app::CentreOnScreen(this, QSize(winW, winH));
}

void Tbtabfrm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The grid knows its scroll range only once it is laid out: the top row is set again then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The queued pass runs after layout and clamps the top row to the scroll range now known.
        if (topRow_ >= 1 && model_ && model_->rowCount() > 0)
          ui.tab->verticalScrollBar()->setValue(std::min(topRow_ - 1, ui.tab->verticalScrollBar()->maximum()));
      },
      Qt::QueuedConnection);
  if (topRow_ >= 1 && model_ && model_->rowCount() > 0) ui.tab->verticalScrollBar()->setValue(topRow_ - 1);
  // changeEvent also calls FormActivate each time the window becomes active again.
  FormActivate();
}

void Tbtabfrm::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void Tbtabfrm::FormActivate() {
  // A list that cannot be selected leaves the focus on the end button.
  if (!listSelectable) ui.button_ende->setFocus();
}

// ---- painting --------------------------------------------------------------------------------

void Tbtabfrm::tabDrawCell(QPainter& p, int col, int row, const QRect& rect, QStyle::State state) {
  if (row < 0 || row >= RowCount() || col < 0 || col >= int(cells_[row].size())) return;
  const QPalette& pal = ui.tab->palette();
  CellLook look;
  if (row == 0) {
    // The header row is drawn in button colours.
    look = {pal.color(QPalette::Button), pal.color(QPalette::Button)};
    look.text = pal.color(QPalette::ButtonText);
  } else {
    // A cell counts as marked when it is selected or holds the focus.
    const bool marked = (state & (QStyle::State_Selected | QStyle::State_HasFocus)) != 0;
    CellLook start{QColor(0, 0, 0), QColor(255, 255, 255)};
    if (marked) start = {pal.color(QPalette::Active, QPalette::HighlightedText), pal.color(QPalette::Active, QPalette::Highlight)};
    // Every line cell rereads its record to get its colour codes; when the read fails, the cell
    // keeps the start look.
    look = ReadReportLine(LineNumberOfRow(row), 101, 102) ? LineCellLook(reportLine, listSelectable, marked, start)
                                                          : start;
  }

  const std::string& cell = cells_[row][col];
  std::string_view text = cell;
  // Column 0 drops the five-character line number prefix; a shorter cell shows nothing.
  if (col == 0) text = text.size() > 5 ? text.substr(5) : std::string_view();

  p.save();
  QFont f = gridFont_;
  f.setItalic(look.italic);
  f.setStrikeOut(look.strikeOut);
  p.setFont(f);
  p.fillRect(rect, look.back);
  p.setPen(look.text);
  p.setClipRect(rect);
  p.drawText(rect.adjusted(1, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Q(text));
  if (row == 0 && gridLines) {
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(rect.topRight(), rect.bottomRight());
    p.drawLine(rect.bottomLeft(), rect.bottomRight());
  }
  p.restore();

  if (firstPaint && col == int(cells_[row].size()) - 1) {
    firstPaint = false;
    // The grid ends at the last column's right edge (its frame included), plus room for the
    // vertical bar; applied after this paint.
    int w = ui.tab->width();
    // Grids 779 pixels wide or more keep their width; narrower ones end at the last column's right
    // edge plus both frame sides.
    if (w < 779) w = rect.x() + rect.width() + 2 * ui.tab->frameWidth();
    if (RowCount() > visibleRows) w += scrollBarPixels;
    // The resize is queued so that the grid is not resized in the middle of its own paint.
    if (w != ui.tab->width())
      QMetaObject::invokeMethod(this, [this, w] { ui.tab->resize(w, ui.tab->height()); }, Qt::QueuedConnection);
  }
}

// ---- input -----------------------------------------------------------------------------------

int Tbtabfrm::LineNumberOfRow(int row) const {
  if (row < 0 || row >= RowCount()) return 0;
  std::string_view s = cells_[row][0];
  s = s.substr(0, 5);
  int n = 0;
  // Only digits count, so padding is skipped: "   42" gives 42. A row out of range gives 0.
  for (char c : s)
    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
  return n;
}

int Tbtabfrm::CurrentRow() const {
  QModelIndex idx = ui.tab->currentIndex();
  // Without a current index, the first line is taken.
  return idx.isValid() ? idx.row() + 1 : 1;
}

void Tbtabfrm::Pick(int32_t seekSite, int32_t readSite) {
  int row = CurrentRow();
  // When the line cannot be read, nothing changes and the window stays open.
  if (!ReadReportLine(LineNumberOfRow(row), seekSite, readSite)) return;
  lineChosen = true;
  closeKey = 13;
  currentReportList().selectedRow = uint16_t(row);
  accept();
}

bool Tbtabfrm::FormKeyPress(int key) {
  // Enter picks only in selectable lists; otherwise false lets the key go on to the focused
  // widget.
  if (key == 13 && listSelectable) {
    Pick(107, 108);
    return true;
  }
  return false;
}

bool Tbtabfrm::FormKeyDown(int key) {
  // 112 is the value the key preview filter passes for F1.
  if (key != 112) return false;
  button_hilfeClick();
  return true;
}

void Tbtabfrm::tabDblClick() {
  if (!listSelectable) return;
  int row = CurrentRow();
  // With a line hook, a double click runs the hook on the line and repaints the grid instead of
  // closing the window.
  if (lineHookOn) {
    if (!ReadReportLine(LineNumberOfRow(row), 105, 106)) return;
    lineHook();
    ui.tab->viewport()->update();
    return;
  }
  Pick(105, 106);
}

bool Tbtabfrm::eventFilter(QObject* obj, QEvent* ev) {
  const QEvent::Type t = ev->type();
  if (t == QEvent::Wheel &&
      (obj == ui.tab || obj == ui.tab->viewport() || obj == ui.tab->verticalScrollBar() ||
       obj == ui.tab->horizontalScrollBar() || obj == ui.tab->horizontalHeader())) {
    bool handled = false;
    auto* w = static_cast<QWheelEvent*>(ev);
    // A negative vertical delta is a turn towards the user, that is, downwards.
    if (w->angleDelta().y() < 0)
      tabMouseWheelDown(handled);
    else
      tabMouseWheelUp(handled);
    ev->accept();
    // The event is accepted either way, but only a handled turn is kept from the grid.
    return handled;
  }
  if (t == QEvent::MouseButtonDblClick && (obj == ui.tab->viewport() || obj == ui.tab->horizontalHeader())) {
    // The handler is deferred so that the grid has moved its current index to the clicked row
    // before the line is read.
    QTimer::singleShot(0, this, [this] { tabDblClick(); });
    return false;
  }
  return QDialog::eventFilter(obj, ev);
}

void Tbtabfrm::keyPressEvent(QKeyEvent* e) {
  // Esc does not close the viewer.
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---- buttons ---------------------------------------------------------------------------------

void Tbtabfrm::button_endeClick() {
  closeKey = 27;
  reject();
}

void Tbtabfrm::button_druckClick() {
  // After each hook, the focus goes back to the end button.
  printHook();
  ui.button_ende->setFocus();
}

void Tbtabfrm::button_hilfeClick() { ShowHelp(); }

void Tbtabfrm::button_dbClick() {
  dbHook();
  ui.button_ende->setFocus();
}

void Tbtabfrm::button_mailClick() {
  mailHook();
  ui.button_ende->setFocus();
}

void Tbtabfrm::button_extraClick() {
  closeKey = 30;
  reject();
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetTableViewerState() {
  // visibleRows is the only shared variable of this file besides btabfrm.
  visibleRows = 0;
}
