// Report list files on any bytes, along the viewer's reading path without its window: the first
// byte is the line width, the next 22 the column stops, the rest the list file's records. Each
// whole record is decoded, split into the grid's cells, stored and decoded again; its text is
// also placed into a new line at a column taken from the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_require.h"
#include "records/reports/reportline_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + maxColumns) return 0;
  const uint8_t lineWidth = data[0];
  ColumnStops stops{};
  std::memcpy(stops.data(), data + 1, maxColumns);
  const ListColumns columns = ComputeColumns(lineWidth, stops);
  Require(columns.count >= 1 && columns.count <= maxColumns);

  const uint8_t* file = data + 1 + maxColumns;
  const size_t records = (size - 1 - maxColumns) / ReportLineRecord::size;  // a short tail is no record
  for (size_t i = 0; i < records; ++i) {
    const uint8_t* rec = file + i * ReportLineRecord::size;
    ReportLineRecord line;
    line.load(rec);
    Require(line.text.length() <= 164 && line.textColour.length() <= 1 && line.backColour.length() <= 1);

    for (bool header : {false, true}) {
      auto cells = SplitRow(line.text, columns, header, rec[5] & 1, header ? "     " : "    1");
      Require(cells.size() == columns.count);
      Require(cells[0].size() <= 5u + columns.widths[0]);
      for (size_t k = 1; k < cells.size(); ++k) Require(cells[k].size() <= columns.widths[k]);
    }

    uint8_t again[ReportLineRecord::size];
    line.store(again);
    ReportLineRecord back;
    back.load(again);
    Require(back.key == line.key && back.text == line.text && back.textColour == line.textColour &&
            back.backColour == line.backColour && back.italic == line.italic && back.strikeOut == line.strikeOut);

    ShortText<164> expanded = line.text;
    expandTabs(expanded);
    Require(expanded.pos("\t") == 0);
    ShortText<164> placed = ShortText<164>::bytes(std::string(162, ' '));
    MarkColumns(placed, stops);
    PlaceText(placed, rec[4], line.text);
    Require(placed.length() <= 164);
  }
  return 0;
}
