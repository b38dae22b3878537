// The backup tool at each of $KIVRO_BENCH_SIZES, five data files of different record sizes:
// `kivro-backup create` and `extract` against cp of the same host files into a new folder, and
// `verify` against one cmp of the same bytes with a copy of them, each a process of its own, its
// peak memory that of the process.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compare.h"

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
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
