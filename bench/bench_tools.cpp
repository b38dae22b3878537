// The tools at each of $KIVRO_BENCH_SIZES, four data files of random bytes with the record sizes a
// data set has (members 200, banks 512, the master file 2697, the largest 16384): `kivro-backup
// create` and `extract` against a user-space copy of the same bytes through a buffer of the same
// size (256 KiB) into a new file that is synced, as the tools sync what they place (the copy is
// kivro_copybaseline, a program built and linked as the tools are, so that it starts as fast);
// cp of the same host files stays in the table
// for reference. `verify` against one cmp of the same bytes with a copy of them, and `kivro-pack
// build` of the catalog and the same files against the same synced copy of them (cp for
// reference); each a process of its own, its peak memory that of the process. `kivro-catalog
// compile` has one size only: a catalog holds at most 5000 records (470 KB), compiled from its
// source against the synced copy of the source (cp for reference).
//
// Goals: create and extract read and write each byte once, as the copy does, with a record loop
// between that moves each record once in memory (into its block, or out of it with its zeros), so
// 1.3 times the copy at most; build reads and writes each byte once with a block loop between, so
// twice the copy's time at most; verify reads the set and the host files once, as cmp reads both
// files, so half again cmp's time at most; compile parses every line of its source, so twice the
// copy's time at most.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare.h"
#include "records/shared/catalog_format.h"

namespace fs = std::filesystem;

namespace {

struct DataFile {
  const char* name;
  uint16_t recordSize;
};
constexpr DataFile kFiles[] = {
    {"MITGLIED.DAT", 200}, {"BANKEN.DAT", 512}, {"VEREIN.DAT", 2697}, {"BUCHUNG.DAT", 16384}};

}  // namespace

