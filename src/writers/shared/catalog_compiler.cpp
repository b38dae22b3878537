#include "writers/shared/catalog_compiler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>

#include "platform/cp1252.h"
#include "records/shared/catalog.h"

namespace {

// Only space and tab count as blanks; other whitespace is part of a line's content.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Converts the text to Windows-1252; on failure names the first character that does not fit.
bool textToCp1252(std::string_view utf8, std::string& out, std::string& reason) {
  // The usual case converts in one call; the loop only runs to find what made the conversion fail.
  if (cp1252::fromUtf8(utf8, out)) return true;
  for (std::size_t i = 0, n = 0; i < utf8.size(); i += n) {
    char32_t cp;
    if (!cp1252::decodeUtf8(utf8, i, cp, n)) {
      reason = "the line is not valid UTF-8 (bytes";
      for (std::size_t k = i; k < i + n; ++k) {
        char hex[8];
        std::snprintf(hex, sizeof hex, " %02X", unsigned(uint8_t(utf8[k])));
        reason += hex;
      }
      reason += ")";
      return false;
    }
    // A negative result means the code point has no Windows-1252 byte.
    if (cp1252::byteOf(cp) < 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "character U+%04X has no Windows-1252 form", unsigned(cp));
      reason = buf;
      return false;
    }
  }
  // Reached only if every character decodes and maps, yet the conversion still failed.
  reason = "the line is not valid UTF-8";
  return false;
}

// A number given twice in a category: every later record is named with the line of the first,
// in the order of the source. Sorted once rather than looked up record by record in a tree.
void WarnDuplicates(CatalogSourceResult& res) {
  const auto& recs = res.records;
  // Letter above number, so ordering by key orders by category, then by number within it.
  auto key = [&](std::size_t k) { return uint32_t(recs[k].letter) << 16 | uint32_t(recs[k].number); };
  // A source written in the order of its numbers, as catalogs are, has none: one look at each
  // neighbour instead of the sort.
  bool ascending = true;
  // Strictly ascending keys cannot repeat. Since the parser already refuses falling categories,
  // only numbers out of order within a category lead to the sort.
  for (std::size_t k = 1; k < recs.size() && ascending; ++k) ascending = key(k - 1) < key(k);
  if (ascending) return;
  std::vector<std::size_t> order(recs.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  const std::size_t before = res.warnings.size();
  for (std::size_t k = 1, first = 0; k < order.size(); ++k) {
    // A new key starts a new group, whose first member is the reference for its repeats.
    if (key(order[k]) != key(order[first])) {
      first = k;
      continue;
    }
    const CatalogRecord& r = recs[order[k]];
    res.warnings.push_back({res.lines[order[k]], std::string("duplicate ") + char(r.letter) + " " +
                                                     std::to_string(r.number) + " (first at line " +
                                                     std::to_string(res.lines[order[first]]) +
                                                     "); only the first is ever found"});
  }
  // Only the warnings added here are reordered, back into source order, which the key sort had
  // lost.
  std::stable_sort(res.warnings.begin() + std::ptrdiff_t(before), res.warnings.end(),
                   [](const CatalogMessage& a, const CatalogMessage& b) { return a.line < b.line; });
}

}  // namespace

