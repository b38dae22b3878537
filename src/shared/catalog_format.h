// Record layout of the text catalog "text.txt" and the catalog compiler's source form.
// No Qt here: the compiler tool and the fuzzer link this without the GUI.
//
// A catalog is a file of 94-byte records with no header and no separators:
//   0   1  letter   category letter, an ASCII capital
//   1   2  number   text number, 16-bit unsigned, little-endian
//   3   1  length   significant text bytes, 0..90 (a larger byte is read as 90)
//   4  90  text     Windows-1252; bytes after length are not significant
// Records are grouped by category, the groups in ascending order of their letters.
//
// Source form (UTF-8, one record a line):
//   E 9406 Der Laufwerksbuchstabe ist nicht gültig
// the letter, one or more blanks, the number, then one blank and the text up to the end of the
// line, taken as it stands (blanks included). Blank lines and lines whose first non-blank
// character is '#' are skipped. A CR before the line end is dropped.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shorttext.h"

namespace catalogrec {
constexpr std::size_t letter = 0;
constexpr std::size_t number = 1;  // 16-bit LE
constexpr std::size_t length = 3;  // ShortText<90>: length byte, then the characters
constexpr std::size_t text = 4;
constexpr std::size_t textCapacity = 90;
constexpr std::size_t size = 94;
}  // namespace catalogrec
static_assert(catalogrec::text + catalogrec::textCapacity == catalogrec::size);
static_assert(catalogrec::length + ShortText<catalogrec::textCapacity>::recordSize == catalogrec::size);

constexpr uint32_t catalogRecordSize = catalogrec::size;
// Entries of the in-memory index; a longer catalog is refused.
constexpr std::size_t catalogIndexCapacity = 5000;
constexpr int catalogSectionCount = 7;

struct CatalogRecord {
  uint8_t letter = 0;
  uint16_t number = 0;
  ShortText<90> text;
};

using CatalogRecordBytes = std::array<uint8_t, catalogrec::size>;

// Decodes one whole record; a length byte above 90 is cut to 90.
CatalogRecord DecodeCatalogRecord(const uint8_t* rec);
// Encodes one record; the bytes after the text are zero.
void EncodeCatalogRecord(const CatalogRecord& r, uint8_t* rec);

// Section (1..7) of a category letter: E F H I K T U; 0 for any other letter.
int CatalogSectionOf(char letter);

// A finding of the compiler, reported as "file:line: reason" (line 0: no line).
struct CatalogMessage {
  std::size_t line = 0;
  std::string text;
};

struct CatalogSourceResult {
  std::vector<CatalogRecord> records;
  std::vector<std::size_t> lines;         // source line of each record
  std::vector<CatalogMessage> errors;     // any error refuses the source
  std::vector<CatalogMessage> warnings;
  bool ok() const { return errors.empty(); }
};

// Parses the source form. Refuses a letter outside A..Z, a number outside 0..65535, a text over
// 90 bytes in Windows-1252, a character Windows-1252 cannot hold (or bytes that are no UTF-8),
// a category below the one before it, and more than 5000 records. Warns on a repeated letter and
// number, since only the first of them is ever found.
CatalogSourceResult ParseCatalogSource(std::string_view source);

// The catalog file's bytes for the records.
std::string EmitCatalog(const std::vector<CatalogRecord>& records);

struct CatalogDecompileResult {
  std::string source;
  std::vector<CatalogMessage> errors;    // line = record position + 1
  std::vector<CatalogMessage> warnings;
  bool ok() const { return errors.empty(); }
};

// The source form of a catalog file's bytes. Whole records only; a tail shorter than a record is
// reported as a warning. A text holding a line break or a letter outside A..Z cannot be written
// as a source line and is an error.
CatalogDecompileResult DecompileCatalog(std::string_view bytes);

// "file:line: reason" / "file: reason".
std::string FormatCatalogMessage(std::string_view file, const CatalogMessage& m, bool warning);
