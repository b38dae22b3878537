/*
 * Reads and writes the package: a directory of fixed-size entries, each a name and a block count,
 * and a data stream of blocks that each start with their length. PackageEntry and PackageDirectory
 * keep their fields as raw bytes at the packagefield offsets and copy entries in and out by
 * 1-based slot. CheckPackageDirectory and CheckPackageName vet what a directory or a name claims.
 * PackageBlockReader pulls blocks from any PackageSource, and WritePackage checks every input,
 * writes the data file, then the directory from the block counts the data gave.
 */
#include "installer/package_format.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"

ShortText<packageMaxName> PackageEntry::name() const {
  ShortText<packageMaxName> n;
  n.load(bytes.data() + packagefield::nameLength);
  return n;
}

uint16_t PackageEntry::blockCount() const {
  return GetLE16(bytes.data() + packagefield::blockCount);
}

void PackageEntry::setName(const ShortText<packageMaxName>& n) { n.store(bytes.data() + packagefield::nameLength); }

void PackageEntry::setBlockCount(uint16_t n) {
  PutLE16(bytes.data() + packagefield::blockCount, n);
}

// Slots count from 1: slot i starts packageEntrySize * (i - 1) bytes after
// packagefield::firstEntry, so slot 1 sits at firstEntry itself. Slot 0, or one past
// packageMaxEntries, yields a default-built entry and reads nothing; setEntry ignores the same
// indexes.
PackageEntry PackageDirectory::entry(std::size_t i) const {
  PackageEntry e;
  if (i >= 1 && i <= packageMaxEntries)
    std::memcpy(e.bytes.data(), bytes.data() + packagefield::firstEntry + packageEntrySize * (i - 1), packageEntrySize);
  return e;
}

void PackageDirectory::setEntry(std::size_t i, const PackageEntry& e) {
  if (i >= 1 && i <= packageMaxEntries)
    std::memcpy(bytes.data() + packagefield::firstEntry + packageEntrySize * (i - 1), e.bytes.data(), packageEntrySize);
}

// The count is checked before any entry, so the loop reads only slots that exist. An empty string
// means the directory passed; otherwise it holds the first fault found.
std::string CheckPackageDirectory(const PackageDirectory& dir) {
  if (dir.count() > packageMaxEntries)
    return "the directory claims " + std::to_string(dir.count()) + " entries, at most 30 fit";
  for (std::size_t i = 1; i <= dir.count(); ++i) {
    uint8_t len = dir.entry(i).nameLength();
    if (len > packageMaxName)
      return "entry " + std::to_string(i) + " claims a name of " + std::to_string(len) + " bytes, at most 60 fit";
  }
  return {};
}

// Refuses a ':' anywhere, as in a drive letter, a NUL byte, and two leading separators in any mix
// of '/' and '\\', as a network path begins; one leading separator passes.
bool PackageNameStaysOnDrive(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (name.size() >= 2 && sep(name[0]) && sep(name[1])) return false;
  return true;
}

// The length is checked first, in bytes. Each part between separators goes to rtl::ReservedName,
// and the last part must be a file name. For "A/": part "A" ends at 1 and start becomes 2, equal
// to the size; because the loop runs while start <= size, one more pass finds the empty last part
// and refuses it as a folder.
PackageNameCheck CheckPackageName(std::string_view name) {
  if (name.size() > packageMaxName)
    return {rtl::ioPathNotFound, "the name has " + std::to_string(name.size()) + " bytes, at most 60 fit"};
  if (!PackageNameStaysOnDrive(name))
    return {rtl::ioAccessDenied, "the name carries a drive, a ':', a network path or a NUL byte and would leave the drive"};
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view comp = name.substr(start, end - start);
    if (rtl::ReservedName(comp))
      return {rtl::ioPathNotFound, "the name holds a character no Windows name may hold (<>\"|?* or a control character)"};
    if (end == name.size() && (comp.empty() || comp == "." || comp == ".."))
      return {rtl::ioAccessDenied, "the name ends in a folder, not in a file name"};
    start = end + 1;
  }
  return {};
}

