// Extracting a package of 30 entries holding about 200 MB onto a drive, beside copying the same
// 30 files with cp (the kernel copies) and with dd bs=16384 (the same shape of reads and writes as
// the package's blocks), all in the same run on the same file system. The extraction is measured
// without its 10 ms pause per entry and, once more, with it. Every iteration starts after a sync,
// so no method pays for the write-back of another.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/extract.h"
#include "installer/package_format.h"
#include "installer/setupfrm.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "shared/environment.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 30;
constexpr uint64_t kTotal = 200ull * 1000 * 1000;

struct World {
  fs::path root, files, medium, target;
  uint64_t bytes = 0;
  std::string shellFiles;  // the 30 host files, quoted, for cp and dd

  World() {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_extract";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);

    // Beside the build, on the disk the product would be installed to, not in a memory /tmp.
    std::string tmpl = (fs::path(KIVRO_BINARY_DIR) / "bench-extract-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    files = root / "files";
    medium = root / "drive_e";
    target = root / "drive_d" / "WKIVROD";
    for (auto* d : {"files", "drive_c", "drive_d/WKIVROD/TDB", "drive_e", "dosdevices"}) fs::create_directories(root / d);
    for (char c : std::string("cde"))
      fs::create_directory_symlink(root / (std::string("drive_") + c), root / "dosdevices" / (std::string(1, c) + ":"));

    // Entry 1 is the compiled catalog, so the environment starts as in a real run; 29 files
    // share the rest, of different sizes, none a whole number of blocks.
    std::vector<PackageInput> inputs;
    fs::copy_file(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt", files / "text.txt");
    inputs.push_back({"\\WKIVROD\\TDB\\text.txt", (files / "text.txt").string()});
    bytes = fs::file_size(files / "text.txt");
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 2654435761u) >> 13);
    uint64_t share = (kTotal - bytes) / (kEntries - 1);
    for (int i = 2; i <= kEntries; ++i) {
      uint64_t size = share / 2 + (share * (i - 2)) / (kEntries - 2) + 977;  // half to one and a half shares
      if (i == kEntries) size = kTotal - bytes;
      std::string n = "f" + std::to_string(i) + ".bin";
      std::ofstream out(files / n, std::ios::binary);
      for (uint64_t left = size; left;) {
        uint64_t k = std::min<uint64_t>(left, chunk.size());
        out.write(chunk.data(), std::streamsize(k));
        left -= k;
      }
      bytes += size;
      inputs.push_back({"\\WKIVROD\\" + n, (files / n).string()});
    }
    std::string error;
    if (!WritePackage(medium.string(), inputs, error)) {
      fprintf(stderr, "bench_extract: %s\n", error.c_str());
      std::exit(1);
    }
    for (const auto& in : inputs) shellFiles += " '" + in.hostPath + "'";

    rtl::UseDriveTable((root / "dosdevices").string());
    rtl::ChDir("D:\\");
    rtl::IOResult();
    sourceDir = "E:\\";
    progressLabel = nullptr;
  }
  ~World() { fs::remove_all(root); }
};

World& world() {
  static World w;
  return w;
}

void Settle(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

void Extract(benchmark::State& state, bool pauses) {
  World& w = world();
  extractPauses = pauses;
  for (auto _ : state) {
    Settle(state);
    ExtractPackage();
    if (!runOk) state.SkipWithError("the extraction failed");
  }
  extractPauses = true;
  state.SetBytesProcessed(int64_t(state.iterations() * w.bytes));
}

void BM_ExtractPackage(benchmark::State& state) { Extract(state, false); }
void BM_ExtractPackageWithPauses(benchmark::State& state) { Extract(state, true); }

void Shell(benchmark::State& state, const std::string& cmd) {
  World& w = world();
  for (auto _ : state) {
    Settle(state);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * w.bytes));
}

void BM_Cp(benchmark::State& state) {
  World& w = world();
  Shell(state, "cp" + w.shellFiles + " '" + (w.target / "cp").string() + "'");
}

void BM_DdBs16384(benchmark::State& state) {
  World& w = world();
  Shell(state, "for f in" + w.shellFiles + "; do dd if=\"$f\" of='" + (w.target / "dd").string() +
                   "'/\"${f##*/}\" bs=16384 status=none || exit 1; done");
}

void Prepare() {
  World& w = world();
  fs::create_directories(w.target / "cp");
  fs::create_directories(w.target / "dd");
}

}  // namespace

BENCHMARK(BM_ExtractPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DdBs16384)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractPackageWithPauses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
