/*
 * Converts a catalog record between its bytes (letter byte, 16-bit little-endian number,
 * length-prefixed text) and its fields, and maps a category letter to its section.
 */
#include "records/shared/catalog_format.h"

#include "records/shared/recordfields.h"

CatalogRecord DecodeCatalogRecord(const uint8_t* rec) {
  CatalogRecord r;
  r.letter = rec[catalogrec::letter];
  r.number = GetLE16(rec + catalogrec::number);
  r.text.load(rec + catalogrec::length);
  return r;
}

void EncodeCatalogRecord(const CatalogRecord& r, uint8_t* rec) {
  rec[catalogrec::letter] = r.letter;
  PutLE16(rec + catalogrec::number, r.number);
  r.text.store(rec + catalogrec::length);
}

// Sections 1 to 7 follow the letters' alphabetical order; any other letter gives 0.
int CatalogSectionOf(char letter) {
  switch (letter) {
    case 'E': return 1;
    case 'F': return 2;
    case 'H': return 3;
    case 'I': return 4;
    case 'K': return 5;
    case 'T': return 6;
    case 'U': return 7;
    default: return 0;
  }
}