int main() {
  const std::string copier = std::string(KIVRO_BINARY_DIR) + "/kivro_copybaseline";
  const fs::path root = bench::WorkFolder("tools");
  const std::string tool = std::string(KIVRO_BINARY_DIR) + "/kivro-backup";
  const std::string pack = std::string(KIVRO_BINARY_DIR) + "/kivro-pack";
  const std::string catalogTool = std::string(KIVRO_BINARY_DIR) + "/kivro-catalog";
  const fs::path catalog = fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt";
  const fs::path host = root / "host", sets = root / "sets", out = root / "out", copies = root / "copies";
  bool ok = true;
  for (uint64_t size : bench::Sizes()) {
    const std::string tag = bench::SizeName(size);
    fs::remove_all(host);
    fs::create_directories(host);
    std::ofstream manifest(host / "manifest");
    std::vector<std::string> hostFiles;
    int i = 0;
    for (const DataFile& f : kFiles) {
      uint64_t bytes = size / std::size(kFiles) / f.recordSize * f.recordSize;
      bench::WriteRandomFile(host / f.name, bytes, uint64_t(++i));
      manifest << f.recordSize << " \\WKIVROD\\MIT\\" << f.name << " " << f.name << "\n";
      hostFiles.push_back((host / f.name).string());
    }
    manifest.close();
    const std::vector<std::string> create = {tool, "create", sets.string(), "1", (host / "manifest").string()};
    auto cpInto = [&](const fs::path& dir) {
      std::vector<std::string> cp = {"cp"};
      cp.insert(cp.end(), hostFiles.begin(), hostFiles.end());
      cp.push_back(dir.string());
      return cp;
    };
    const std::vector<std::string> cp = cpInto(copies);
    auto freshOutputs = [&] {
      fs::remove_all(sets);
      fs::remove_all(copies);
      fs::create_directories(sets);
      fs::create_directories(copies);
    };
    auto copy = [&](bench::Sample& s) { bench::RunProcess(cp, s); };
    std::vector<std::string> copyHost = {copier, (copies / "all").string()};
    copyHost.insert(copyHost.end(), hostFiles.begin(), hostFiles.end());
    auto runCreate = [&](bench::Sample& s) { bench::RunProcess(create, s); };
    ok &= bench::Compare({"tool-create/" + tag + "/copy-256KiB", 1.3, runCreate,
                          [&](bench::Sample& s) { bench::RunProcess(copyHost, s); }, freshOutputs});
    ok &= bench::Compare({"tool-create/" + tag + "/cp", 0, runCreate, copy, freshOutputs});

    // The set and the copies stay for verify and extract.
    bench::Sample made;
    freshOutputs();
    bench::RunProcess(create, made);
    bench::RunProcess(cp, made);
    // cmp compares two files: the host files joined into one and a copy of it, so that one cmp
    // process reads the same bytes as verify, and no more process start-ups than verify has.
    {
      std::ofstream all(host / "all", std::ios::binary);
      for (const auto& f : hostFiles) all << std::ifstream(f, std::ios::binary).rdbuf();
    }
    fs::copy_file(host / "all", copies / "all");
    if (!made.ok) {
      ok = false;
      continue;
    }
    ok &= bench::Compare({"tool-verify/" + tag + "/cmp", 1.5,
                          [&](bench::Sample& s) {
                            bench::RunProcess({tool, "verify", sets.string(), "1", (host / "manifest").string()}, s);
                          },
                          [&](bench::Sample& s) {
                            bench::RunProcess({"cmp", (host / "all").string(), (copies / "all").string()}, s);
                          },
                          {}});
    auto runExtract = [&](bench::Sample& s) {
      bench::RunProcess({tool, "extract", sets.string(), "1", out.string()}, s);
    };
    ok &= bench::Compare({"tool-extract/" + tag + "/copy-256KiB", 1.3, runExtract,
                          [&](bench::Sample& s) {
                            fs::create_directories(out);
                            bench::RunProcess({copier, (out / "set").string(), (sets / "HRZ00001.001").string()}, s);
                          },
                          [&] { fs::remove_all(out); }});
    ok &= bench::Compare({"tool-extract/" + tag + "/cp", 0, runExtract,
                          [&](bench::Sample& s) {
                            fs::create_directories(out);
                            bench::RunProcess(cpInto(out), s);
                          },
                          [&] { fs::remove_all(out); }});

    // The package: the catalog first, then the five files.
    {
      std::ofstream packManifest(host / "pack-manifest");
      packManifest << catalog.string() << "\t\\WKIVROD\\TDB\\text.txt\n";
      for (const DataFile& f : kFiles) packManifest << (host / f.name).string() << "\t\\WKIVROD\\" << f.name << "\n";
    }
    std::vector<std::string> cpPacked = cpInto(copies);
    cpPacked.insert(cpPacked.begin() + 1, catalog.string());
    std::vector<std::string> copyPacked = {copier, (copies / "all").string(), catalog.string()};
    copyPacked.insert(copyPacked.end(), hostFiles.begin(), hostFiles.end());
    auto runBuild = [&](bench::Sample& s) {
      bench::RunProcess({pack, "build", (host / "pack-manifest").string(), out.string()}, s);
    };
    auto freshPackage = [&] {
      fs::remove_all(out);
      fs::remove_all(copies);
      fs::create_directories(out);
      fs::create_directories(copies);
    };
    ok &= bench::Compare({"pack-build/" + tag + "/copy-256KiB", 2.0, runBuild,
                          [&](bench::Sample& s) { bench::RunProcess(copyPacked, s); }, freshPackage});
    ok &= bench::Compare({"pack-build/" + tag + "/cp", 0, runBuild,
                          [&](bench::Sample& s) { bench::RunProcess(cpPacked, s); }, freshPackage});
    fs::remove_all(out);
  }

  // The catalog compiler at the largest catalog: 5000 records in seven categories.
  {
    std::ofstream source(root / "catalog.src");
    for (std::size_t k = 0; k < catalogIndexCapacity; ++k)
      source << "EFHIKTU"[k * 7 / catalogIndexCapacity] << " " << k << " Text Nummer " << k
             << " mit etwas Inhalt, Umlaute äöü und $$$ bis zum Ende\n";
  }
  auto runCompile = [&](bench::Sample& s) {
    bench::RunProcess({catalogTool, "compile", (root / "catalog.src").string(), (root / "catalog.out").string()}, s);
  };
  auto freshCatalog = [&] {
    fs::remove(root / "catalog.out");
    fs::remove(root / "catalog.copy");
  };
  ok &= bench::Compare({"catalog-compile/5000-records/copy-256KiB", 2.0, runCompile,
                        [&](bench::Sample& s) {
                          bench::RunProcess({copier, (root / "catalog.copy").string(), (root / "catalog.src").string()}, s);
                        },
                        freshCatalog});
  ok &= bench::Compare({"catalog-compile/5000-records/cp", 0, runCompile,
                        [&](bench::Sample& s) {
                          bench::RunProcess({"cp", (root / "catalog.src").string(), (root / "catalog.copy").string()}, s);
                        },
                        freshCatalog});
  fs::remove_all(root);
  return ok ? 0 : 1;
}
