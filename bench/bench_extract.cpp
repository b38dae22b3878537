// Extraction of a package of 30 entries holding each of $KIVRO_BENCH_SIZES onto a drive, into
// files created new in every run, without the 10 ms pause per entry, against cp of the same 30
// files (cp's own calls made in this process, so no process start-up is counted), against the
// same reads and writes as the package's blocks (16384 bytes) done in this process, as dd would do
// them without its process start-ups, and against each block's data moved by the kernel; then
// against cp once more with the package and the files read back from the disk, so that both are
// cached alike. Then the extraction's two copies from the medium (CopyFileWithSpaceCheck): a
// document, and the initial backup set into the backup folder, each against cp's calls for the
// same files.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "compare.h"
#include "gui/installer/extract.h"
#include "gui/installer/setupfrm.h"
#include "gui/shared/environment.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/installer/mediumsums.h"
#include "records/installer/package_format.h"
#include "records/shared/productnames.h"
#include "support/application.h"
#include "support/temp_drives.h"
#include "writers/installer/packagewriter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 30;

// Copies a file into a file created new, in blocks of the package's block size.
void CopyInBlocks(const fs::path& from, const fs::path& to, bench::Sample& s) {
  static char buf[packageMaxBlock];
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (in < 0 || out < 0) s.ok = false;
  for (ssize_t n; s.ok && (n = ::read(in, buf, sizeof buf)) > 0;)
    if (::write(out, buf, std::size_t(n)) != n) s.ok = false;
  ::close(in);
  if (::close(out) != 0) s.ok = false;
}

// The other way to move the package's blocks: each block's header read, its data moved by the
// kernel from the package to the target (copy_file_range on the block's range), into files created
// new. The extraction reads the package in pieces and writes each file's blocks gathered instead:
// this baseline shows that choice holds.
void CopyBlocksByKernel(const fs::path& data, const std::vector<uint64_t>& sizes, const fs::path& into,
                        bench::Sample& s) {
  int in = ::open(data.c_str(), O_RDONLY);
  if (in < 0) s.ok = false;
  off_t at = 0;
  for (std::size_t k = 0; s.ok && k < sizes.size(); ++k) {
    int out = ::open((into / std::to_string(k)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) s.ok = false;
    for (uint64_t b = 0; s.ok && b < PackageBlocksFor(sizes[k]); ++b) {
      uint8_t header[packageBlockHeader];
      if (::pread(in, header, sizeof header, at) != ssize_t(sizeof header)) s.ok = false;
      at += off_t(sizeof header);
      const uint16_t length = PackageBlockLength(header);
      off_t from = at;
      if (s.ok && ::copy_file_range(in, &from, out, nullptr, length, 0) != length) s.ok = false;
      at += length;
    }
    if (out >= 0 && ::close(out) != 0) s.ok = false;
  }
  if (in >= 0) ::close(in);
}

// Writes a file's cached pages out, drops them and reads the file once, so that its pages are
// cached as a read from the disk leaves them.
void ReadBackFromDisk(const fs::path& p) {
  static char buf[1 << 20];
  int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  while (::read(fd, buf, sizeof buf) > 0) {}
  ::close(fd);
}

}  // namespace

