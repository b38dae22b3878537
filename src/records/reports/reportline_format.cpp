/*
 * Reads and writes the 177-byte report line record field by field at its fixed offsets, and does a
 * list's text work. That work computes column widths from stops, marks stops in a blank line,
 * expands tabs, overlays text at a column and cuts a row into grid cells. ComputeColumns yields
 * the stops and widths that SplitRow cuts by, and PlaceText expands tabs before it overlays.
 */
#include "records/reports/reportline_format.h"

#include <algorithm>

#include "records/shared/recordfields.h"

void ReportLineRecord::load(const uint8_t* rec) {
  textColour.load(rec + offTextColour);
  backColour.load(rec + offBackColour);
  strikeOut = rec[offStrikeOut];
  italic = rec[offItalic];
  key = int32_t(GetLE32(rec + offKey));
  reserved = GetLE16(rec + offReserved);
  text.load(rec + offText);
}

void ReportLineRecord::store(uint8_t* rec) const {
  textColour.store(rec + offTextColour);
  backColour.store(rec + offBackColour);
  rec[offStrikeOut] = strikeOut;
  rec[offItalic] = italic;
  PutLE32(rec + offKey, uint32_t(key));
  PutLE16(rec + offReserved, reserved);
  text.store(rec + offText);
}

ListColumns ComputeColumns(uint8_t lineWidth, const ColumnStops& stops) {
  ListColumns c;
  c.stops = stops;
  // The run works on bytes; a width above 164 would wrap the closing stop to 0.
  int width = std::min<int>(lineWidth, maxLineWidth);
  std::array<int, maxColumns> copy{};
  c.count = maxColumns;
  for (int k = 0; k < maxColumns; ++k) {
    copy[k] = stops[k];
    if (stops[k] == 0) {
      copy[k] = width + 1;
      c.count = uint8_t(k + 1);
      break;
    }
  }
  for (int k = 0; k < c.count; ++k) {
    // Example: width 80 and stops {10, 30, 0} give copy {10, 30, 81}, count 3 and widths {9, 19,
    // 50}; the character at each stop belongs to no column.
    int w = (k == 0) ? copy[0] - 1 : copy[k] - copy[k - 1] - 1;
    c.widths[k] = uint8_t(std::clamp(w, 0, 255));
  }
  return c;
}

void MarkColumns(ShortText<164>& text, const ColumnStops& stops) {
  for (uint8_t stop : stops) {
    if (stop == 0) break;
    // The stop is the mark's 1-based position; a stop beyond the text's current length is skipped.
    if (stop <= text.length()) text[stop - 1] = columnMark;
  }
}

void expandTabs(ShortText<164>& text) {
  std::size_t p;
  while ((p = text.pos("\t")) != 0) {
    // Example: a tab at position 3 becomes a blank and five more blanks are inserted, so what
    // followed starts at 9; a tab at position 8 only becomes a blank.
    text[p - 1] = ' ';
    // Blanks are inserted even where the text is full: the loop ends at the next multiple of 8.
    for (std::size_t k = 0; (p + k) % 8 != 0; ++k) text.insert(" ", p + k);
  }
}

void PlaceText(ShortText<164>& line, uint8_t column, const ShortText<164>& text) {
  ShortText<164> expanded = text;
  expandTabs(expanded);
  std::string s;
  if (column > 1) s = std::string(line.view().substr(0, std::min<std::size_t>(column - 1, line.length())));
  s += expanded.view();
  // Example: line "abcdefgh", column 3 and text "XY" give "ab" + "XY" + "efgh", because the text
  // overwrites as many old characters as it has.
  std::size_t from = std::size_t(column) + expanded.length();  // 1-based position in the old line
  if (from < 1) from = 1;
  if (from <= line.length()) s += line.view().substr(from - 1);
  line = ShortText<164>::bytes(s);
}

std::vector<std::string> SplitRow(ShortText<164> text, const ListColumns& columns, bool header, bool keepTilde,
                                  std::string_view prefix) {
  if (header || !keepTilde) {
    if (std::size_t t = text.pos("~")) text[t - 1] = ' ';
  }
  const std::string_view mark(&columnMark, 1);
  if (header) {
    if (std::size_t m = text.pos(mark)) text[m - 1] = ' ';
  } else {
    for (std::size_t i = 0; i < text.length(); ++i)
      if (text[i] == columnMark) text[i] = ' ';
  }
  std::vector<std::string> cells;
  // Clamping keeps cell 0 present for a count of 0 and keeps reads of widths within its 22
  // entries.
  int count = std::clamp<int>(columns.count, 1, maxColumns);
  cells.reserve(count);
  cells.push_back(std::string(prefix) + text.copy(1, columns.widths[0]).str());
  // With stops {10, 30, 0} and widths {9, 19, 50}, cells 1 and 2 take positions 11..29 and 31..80,
  // and the stops' own positions fall between cells.
  for (int k = 1; k < count; ++k) cells.push_back(text.copy(std::size_t(columns.stops[k - 1]) + 1, columns.widths[k]).str());
  return cells;
}
