// Loading a catalog of 5000 records and 1,000,000 lookups spread over all seven categories,
// each beside its baseline in the same run: the file read into memory with one read call, and
// the same lookups in that memory copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "platform/drives.h"
#include "platform/files.h"
#include "shared/catalog.h"
#include "shared/catalog_format.h"

namespace fs = std::filesystem;

namespace {

constexpr char kLetters[] = "EFHIKTU";

struct World {
  fs::path root, host;
  std::vector<CatalogRecord> records;
  std::vector<std::pair<char, uint16_t>> probes;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "kivro-bench-cat-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "drive_c" / "WKIVROD" / "TDB");
    fs::create_directories(root / "dosdevices");
    fs::create_directory_symlink(root / "drive_c", root / "dosdevices" / "c:");
    rtl::UseDriveTable((root / "dosdevices").string());
    rtl::ChDir("C:\\");
    rtl::IOResult();
    for (std::size_t k = 0; k < catalogIndexCapacity; ++k) {
      CatalogRecord r;
      r.letter = uint8_t(kLetters[k * 7 / catalogIndexCapacity]);
      r.number = uint16_t(k);
      r.text = ShortText<90>::bytes("Text Nummer " + std::to_string(k) + " mit etwas Inhalt $$$ bis zum Ende");
      records.push_back(r);
    }
    host = root / "drive_c" / "WKIVROD" / "TDB" / "text.txt";
    std::ofstream(host, std::ios::binary) << EmitCatalog(records);
    std::mt19937 rng(5000);
    for (int i = 0; i < 1000000; ++i) {
      const CatalogRecord& r = records[rng() % records.size()];
      probes.push_back({char(r.letter), r.number});
    }
  }
  ~World() {
    UnloadTextCatalog();
    fs::remove_all(root);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_LoadCatalog(benchmark::State& state) {
  world();
  for (auto _ : state) {
    LoadTextCatalog("\\WKIVROD\\TDB");
    if (!catalogReady) state.SkipWithError("catalog not ready");
  }
}
BENCHMARK(BM_LoadCatalog);

void BM_Baseline_OneReadIntoMemory(benchmark::State& state) {
  const std::string path = world().host.string();
  std::vector<char> buf(catalogIndexCapacity * catalogRecordSize);
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    if (n != ssize_t(buf.size())) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_Baseline_OneReadIntoMemory);

// For reading the figures: the share of the load that is the file layer's open and close
// (path resolution through the drive table, locks), which no catalog code can avoid.
void BM_Part_FileLayerOpenClose(benchmark::State& state) {
  world();
  rtl::File f;
  rtl::Assign(f, "\\WKIVROD\\TDB\\text.txt");
  for (auto _ : state) {
    rtl::Reset(f, catalogRecordSize);
    rtl::Close(f);
    if (rtl::IOResult() != 0) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_Part_FileLayerOpenClose);

void BM_MillionLookups(benchmark::State& state) {
  World& w = world();
  LoadTextCatalog("\\WKIVROD\\TDB");
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& [letter, number] : w.probes) found += !LookupText(letter, number).empty();
    if (found != w.probes.size()) state.SkipWithError("a text was not found");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.probes.size()));
}
BENCHMARK(BM_MillionLookups)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Baseline_MillionLookupsInMemory(benchmark::State& state) {
  World& w = world();
  const std::string bytes = EmitCatalog(w.records);
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& [letter, number] : w.probes) {
      for (std::size_t k = 0; k < w.records.size(); ++k) {
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(bytes.data()) + k * catalogRecordSize;
        if (rec[0] == uint8_t(letter) && (rec[1] | rec[2] << 8) == number) {
          ShortText<164> t = DecodeCatalogRecord(rec).text;
          found += !t.empty();
          break;
        }
      }
    }
    if (found != w.probes.size()) state.SkipWithError("a text was not found");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.probes.size()));
}
BENCHMARK(BM_Baseline_MillionLookupsInMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
