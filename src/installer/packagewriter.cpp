#include "installer/packagewriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cp1252.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

bool WritePackage(const std::string& outDir, const std::vector<PackageInput>& entries, std::string& error) {
  if (entries.size() > packageMaxEntries) {
    error = std::to_string(entries.size()) + " entries: a package holds at most 30";
    return false;
  }
  if (entries.empty() || !cp1252::equalNoCase(entries.front().name, packageCatalogName)) {
    error = std::string("the first entry must be the text catalog ") + packageCatalogName +
            (entries.empty() ? std::string(", the package is empty") : ", not " + cp1252::toUtf8(entries.front().name));
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    std::string where = "entry " + std::to_string(i + 1) + " (" + cp1252::toUtf8(e.name) + "): ";
    if (e.name.empty()) {
      error = where + "the name is empty";
      return false;
    }
    if (PackageNameCheck c = CheckPackageName(e.name); !c.ok()) {
      error = where + c.reason + "; the setup refuses it";
      return false;
    }
    struct stat st {};
    if (::stat(e.hostPath.c_str(), &st) != 0) {
      error = where + e.hostPath + ": " + ErrnoText(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = where + e.hostPath + ": not a plain file";
      return false;
    }
    if (PackageBlocksFor(uint64_t(st.st_size)) > packageMaxBlocks) {
      error = where + e.hostPath + " has " + std::to_string(st.st_size) +
              " bytes, more than 65,535 blocks of 16,384 bytes hold";
      return false;
    }
  }

  const std::string dirPath = outDir + "/" + packageDirectoryFile;
  const std::string datPath = outDir + "/" + packageDataFile;
  // Written under names of their own; messages name the files the user asked for.
  const std::string dirTmp = dirPath + ".part";
  const std::string datTmp = datPath + ".part";
  auto fail = [&](std::string msg) {
    error = std::move(msg);
    std::remove(dirTmp.c_str());
    std::remove(datTmp.c_str());
    return false;
  };

  PackageDirectory dir;
  dir.setCount(uint8_t(entries.size()));
  {
    // The data file goes out in writes of 256 KB, each starting at a multiple of 256 KB (stdio
    // writes a full buffer at a time): the kernel then caches it in large pages, which a reader of
    // the fresh package copies from at the speed of cp (writes of sixteen blocks, 32 bytes longer,
    // left small pages that cost the extraction a sixth more). Sixteen blocks a read. The buffers
    // outlive the files, which close when a failure leaves the scope.
    std::vector<char> datBuffer(std::size_t(1) << 18), inBuffer(16 * packageMaxBlock);
    FilePtr dat(std::fopen(datTmp.c_str(), "wb"));
    if (!dat) return fail(datPath + ": " + ErrnoText(errno));
    std::setvbuf(dat.get(), datBuffer.data(), _IOFBF, datBuffer.size());
    std::vector<uint8_t> block(packageBlockHeader + packageMaxBlock);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      FilePtr in(std::fopen(e.hostPath.c_str(), "rb"));
      if (!in) return fail(e.hostPath + ": " + ErrnoText(errno));
      std::setvbuf(in.get(), inBuffer.data(), _IOFBF, inBuffer.size());
      uint64_t blocks = 0;
      for (;;) {
        std::size_t got = std::fread(block.data() + packageBlockHeader, 1, packageMaxBlock, in.get());
        if (got == 0) break;
        if (++blocks > packageMaxBlocks) return fail(e.hostPath + " grew beyond 65,535 blocks while it was packed");
        PutPackageBlockLength(block.data(), uint16_t(got));
        if (std::fwrite(block.data(), 1, packageBlockHeader + got, dat.get()) != packageBlockHeader + got)
          return fail(datPath + ": " + ErrnoText(errno));
        if (got < packageMaxBlock) break;
      }
      if (std::ferror(in.get())) return fail(e.hostPath + ": read error");
      PackageEntry pe;
      pe.setName(ShortText<packageMaxName>::bytes(e.name));
      pe.setBlockCount(uint16_t(blocks));
      dir.setEntry(i + 1, pe);
    }
    if (std::fflush(dat.get()) != 0) return fail(datPath + ": " + ErrnoText(errno));
    if (std::fclose(dat.release()) != 0) return fail(datPath + ": " + ErrnoText(errno));
  }
  {
    FilePtr out(std::fopen(dirTmp.c_str(), "wb"));
    if (!out) return fail(dirPath + ": " + ErrnoText(errno));
    if (std::fwrite(dir.bytes.data(), 1, dir.bytes.size(), out.get()) != dir.bytes.size())
      return fail(dirPath + ": " + ErrnoText(errno));
    if (std::fclose(out.release()) != 0) return fail(dirPath + ": " + ErrnoText(errno));
  }
  if (std::rename(datTmp.c_str(), datPath.c_str()) != 0) return fail(datPath + ": " + ErrnoText(errno));
  if (std::rename(dirTmp.c_str(), dirPath.c_str()) != 0) return fail(dirPath + ": " + ErrnoText(errno));
  return true;
}
