#include "shared/catalog.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "platform/files.h"
#include "shared/catalog_format.h"
#include "shared/dialogs.h"
#include "shared/environment.h"
#include "shared/recordfields.h"
#include "shared/routines.h"
#include "shared/textfaults.h"

bool catalogReady = false;
bool reportTextFaults = false;
ShortText<50> errorInsert;
ShortText<80> questionInsert;
ShortText<50> helpInsert;
ShortText<50> infoInsert;
ShortText<50> labelInsert;

namespace {

struct IndexEntry {
  uint16_t number = 0;
  uint16_t position = 0;  // record position in the file, from 0
};
struct Section {
  uint16_t start = 0;  // index entries before the section's first record
  uint16_t count = 0;
};

rtl::File catalogFile;
// Entry k of the design (numbered from 1) is catalogIndex[k - 1].
std::array<IndexEntry, catalogIndexCapacity> catalogIndex;
std::size_t indexCount = 0;
std::array<Section, catalogSectionCount> catalogSections{};

std::set<uint32_t> faultsOpen;             // texts whose fault box is open now
std::set<uint32_t>* faultScope = nullptr;  // texts already reported by the activating box

void resetCatalog() {
  if (catalogFile.isOpen()) rtl::Close(catalogFile);
  rtl::IOResult();
  indexCount = 0;
  catalogSections = {};
}

void reportMissingText(char letter, uint16_t number) {
  const uint32_t key = uint32_t(uint8_t(letter)) << 16 | number;
  if (faultsOpen.count(key)) return;
  if (faultScope && !faultScope->insert(key).second) return;
  faultsOpen.insert(key);
  std::set<uint32_t>* outerScope = faultScope;
  faultScope = nullptr;
  ShowPlainBox("TEXTDAT-Fehler", ShortText<255>("TEXTDAT not ok.:") + letter + NumberText(number, 4), 0);
  faultScope = outerScope;
  faultsOpen.erase(key);
}

}  // namespace

TextFaultScope::TextFaultScope(std::set<uint32_t>& reported) : previous_(faultScope) { faultScope = &reported; }
TextFaultScope::~TextFaultScope() { faultScope = previous_; }

void UnloadTextCatalog() {
  resetCatalog();
  catalogReady = false;
}

void LoadTextCatalog(const ShortText<255>& folder) {
  resetCatalog();
  const ShortText<255> path = folder.copy(1, 20) + "\\text.txt";
  rtl::Assign(catalogFile, path.view());
  rtl::Reset(catalogFile, catalogRecordSize);
  ioCode = rtl::IOResult();
  catalogReady = ioCode == 0;
  if (!catalogReady) return;

  // Whole records only: a tail shorter than a record is never read.
  const int64_t records = rtl::FileSize(catalogFile);
  if (rtl::IOResult() != 0 || records < 0 || records > int64_t(catalogIndexCapacity)) {
    // A longer catalog than the index holds is refused whole rather than half indexed.
    resetCatalog();
    catalogReady = false;
    return;
  }

  // The records come in with one block read into a buffer that lives only for the load; the
  // index is all that is kept.
  std::unique_ptr<uint8_t[]> block(new uint8_t[std::size_t(records) * catalogRecordSize + 1]);
  uint32_t got = 0;
  if (records > 0) rtl::BlockRead(catalogFile, block.get(), uint32_t(records), &got);
  const bool readOk = rtl::IOResult() == 0 && got == uint32_t(records);

  int sectionsFound = 0;
  uint8_t previousLetter = 'A';
  uint16_t inSection = 0;
  for (uint32_t k = 0; k < got && k < catalogIndexCapacity; ++k) {
    const uint8_t* rec = block.get() + std::size_t(k) * catalogRecordSize;
    const uint8_t letter = rec[catalogrec::letter];
    if (letter > previousLetter) {
      ++sectionsFound;
      if (sectionsFound >= 2 && sectionsFound - 1 <= catalogSectionCount)
        catalogSections[sectionsFound - 2].count = inSection;
      if (sectionsFound <= catalogSectionCount) catalogSections[sectionsFound - 1].start = uint16_t(indexCount);
      previousLetter = letter;
      inSection = 0;
    }
    catalogIndex[indexCount].number = GetLE16(rec + catalogrec::number);
    catalogIndex[indexCount].position = uint16_t(k);
    ++indexCount;
    ++inSection;
  }
  if (!readOk) {
    catalogReady = false;  // the partial index stays; the last section keeps no count
  } else {
    if (sectionsFound >= 1 && sectionsFound <= catalogSectionCount)
      catalogSections[sectionsFound - 1].count = inSection;
    catalogReady = sectionsFound == catalogSectionCount;
  }
  rtl::IOResult();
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
      rtl::Seek(catalogFile, catalogIndex[k].position);
      rtl::Read(catalogFile, rec.data());
      if (rtl::IOResult() == 0) {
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

ShortText<164> FetchText(char letter, uint16_t number, const ShortText<255>& insertion) {
  const ShortText<80> insert = insertion;
  rtl::IOResult();
  ShortText<164> text = LookupText(letter, number);
  if (!catalogReady) {
    if (letter == 'H') return {};  // a missing help line is never reported
    if (reportTextFaults) {
      reportMissingText(letter, number);
      catalogReady = false;
    } else {
      catalogReady = true;
    }
    return {};
  }
  const std::size_t p = text.pos("$$$");
  if (p != 0) text = text.copy(1, p - 1) + insert + text.copy(p + 3, 99);
  return text;
}

// The insertion text of a category serves the one text fetched next.
template <std::size_t N, std::size_t M>
static ShortText<N> FetchTextTakingInsert(char letter, uint16_t number, ShortText<M>& insert) {
  ShortText<N> t = FetchText(letter, number, insert);
  insert.clear();
  return t;
}

ShortText<80> ErrorText(uint16_t number) { return FetchTextTakingInsert<80>('E', number, errorInsert); }
ShortText<164> QuestionText(uint16_t number) { return FetchTextTakingInsert<164>('F', number, questionInsert); }
ShortText<164> InfoText(uint16_t number) { return FetchTextTakingInsert<164>('I', number, infoInsert); }
ShortText<80> LabelText(uint16_t number) { return FetchTextTakingInsert<80>('T', number, labelInsert); }

ShortText<80> TitleText(uint16_t number) { return FetchText('U', number, ShortText<255>()); }
