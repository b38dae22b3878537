/*
 * Converts between a catalog record's bytes and CatalogRecord, and maps category letters to
 * sections 1 to 7, numbered in ascending letter order like the record groups.
 */
#include "shared/catalog_format.h"

CatalogRecord DecodeCatalogRecord(const uint8_t* rec) {
  CatalogRecord r;
  r.letter = rec[catalogrec::letter];
  // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
  r.number = uint16_t(rec[catalogrec::number] | (rec[catalogrec::number + 1] << 8));
  r.text.load(rec + catalogrec::length);
  return r;
}

void EncodeCatalogRecord(const CatalogRecord& r, uint8_t* rec) {
  rec[catalogrec::letter] = r.letter;
  rec[catalogrec::number] = uint8_t(r.number & 0xFF);
  rec[catalogrec::number + 1] = uint8_t(r.number >> 8);
  r.text.store(rec + catalogrec::length);
}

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