// An error skips its line and parsing goes on, so one run reports every bad line; records and
// lines grow together, entry for entry.
CatalogSourceResult ParseCatalogSource(std::string_view src) {
  CatalogSourceResult res;
  // A catalog holds at most catalogIndexCapacity records: room for them up front, so the records
  // are not moved again and again while the source is read.
  res.records.reserve(catalogIndexCapacity);
  res.lines.reserve(catalogIndexCapacity);
  std::string bytes, reason;  // of the current line, their room kept from line to line
  // The letter of the last line that passed every check before the order check; 0 lets any first
  // letter through.
  uint8_t previousLetter = 0;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  bool tooMany = false;
  while (pos < src.size()) {
    std::size_t end = src.find('\n', pos);
    if (end == std::string_view::npos) end = src.size();
    std::string_view line = src.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first line may begin with a byte order mark.
    if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // byte order mark

    std::size_t first = 0;
    while (first < line.size() && isBlank(line[first])) ++first;
    // Blank and comment lines count toward line numbers but make no record.
    if (first == line.size() || line[first] == '#') continue;

    auto fail = [&](std::string why) { res.errors.push_back({lineNo, std::move(why)}); };
    if (first != 0) {
      fail("a record line begins with its category letter, not with a blank");
      continue;
    }
    uint8_t letter = uint8_t(line[0]);
    if (letter < 'A' || letter > 'Z') {
      // A printable ASCII byte is shown as itself and anything else by its number.
      std::string shown = letter < 0x80 && letter >= 0x20 ? std::string(1, char(letter)) : "byte " + std::to_string(letter);
      fail("category letter '" + shown + "' is outside A..Z");
      continue;
    }
    std::size_t i = 1;
    if (i >= line.size() || !isBlank(line[i])) {
      fail("expected a blank after the category letter");
      continue;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t digitsStart = i;
    uint64_t number = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      // Accumulation stops once the value passes 65536, so a long digit run cannot overflow and is
      // still refused below. Example: "1234567" stops at 123456, is refused, and is quoted as
      // written.
      if (number <= 65536) number = number * 10 + uint64_t(line[i] - '0');
      ++i;
    }
    if (i == digitsStart) {
      fail("text number missing after the category letter");
      continue;
    }
    if (number > 65535) {
      fail("text number " + std::string(line.substr(digitsStart, i - digitsStart)) + " is outside 0..65535");
      continue;
    }
    std::string_view text;
    if (i < line.size()) {
      // Exactly one blank separates the number from the text; any further blanks belong to the
      // text.
      if (line[i] != ' ') {
        fail("expected a blank between the number and the text");
        continue;
      }
      text = line.substr(i + 1);
    }
    if (!textToCp1252(text, bytes, reason)) {
      fail(reason);
      continue;
    }
    // Measured in Windows-1252 bytes, so ü counts as one byte though UTF-8 gives it two.
    if (bytes.size() > catalogrec::textCapacity) {
      fail("text is " + std::to_string(bytes.size()) + " bytes in Windows-1252, at most 90 fit");
      continue;
    }
    // Checked after the line's own checks, so a malformed line neither sets nor breaks the order.
    if (letter < previousLetter) {
      fail(std::string("category ") + char(letter) + " follows category " + char(previousLetter) +
           "; categories must be in ascending order");
      continue;
    }
    previousLetter = letter;
    // previousLetter is already updated, so later lines are still checked for order. The capacity
    // error appears once, at the first surplus line, and no surplus line makes a record.
    if (res.records.size() >= catalogIndexCapacity) {
      if (!tooMany) fail("more than 5000 records");
      tooMany = true;
      continue;
    }
    CatalogRecord r;
    r.letter = letter;
    r.number = uint16_t(number);
    r.text = ShortText<90>::bytes(bytes);
    res.records.push_back(r);
    res.lines.push_back(lineNo);
  }
  res.lineCount = lineNo;
  WarnDuplicates(res);
  return res;
}

std::vector<CatalogMessage> CatalogStartProblems(const std::vector<CatalogRecord>& records,
                                                 const std::vector<std::size_t>& lines, std::size_t lastLine) {
  std::vector<CatalogMessage> out;
  std::map<char, std::size_t> firstLineOf;
  // emplace keeps a letter's first record line; later records of that letter do not replace it.
  for (std::size_t k = 0; k < records.size(); ++k) firstLineOf.emplace(char(records[k].letter), lines[k]);
  for (const auto& [letter, line] : firstLineOf)
    if (CatalogSectionOf(letter) == 0)
      out.push_back({line, std::string("category ") + letter +
                               " is none of the seven the setup reads (E F H I K T U): its texts are never "
                               "found" + (letter > 'A' ? " and the setup, counting it, stops with \"DATEIEN fehlen\"" : "")});
  // A missing letter's finding points where it belongs: the first line of the next letter present,
  // or lastLine if none follows. Example: with E F I K T U present, the missing H is reported at
  // I's first line.
  for (char letter : std::string_view("EFHIKTU")) {
    if (firstLineOf.count(letter)) continue;
    auto next = firstLineOf.upper_bound(letter);
    out.push_back({next != firstLineOf.end() ? next->second : lastLine,
                   std::string("no category ") + letter +
                       ": the setup needs all of E F H I K T U and stops at its start with \"DATEIEN fehlen\""});
  }
  return out;
}

