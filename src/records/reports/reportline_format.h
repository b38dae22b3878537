// Report list files: the 177-byte line record, and the text work on a line that needs no window
// (column layout of a list, blank lines with their column marks, placing text, tab expansion, the
// cells the viewer makes of a line). No Qt here: the fuzzer and the tools link it alone.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shorttext.h"

// The column mark inside a line text.
constexpr char columnMark = char(179);
constexpr int maxColumns = 22;
constexpr int maxLineWidth = 164;

using ColumnStops = std::array<uint8_t, maxColumns>;  // [0] is stop 1

// One line of a report list, as it lies in the list file.
struct ReportLineRecord {
  static constexpr std::size_t offTextColour = 0;   // ShortText<1>
  static constexpr std::size_t offBackColour = 2;   // ShortText<1>
  static constexpr std::size_t offStrikeOut = 4;    // byte, 0 = off
  static constexpr std::size_t offItalic = 5;       // byte, 0 = off
  static constexpr std::size_t offKey = 6;          // int32, little-endian
  static constexpr std::size_t offReserved = 10;    // uint16, written as 0
  static constexpr std::size_t offText = 12;        // ShortText<164>
  static constexpr std::size_t size = 177;

  ShortText<1> textColour;
  ShortText<1> backColour;
  uint8_t strikeOut = 0;
  uint8_t italic = 0;
  int32_t key = 0;
  uint16_t reserved = 0;
  ShortText<164> text;

  // Whole record in hand: every byte pattern decodes (a length byte above the field's capacity is
  // cut to it); storing zero-fills the unused places of the texts.
  void load(const uint8_t* rec);
  void store(uint8_t* rec) const;
};
static_assert(ReportLineRecord::offText + ShortText<164>::recordSize == ReportLineRecord::size);
static_assert(ReportLineRecord::offBackColour + ShortText<1>::recordSize == ReportLineRecord::offStrikeOut);

// The layout of one open list (everything but its file and its counters).
struct ListColumns {
  ColumnStops stops{};    // as given by the producer
  ColumnStops widths{};   // width in characters of columns 1..count
  uint8_t count = 1;
};

// Columns of a list of the given line width: the first 0 among the stops closes the last column
// at the line's end; with no 0 there are 22 columns and the width plays no part. A stop that does
// not lie after the one before (the producer's mistake) gives a column of width 0 rather than a
// wrapped-around width.
ListColumns ComputeColumns(uint8_t lineWidth, const ColumnStops& stops);

// A new blank line: 162 blanks (the run's Blanks(164)) with a mark at every stop inside them.
void MarkColumns(ShortText<164>& text, const ColumnStops& stops);

// Tabs become blanks up to the next position 8m+1 of the text itself; at most 164 characters.
void expandTabs(ShortText<164>& text);

// Places text (cut to 164, tabs expanded) into line from the 1-based column on; the line grows to
// at most 164 characters when the text reaches beyond it.
void PlaceText(ShortText<164>& line, uint8_t column, const ShortText<164>& text);

// The grid cells of one row. Row 0 (the header): its first "~" and its first mark become blanks;
// a line row: unless keepTilde its first "~", and every mark, become blanks. Cell 0 begins with
// the five characters prefix (five blanks, or the line number right-aligned in five); cell k
// holds widths[k] characters after stop k.
std::vector<std::string> SplitRow(ShortText<164> text, const ListColumns& columns, bool header, bool keepTilde,
                                  std::string_view prefix);
