// The catalog compiler: the source form of the text catalog, compiled into the catalog file and
// back. Only kivro-catalog, the tests and the fuzzer need it; the setup reads the compiled file.
//
// Source form (UTF-8, one record a line):
//   E 9406 Der Laufwerksbuchstabe ist nicht gültig
// the letter, one or more blanks, the number, then one blank and the text up to the end of the
// line, taken as it stands (blanks included). Blank lines and lines whose first non-blank
// character is '#' are skipped. A CR before the line end is dropped.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/shared/catalog_format.h"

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
  std::size_t lineCount = 0;              // lines of the source, a last one without its line end too
  bool ok() const { return errors.empty(); }
};

// Parses the source form. Refuses a letter outside A..Z, a number outside 0..65535, a text over
// 90 bytes in Windows-1252, a character Windows-1252 cannot hold (or bytes that are no UTF-8),
// a category below the one before it, and more than 5000 records. Warns on a repeated letter and
// number, since only the first of them is ever found.
CatalogSourceResult ParseCatalogSource(std::string_view source);

// What the setup needs of a catalog to start: the seven categories it reads (E F H I K T U), each
// present, and no other letter, which it would count as a category of its own or never find.
// Each finding carries the line (lines[k] is record k's) where it shows: a foreign letter's first
// record, or for a missing category the first record after where it belongs (lastLine when none).
std::vector<CatalogMessage> CatalogStartProblems(const std::vector<CatalogRecord>& records,
                                                 const std::vector<std::size_t>& lines, std::size_t lastLine);

// Whether the setup can load a compiled catalog and start with it: its load of the bytes
// (records/shared/catalog.h), the categories it needs (above), letters that no source could give or
// that fall below the ones before them; bytes that are no whole records are no catalog at all (its
// source given in its place shows so), said alone. Empty when the setup starts with it; line =
// record number.
std::vector<CatalogMessage> CheckCatalogFile(std::string_view bytes);

// The catalog file's bytes for the records.
std::string EmitCatalog(const std::vector<CatalogRecord>& records);
// The same for count records, into out (count records of catalogrec::size bytes).
void EncodeCatalogRecords(const CatalogRecord* records, std::size_t count, uint8_t* out);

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
