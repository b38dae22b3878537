// The tools at each of $KIVRO_BENCH_SIZES, five data files of different record sizes:
// `kivro-backup create` and `extract` against cp of the same host files into a new folder,
// `verify` against one cmp of the same bytes with a copy of them, and `kivro-pack build` of the
// catalog and the same five files against cp of them; each a process of its own, its peak memory
// that of the process. `kivro-catalog compile` has one size only: a catalog holds at most 5000
// records (470 KB), compiled from its source against cp of the source.
//
// Goals: create, extract and build read and write each byte once, as cp does, with a record or
// block loop between, so twice cp's time at most; verify reads the set and the host files
// once, as cmp reads both files, so half again cmp's time at most; compile parses every line of
// its source, so twice cp's time at most.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare.h"
#include "shared/catalog_format.h"

namespace fs = std::filesystem;

namespace {

struct DataFile {
  const char* name;
  uint16_t recordSize;
};
constexpr DataFile kFiles[] = {
    {"MITGLIED.DAT", 200}, {"BANKEN.DAT", 512}, {"KONTEN.DAT", 128}, {"SPENDEN.DAT", 1000}, {"BUCHUNG.DAT", 64}};

}  // namespace

int main() {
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
      bench::WritePatternFile(host / f.name, bytes, uint64_t(++i));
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
    ok &= bench::Compare({"tool-create/" + tag + "/cp", 2.0, [&](bench::Sample& s) { bench::RunProcess(create, s); },
                          copy, freshOutputs});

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
    ok &= bench::Compare({"tool-extract/" + tag + "/cp", 2.0,
                          [&](bench::Sample& s) { bench::RunProcess({tool, "extract", sets.string(), "1", out.string()}, s); },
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
    ok &= bench::Compare({"pack-build/" + tag + "/cp", 2.0,
                          [&](bench::Sample& s) {
                            bench::RunProcess({pack, "build", (host / "pack-manifest").string(), out.string()}, s);
                          },
                          [&](bench::Sample& s) { bench::RunProcess(cpPacked, s); },
                          [&] {
                            fs::remove_all(out);
                            fs::remove_all(copies);
                            fs::create_directories(out);
                            fs::create_directories(copies);
                          }});
    fs::remove_all(out);
  }

  // The catalog compiler at the largest catalog: 5000 records in seven categories.
  {
    std::ofstream source(root / "catalog.src");
    for (std::size_t k = 0; k < catalogIndexCapacity; ++k)
      source << "EFHIKTU"[k * 7 / catalogIndexCapacity] << " " << k << " Text Nummer " << k
             << " mit etwas Inhalt, Umlaute äöü und $$$ bis zum Ende\n";
  }
  ok &= bench::Compare({"catalog-compile/5000-records/cp", 2.0,
                        [&](bench::Sample& s) {
                          bench::RunProcess({catalogTool, "compile", (root / "catalog.src").string(),
                                             (root / "catalog.out").string()}, s);
                        },
                        [&](bench::Sample& s) {
                          bench::RunProcess({"cp", (root / "catalog.src").string(), (root / "catalog.copy").string()}, s);
                        },
                        [&] {
                          fs::remove(root / "catalog.out");
                          fs::remove(root / "catalog.copy");
                        }});
  fs::remove_all(root);
  return ok ? 0 : 1;
}