std::vector<CatalogMessage> CheckCatalogFile(std::string_view bytes) {
  std::vector<CatalogMessage> out;
  // An empty result means the setup starts with the file; any finding means it does not.
  if (bytes.empty()) return {{0, "empty: no record at all"}};
  const std::size_t count = bytes.size() / catalogrec::size;
  // A compiled catalog is whole records; anything else is some other file (its source, most
  // likely), whose bytes read as records would only give a finding a record.
  if (bytes.size() % catalogrec::size != 0)
    return {{0, std::to_string(bytes.size()) + " bytes, not a whole number of " + std::to_string(catalogrec::size) +
                    "-byte records: no compiled catalog (kivro-catalog compile makes one from its source)"}};
  // An oversized file gets the load's verdict first; only the first catalogIndexCapacity records
  // are examined below.
  if (count > catalogIndexCapacity) out.push_back({0, CatalogLoadProblem(bytes)});
  std::vector<CatalogRecord> records;
  std::vector<std::size_t> numbers;
  uint8_t previous = 0;
  for (std::size_t k = 0; k < count && k < catalogIndexCapacity; ++k) {
    CatalogRecord r = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(bytes.data()) + k * catalogrec::size);
    if (r.letter < 'A' || r.letter > 'Z') {
      // One finding for a run of them: a file that is no catalog would give one a record.
      if (out.empty() || out.back().text.rfind("category letter byte", 0) != 0)
        out.push_back({k + 1, "category letter byte " + std::to_string(r.letter) + " is outside A..Z"});
      continue;
    }
    if (r.letter < previous)
      out.push_back({k + 1, std::string("category ") + char(r.letter) + " follows category " + char(previous) +
                                "; the setup finds only texts of categories in ascending order"});
    // The highest letter so far, so after one record falls out of order the next is compared with
    // that highest letter, not with the fallen one.
    previous = std::max(previous, r.letter);
    records.push_back(r);
    // Record numbers stand in for source lines in CatalogStartProblems.
    numbers.push_back(k + 1);
  }
  std::vector<CatalogMessage> start = CatalogStartProblems(records, numbers, std::max<std::size_t>(count, 1));
  out.insert(out.end(), start.begin(), start.end());
  // The load's own verdict, where the findings above do not already explain it.
  if (std::string why = CatalogLoadProblem(bytes); !why.empty() && out.empty()) out.push_back({0, why});
  return out;
}

void EncodeCatalogRecords(const CatalogRecord* records, std::size_t count, uint8_t* out) {
  for (std::size_t k = 0; k < count; ++k) EncodeCatalogRecord(records[k], out + k * catalogrec::size);
}

// One zero-filled record-sized slot per record, each then filled by EncodeCatalogRecord.
std::string EmitCatalog(const std::vector<CatalogRecord>& records) {
  std::string out(records.size() * catalogrec::size, '\0');
  EncodeCatalogRecords(records.data(), records.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

CatalogDecompileResult DecompileCatalog(std::string_view bytes) {
  CatalogDecompileResult res;
  std::size_t count = bytes.size() / catalogrec::size;
  if (bytes.size() % catalogrec::size != 0)
    res.warnings.push_back({0, "the last " + std::to_string(bytes.size() % catalogrec::size) +
                                   " bytes are no whole record and are left out"});
  for (std::size_t k = 0; k < count; ++k) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(bytes.data()) + k * catalogrec::size;
    CatalogRecord r = DecodeCatalogRecord(rec);
    std::size_t recNo = k + 1;
    // The length byte is read raw from the record, since the decoded text no longer shows its
    // stored value.
    if (rec[catalogrec::length] > catalogrec::textCapacity)
      res.warnings.push_back({recNo, "length byte " + std::to_string(rec[catalogrec::length]) + " read as 90"});
    if (r.letter < 'A' || r.letter > 'Z') {
      res.errors.push_back({recNo, "category letter byte " + std::to_string(r.letter) + " is outside A..Z"});
      continue;
    }
    // A line break would split the record over two source lines that would not parse back as one
    // record.
    if (r.text.pos("\n") || r.text.pos("\r")) {
      res.errors.push_back({recNo, std::string("text of ") + char(r.letter) + " " + std::to_string(r.number) +
                                       " holds a line break, which a source line cannot hold"});
      continue;
    }
    res.source += char(r.letter);
    res.source += ' ';
    res.source += std::to_string(r.number);
    // An empty text writes no blank after the number, a line ParseCatalogSource reads back as an
    // empty text.
    if (!r.text.empty()) {
      res.source += ' ';
      res.source += r.text.toUtf8();
    }
    res.source += '\n';
  }
  return res;
}

std::string FormatCatalogMessage(std::string_view file, const CatalogMessage& m, bool warning) {
  std::string s(file);
  if (m.line) s += ":" + std::to_string(m.line);
  s += warning ? ": warning: " : ": ";
  s += m.text;
  return s;
}
