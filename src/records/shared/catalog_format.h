// Record layout of the text catalog "text.txt" (the compiler of its source form is
// writers/shared/catalog_compiler.h). No Qt here: the tools and the fuzzer link this without the GUI.
//
// A catalog is a file of 94-byte records with no header and no separators:
//   0   1  letter   category letter, an ASCII capital
//   1   2  number   text number, 16-bit unsigned, little-endian
//   3   1  length   significant text bytes, 0..90 (a larger byte is read as 90)
//   4  90  text     Windows-1252; bytes after length are not significant
// Records are grouped by category, the groups in ascending order of their letters.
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