// Hands out up to n bytes from the front of the view and drops them. Once the view is empty it
// returns 0, which ReadFully takes as the end.
std::size_t MemoryPackageSource::read(void* dst, std::size_t n) {
  std::size_t k = std::min(n, data_.size());
  if (k) std::memcpy(dst, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

namespace {
// A source may place fewer bytes than asked before its end; only a read that places none ends it.
std::size_t ReadFully(PackageSource& src, uint8_t* dst, std::size_t n) {
  // Asked for 10 bytes from a source that places 4 and then 6, it returns 10 after two reads.
  std::size_t got = 0;
  while (got < n) {
    std::size_t k = src.read(dst + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}
}  // namespace

// One read takes a block's data together with the next header, whose bytes wait in carry_ for the
// next call. When all arrive, the next call reads no header bytes. After the last block none
// arrive, so the following call finds its header short and returns truncated: that is how the
// stream's end shows.
PackageBlockStatus PackageBlockReader::next() {
  length_ = 0;
  uint8_t header[packageBlockHeader];
  std::memcpy(header, carry_, carryLen_);
  if (ReadFully(src_, header + carryLen_, packageBlockHeader - carryLen_) < packageBlockHeader - carryLen_) {
    carryLen_ = 0;
    return PackageBlockStatus::truncated;
  }
  carryLen_ = 0;
  uint16_t len = PackageBlockLength(header);
  // The length is refused before any data is read; badLength_ keeps it for a message.
  if (len > packageMaxBlock) {
    badLength_ = len;
    return PackageBlockStatus::tooLong;
  }
  // The block's data and, when there is one, the next block's length in the same read.
  std::size_t got = ReadFully(src_, buf_.data(), std::size_t(len) + packageBlockHeader);
  if (got < len) return PackageBlockStatus::truncated;
  // Bytes past len belong to the next header. There are at most packageBlockHeader of them, all
  // the read asked for beyond len.
  carryLen_ = got - len;
  std::memcpy(carry_, buf_.data() + len, carryLen_);
  length_ = len;
  return PackageBlockStatus::ok;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

// Every check runs before either output file is opened, so a refused input leaves the folder
// untouched. The catalog name is compared case-insensitively in Windows-1252.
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
  // Any failure from here on removes both partial files and leaves its message in error.
  auto fail = [&](std::string msg) {
    error = std::move(msg);
    std::remove(dirTmp.c_str());
    std::remove(datTmp.c_str());
    return false;
  };

  PackageDirectory dir;
  dir.setCount(uint8_t(entries.size()));
  {
    // Sixteen blocks a write and sixteen a read: with stdio's own 4 KB buffer each block with its
    // two-byte header went out in two writes and came in by several reads. The buffers outlive
    // the files, which close when a failure leaves the scope.
    std::vector<char> datBuffer(16 * (packageBlockHeader + packageMaxBlock)), inBuffer(16 * packageMaxBlock);
    FilePtr dat(std::fopen(datTmp.c_str(), "wb"));
    if (!dat) return fail(datPath + ": " + ErrnoText(errno));
    std::setvbuf(dat.get(), datBuffer.data(), _IOFBF, datBuffer.size());
    std::vector<uint8_t> block(packageBlockHeader + packageMaxBlock);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      FilePtr in(std::fopen(e.hostPath.c_str(), "rb"));
      if (!in) return fail(e.hostPath + ": " + ErrnoText(errno));
      // Each input closes at the end of its iteration, before the next one opens, so one inBuffer
      // serves them in turn. setvbuf must precede any other use of a stream.
      std::setvbuf(in.get(), inBuffer.data(), _IOFBF, inBuffer.size());
      uint64_t blocks = 0;
      for (;;) {
        // Data lands behind the header space, so header and data go out in one fwrite. A file one
        // byte over packageMaxBlock gives two blocks, of packageMaxBlock and 1 bytes. A file of
        // exactly packageMaxBlock bytes gives one block, since the next fread returns 0. An empty
        // file gives none.
        std::size_t got = std::fread(block.data() + packageBlockHeader, 1, packageMaxBlock, in.get());
        if (got == 0) break;
        // The file can grow between the stat above and this read; the check also keeps the count
        // within the uint16_t it is stored in.
        if (++blocks > packageMaxBlocks) return fail(e.hostPath + " grew beyond 65,535 blocks while it was packed");
        PutPackageBlockLength(block.data(), uint16_t(got));
        if (std::fwrite(block.data(), 1, packageBlockHeader + got, dat.get()) != packageBlockHeader + got)
          return fail(datPath + ": " + ErrnoText(errno));
        if (got < packageMaxBlock) break;
      }
      // fread returns 0 both at the end and on an error; ferror tells them apart.
      if (std::ferror(in.get())) return fail(e.hostPath + ": read error");
      PackageEntry pe;
      pe.setName(ShortText<packageMaxName>::bytes(e.name));
      pe.setBlockCount(uint16_t(blocks));
      dir.setEntry(i + 1, pe);
    }
    // Flush and close report write errors the buffer deferred. release() keeps the FilePtr from
    // closing the stream again.
    if (std::fflush(dat.get()) != 0) return fail(datPath + ": " + ErrnoText(errno));
    if (std::fclose(dat.release()) != 0) return fail(datPath + ": " + ErrnoText(errno));
  }
  {
    // The directory is written only now, when every block count is known.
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