int main() {
  support::App("bench_extract");

  const fs::path root = bench::WorkFolder("extract");
  const fs::path files = root / "files", medium = root / "drive_e", driveD = root / "drive_d";
  const fs::path copies = driveD / "copies";
  fs::create_directories(files);
  support::LayOutDrives(root, "CDE");
  rtl::UseDriveTable((root / "dosdevices").string());
  rtl::ChDir("D:\\");
  rtl::IOResult();
  sourceDir = "E:\\";
  progressLabel = nullptr;
  extractPauses = false;

  bool ok = true;
  std::set<uint64_t> copySizesDone;
  for (uint64_t total : bench::Sizes()) {
    const std::string tag = bench::SizeName(total);
    // Entry 1 is the compiled catalog, so the environment starts as in a real run; 29 files share
    // the rest, of different sizes, none a whole number of blocks.
    std::vector<PackageInput> inputs;
    fs::remove_all(files);
    fs::create_directories(files);
    fs::copy_file(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt", files / "text.txt");
    inputs.push_back({packageCatalogName, (files / "text.txt").string()});
    uint64_t bytes = fs::file_size(files / "text.txt");
    const uint64_t share = (total - std::min(total, bytes)) / (kEntries - 1);
    for (int i = 2; i <= kEntries; ++i) {
      uint64_t size = share / 2 + (share * uint64_t(i - 2)) / (kEntries - 2) + 977;  // half to one and a half shares
      if (i == kEntries) size = total > bytes ? total - bytes : 977;
      const std::string n = "f" + std::to_string(i) + ".bin";
      bench::WritePatternFile(files / n, size, uint64_t(i));
      bytes += size;
      inputs.push_back({"\\WKIVROD\\" + n, (files / n).string()});
    }
    std::string error;
    if (!WritePackage(medium.string(), inputs, error)) {
      std::fprintf(stderr, "bench_extract: %s\n", error.c_str());
      return 1;
    }
    auto fresh = [&] {
      fs::remove_all(driveD);
      fs::create_directories(driveD / "WKIVROD" / "TDB");
      fs::create_directories(copies / "cp");
      fs::create_directories(copies / "blocks");
      fs::create_directories(copies / "kernel");
    };
    auto extract = [&](bench::Sample& s) {
      ExtractPackage();
      s.ok = runOk;
    };
    auto cpAll = [&](bench::Sample& s) {
      for (const auto& in : inputs)
        bench::CopyAsCp(in.hostPath, copies / "cp" / fs::path(in.hostPath).filename(), s);
    };
    // The goal is set for the sizes a package has (200 MB): at 10 MB the run's own fixed costs
    // outweigh the copying (the environment's start after entry 1, and the drive layer's lookup
    // of each new name, which lists the folder for another spelling: about 1.5 ms, where cp
    // copies all 30 files in 3 ms). Those rows are shown without a goal.
    const double goal = total >= 100ull * 1000 * 1000 ? 1.2 : 0;
    ok &= bench::Compare({"extract/" + tag + "/cp-in-process", goal, extract, cpAll, fresh});
    ok &= bench::Compare({"extract/" + tag + "/blocks-in-process", goal, extract,
                          [&](bench::Sample& s) {
                            for (const auto& in : inputs)
                              CopyInBlocks(in.hostPath, copies / "blocks" / fs::path(in.hostPath).filename(), s);
                          },
                          fresh});
    std::vector<uint64_t> sizes;
    for (const auto& in : inputs) sizes.push_back(fs::file_size(in.hostPath));
    ok &= bench::Compare({"extract/" + tag + "/blocks-by-kernel", goal == 0 ? 0 : 1.0, extract,
                          [&](bench::Sample& s) { CopyBlocksByKernel(medium / packageDataFile, sizes, copies / "kernel", s); },
                          fresh});

    // Above, both are read as their writers left them in the cache: the package written in
    // aligned pieces of 256 KB, the cp inputs in pieces of 1 MB. The same once more with both
    // read back from the disk first, as a reader of a medium finds them.
    for (const auto& in : inputs) ReadBackFromDisk(in.hostPath);
    ReadBackFromDisk(medium / packageDataFile);
    ok &= bench::Compare({"extract/" + tag + "/cp-in-process-read-back", goal, extract, cpAll, fresh});

    // A medium with sums: the setup reads every file it lists once more before it writes the first,
    // as sha256sum -c would. The baseline extracts the same medium without the sums file and runs
    // sha256sum -c on it, so the ratio is the cost of the setup's own check against the system's.
    {
      const std::string sums = (medium / mediumSumsFile).string(), aside = sums + ".aside";
      const std::string summing = "cd '" + medium.string() + "' && sha256sum " + packageDirectoryFile + " " +
                                  packageDataFile + " > " + mediumSumsFile;
      if (std::system(summing.c_str()) != 0) {
        std::fprintf(stderr, "bench_extract: sha256sum cannot sum the package\n");
        return 1;
      }
      ok &= bench::Compare({"extract-with-sums/" + tag + "/extract-and-sha256sum", goal == 0 ? 0 : 1.1, extract,
                            [&](bench::Sample& s) {
                              ::rename(sums.c_str(), aside.c_str());
                              ExtractPackage();
                              s.ok = runOk;
                              ::rename(aside.c_str(), sums.c_str());
                              bench::Sample check;
                              bench::RunProcess({"sh", "-c", "cd '" + medium.string() + "' && sha256sum -c --quiet " +
                                                                 mediumSumsFile},
                                                check);
                              s.ok = s.ok && check.ok;
                            },
                            fresh});
      fs::remove(sums);
    }

    // The copies from the medium, at most 100 MB each (documents and sets are far smaller), each
    // size once.
    const uint64_t copySize = std::min<uint64_t>(total, 100ull * 1000 * 1000);
    if (!copySizesDone.insert(copySize).second) continue;
    const std::string copyTag = bench::SizeName(copySize);
    bench::WritePatternFile(medium / "Handbuch.pdf", copySize, 77);
    const std::string setDir = (backupPrefix + "00000.W01").str(), setData = (backupPrefix + "00000.001").str();
    bench::WritePatternFile(medium / setDir, 2408, 78);
    bench::WritePatternFile(medium / setData, copySize, 79);
    ok &= bench::Compare({"document-copy/" + copyTag + "/cp-in-process", 1.5,
                          [&](bench::Sample& s) {
                            s.ok = CopyFileWithSpaceCheck("E:\\Handbuch.pdf", "\\WKIVROD\\Handbuch.pdf");
                          },
                          [&](bench::Sample& s) {
                            bench::CopyAsCp(medium / "Handbuch.pdf", copies / "cp" / "Handbuch.pdf", s);
                          },
                          fresh});
    const fs::path backupFolderHost = root / "drive_c" / backupFolder.str().substr(1);
    ok &= bench::Compare({"set-copy/" + copyTag + "/cp-in-process", 1.5,
                          [&](bench::Sample& s) {
                            // As the extraction copies the initial set: the folder made, then both files.
                            const ShortText<255> folder = "C:" + backupFolder;
                            rtl::MkDir(folder.view());
                            rtl::IOResult();
                            s.ok = CopyFileWithSpaceCheck(sourceDir + setDir.c_str(), folder + "\\" + setDir.c_str()) &&
                                   CopyFileWithSpaceCheck(sourceDir + setData.c_str(), folder + "\\" + setData.c_str());
                          },
                          [&](bench::Sample& s) {
                            fs::create_directories(copies / "set");
                            bench::CopyAsCp(medium / setDir, copies / "set" / setDir, s);
                            bench::CopyAsCp(medium / setData, copies / "set" / setData, s);
                          },
                          [&] {
                            fresh();
                            fs::remove_all(backupFolderHost);
                            fs::remove_all(copies / "set");
                          }});
    fs::remove(medium / "Handbuch.pdf");
    fs::remove(medium / setDir);
    fs::remove(medium / setData);
  }
  fs::remove_all(root);
  return ok ? 0 : 1;
}
