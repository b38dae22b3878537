// The text catalog against plain code doing the same work on the same file of 5000 records:
// loading (the layer's open, one read of the file, the index built) against one read() of the
// file and the same index built from it; and lookups spread over all seven categories against
// the same index held in memory, each text read with one pread() of its record. For reading the
// figures, the lookups are also set against the same index with the texts in memory (no read).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "compare.h"
#include "gui/shared/catalogtexts.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/catalog_format.h"
#include "support/temp_drives.h"
#include "writers/shared/catalog_compiler.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLetters[] = "EFHIKTU";
constexpr int kLookups = 50000;

// The baseline's index: per category the number and record position of each record, in file
// order, searched the way the catalog searches its own.
struct PlainIndex {
  std::array<std::vector<std::pair<uint16_t, uint16_t>>, 256> byLetter;
  void Build(const uint8_t* bytes, std::size_t records) {
    for (auto& v : byLetter) v.clear();
    for (std::size_t k = 0; k < records; ++k) {
      const uint8_t* rec = bytes + k * catalogRecordSize;
      byLetter[rec[catalogrec::letter]].push_back(
          {uint16_t(rec[catalogrec::number] | rec[catalogrec::number + 1] << 8), uint16_t(k)});
    }
  }
  int Find(char letter, uint16_t number) const {
    for (const auto& [n, pos] : byLetter[uint8_t(letter)])
      if (n == number) return pos;
    return -1;
  }
};

}  // namespace

int main() {
  fs::path root = bench::WorkFolder("catalog");
  support::LayOutDrives(root, "C");
  fs::create_directories(root / "drive_c" / "WKIVROD" / "TDB");
  rtl::UseDriveTable((root / "dosdevices").string());
  rtl::ChDir("C:\\");
  rtl::IOResult();
  std::vector<CatalogRecord> records;
  for (std::size_t k = 0; k < catalogIndexCapacity; ++k) {
    CatalogRecord r;
    r.letter = uint8_t(kLetters[k * 7 / catalogIndexCapacity]);
    r.number = uint16_t(k);
    r.text = ShortText<90>::bytes("Text Nummer " + std::to_string(k) + " mit etwas Inhalt $$$ bis zum Ende");
    records.push_back(r);
  }
  const fs::path host = root / "drive_c" / "WKIVROD" / "TDB" / "text.txt";
  std::ofstream(host, std::ios::binary) << EmitCatalog(records);
  std::vector<std::pair<char, uint16_t>> probes;
  std::mt19937 rng(5000);
  for (int i = 0; i < kLookups; ++i) {
    const CatalogRecord& r = records[rng() % records.size()];
    probes.push_back({char(r.letter), r.number});
  }

  bool ok = true;
  std::vector<uint8_t> bytes(catalogIndexCapacity * catalogRecordSize);
  PlainIndex index;
  // Goal 2: the layer's open checks the name, the drive and the lock before the same read and
  // index; about ten microseconds on a load of some 40 (one read of 470 KB from the cache).
  ok &= bench::Compare({"catalog/load", 2.0,
                        [&](bench::Sample& s) {
                          LoadTextCatalog("\\WKIVROD\\TDB");
                          s.ok = catalogReady;
                        },
                        [&](bench::Sample& s) {
                          int fd = ::open(host.c_str(), O_RDONLY);
                          s.ok = ::read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
                          ::close(fd);
                          index.Build(bytes.data(), catalogIndexCapacity);
                        },
                        {}});

  LoadTextCatalog("\\WKIVROD\\TDB");
  const std::string name = "catalog/lookups-" + std::to_string(kLookups);
  auto project = [&](bench::Sample& s) {
    std::size_t found = 0;
    for (const auto& [letter, number] : probes) found += !LookupText(letter, number).empty();
    s.ok = found == probes.size();
  };
  int fd = ::open(host.c_str(), O_RDONLY);
  // Goal 1.5: the same index and one read of a record per lookup, through the layer's seek and
  // read with their result codes.
  ok &= bench::Compare({name + "/index-and-pread", 1.5, project,
                        [&](bench::Sample& s) {
                          std::size_t found = 0;
                          uint8_t rec[catalogRecordSize];
                          for (const auto& [letter, number] : probes) {
                            int pos = index.Find(letter, number);
                            if (pos < 0 || ::pread(fd, rec, catalogRecordSize, off_t(pos) * catalogRecordSize) !=
                                               ssize_t(catalogRecordSize))
                              continue;
                            found += !DecodeCatalogRecord(rec).text.empty();
                          }
                          s.ok = found == probes.size();
                        },
                        {}});
  ::close(fd);
  // No goal: for reading the figures only (the catalog reads its texts from its file).
  ok &= bench::Compare({name + "/index-and-texts-in-memory", 0, project,
                        [&](bench::Sample& s) {
                          std::size_t found = 0;
                          for (const auto& [letter, number] : probes) {
                            int pos = index.Find(letter, number);
                            if (pos >= 0) found += !DecodeCatalogRecord(bytes.data() + pos * catalogRecordSize).text.empty();
                          }
                          s.ok = found == probes.size();
                        },
                        {}});
  UnloadTextCatalog();
  fs::remove_all(root);
  return ok ? 0 : 1;
}
