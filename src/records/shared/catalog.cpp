#include "records/shared/catalog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "records/shared/catalog_format.h"
#include "records/shared/recordfields.h"

bool catalogReady = false;

namespace {

struct IndexEntry {
  uint16_t number = 0;
  uint16_t position = 0;  // record position in the file, from 0
};
struct Section {
  uint16_t start = 0;  // index entries before the section's first record
  uint16_t count = 0;
};
using CatalogIndex = std::array<IndexEntry, catalogIndexCapacity>;
using CatalogSections = std::array<Section, catalogSectionCount>;

rtl::File catalogFile;
// The records of a catalog taken from bytes in hand (the uninstaller's, from the medium's
// package); empty while the catalog is a file.
std::string catalogCopy;
// Entry k of the design (numbered from 1) is catalogIndex[k - 1].
CatalogIndex catalogIndex;
std::size_t indexCount = 0;
CatalogSections catalogSections{};

// Indexes the records read (at most the index's room) into index and sections, from count on: a
// group begins where a letter rises above the one before it (from 'A'). Returns the groups found.
// Only a whole read gives the last group its count.
int IndexRecords(const uint8_t* block, uint32_t got, bool whole, CatalogIndex& index, std::size_t& count,
                 CatalogSections& sections) {
  int sectionsFound = 0;
  uint8_t previousLetter = 'A';
  uint16_t inSection = 0;
  for (uint32_t k = 0; k < got && k < catalogIndexCapacity; ++k) {
    const uint8_t* rec = block + std::size_t(k) * catalogRecordSize;
    const uint8_t letter = rec[catalogrec::letter];
    if (letter > previousLetter) {
      ++sectionsFound;
      if (sectionsFound >= 2 && sectionsFound - 1 <= catalogSectionCount)
        sections[sectionsFound - 2].count = inSection;
      if (sectionsFound <= catalogSectionCount) sections[sectionsFound - 1].start = uint16_t(count);
      previousLetter = letter;
      inSection = 0;
    }
    index[count].number = GetLE16(rec + catalogrec::number);
    index[count].position = uint16_t(k);
    ++count;
    ++inSection;
  }
  if (whole && sectionsFound >= 1 && sectionsFound <= catalogSectionCount) sections[sectionsFound - 1].count = inSection;
  return sectionsFound;
}

void resetCatalog() {
  if (catalogFile.isOpen()) rtl::Close(catalogFile);
  rtl::IOResult();
  catalogCopy.clear();
  indexCount = 0;
  catalogSections = {};
}

}  // namespace

void UnloadTextCatalog() {
  resetCatalog();
  catalogReady = false;
}

int ReadTextCatalog(const ShortText<255>& folder) {
  resetCatalog();
  const ShortText<255> path = folder.copy(1, 20) + "\\text.txt";
  rtl::Assign(catalogFile, path.view());
  rtl::Reset(catalogFile, catalogRecordSize);
  const int code = rtl::IOResult();
  catalogReady = code == 0;
  if (!catalogReady) return code;

  // Whole records only: a tail shorter than a record is never read.
  const int64_t records = rtl::FileSize(catalogFile);
  if (rtl::IOResult() != 0 || records < 0 || records > int64_t(catalogIndexCapacity)) {
    // A longer catalog than the index holds is refused whole rather than half indexed.
    resetCatalog();
    catalogReady = false;
    return code;
  }

  // The records come in with one block read into a buffer that lives only for the load; the
  // index is all that is kept.
  std::unique_ptr<uint8_t[]> block(new uint8_t[std::size_t(records) * catalogRecordSize + 1]);
  uint32_t got = 0;
  if (records > 0) rtl::BlockRead(catalogFile, block.get(), uint32_t(records), &got);
  const bool readOk = rtl::IOResult() == 0 && got == uint32_t(records);

  const int sectionsFound = IndexRecords(block.get(), got, readOk, catalogIndex, indexCount, catalogSections);
  // A read cut short keeps its partial index, the last section without a count.
  catalogReady = readOk && sectionsFound == catalogSectionCount;
  rtl::IOResult();
  return code;
}

void UseTextCatalog(std::string records) {
  resetCatalog();
  const std::size_t count = records.size() / catalogRecordSize;
  if (count > catalogIndexCapacity) {
    catalogReady = false;
    return;
  }
  records.resize(count * catalogRecordSize);  // a tail shorter than a record is never read
  const int sectionsFound = IndexRecords(reinterpret_cast<const uint8_t*>(records.data()), uint32_t(count), true,
                                         catalogIndex, indexCount, catalogSections);
  catalogReady = sectionsFound == catalogSectionCount;
  catalogCopy = std::move(records);
}

std::string CatalogLoadProblem(std::string_view bytes) {
  const std::size_t records = bytes.size() / catalogRecordSize;
  if (records > catalogIndexCapacity)
    return std::to_string(records) + " records; the setup loads at most " + std::to_string(catalogIndexCapacity);
  auto index = std::make_unique<CatalogIndex>();
  auto sections = std::make_unique<CatalogSections>();
  std::size_t count = 0;
  const int found = IndexRecords(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(records), true, *index, count,
                                 *sections);
  if (found != catalogSectionCount)
    return std::to_string(found) + (found == 1 ? " group" : " groups") +
           " of category letters where the setup needs exactly " + std::to_string(catalogSectionCount) +
           "; it stops with \"DATEIEN fehlen\"";
  return {};
}

ShortText<164> LookupText(char letter, uint16_t number) {
  rtl::IOResult();
  catalogReady = true;
  ShortText<164> result;
  bool found = false;
  const int section = CatalogSectionOf(letter);
  if (section != 0) {
    const Section& s = catalogSections[section - 1];
    const std::size_t last = std::min<std::size_t>(std::size_t(s.start) + s.count, indexCount);
    for (std::size_t k = s.start; k < last; ++k) {
      if (catalogIndex[k].number != number) continue;
      CatalogRecordBytes rec;
      bool read = true;
      if (!catalogCopy.empty()) {
        std::memcpy(rec.data(), catalogCopy.data() + std::size_t(catalogIndex[k].position) * catalogRecordSize,
                    catalogRecordSize);
      } else {
        rtl::Seek(catalogFile, catalogIndex[k].position);
        rtl::Read(catalogFile, rec.data());
        read = rtl::IOResult() == 0;
      }
      if (read) {
        const CatalogRecord r = DecodeCatalogRecord(rec.data());
        if (r.letter == uint8_t(letter) && r.number == number) {
          result = r.text;
          found = true;
        }
      }
      break;  // later entries with the same number are never reached
    }
  }
  if (!found) catalogReady = false;
  return result;
}

ShortText<164> WithInsertion(const ShortText<164>& text, const ShortText<255>& insertion) {
  const ShortText<80> insert = insertion;
  const std::size_t p = text.pos("$$$");
  if (p == 0) return text;
  return text.copy(1, p - 1) + insert + text.copy(p + 3, 99);
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetCatalogState() {
  UnloadTextCatalog();
}
