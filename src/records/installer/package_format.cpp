/*
 * Reads and checks the package that carries the product's files. It gives byte-level access to the
 * directory record and its entries, checks a directory and each packed name, and reads the data
 * file block by block. A name is checked for its length, for leaving the drive, for forbidden
 * characters, for ending in a folder and for lying in the user's data. The last two tests compare
 * keys built by resolving "." and "..", capitalising, and dropping each name's trailing dots and
 * blanks. PackageBlockReader pulls bytes through a PackageSource and carries the next block's
 * length from one next() call into the following one, so blocks must be read in file order.
 */
#include "records/installer/package_format.h"

#include <cstring>
#include <vector>

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset_format.h"

ShortText<packageMaxName> PackageEntry::name() const {
  ShortText<packageMaxName> n;
  // The text's length byte and its bytes start at the entry's first byte, so the name and its
  // length load as one field.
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

PackageEntry PackageDirectory::entry(std::size_t i) const {
  PackageEntry e;
  // An index outside 1..30 returns an all-zero entry, which reads as a skipped entry with name
  // length 0.
  if (i >= 1 && i <= packageMaxEntries)
    std::memcpy(e.bytes.data(), bytes.data() + packagefield::firstEntry + packageEntrySize * (i - 1), packageEntrySize);
  return e;
}

void PackageDirectory::setEntry(std::size_t i, const PackageEntry& e) {
  // An index outside 1..30 leaves the directory unchanged.
  if (i >= 1 && i <= packageMaxEntries)
    std::memcpy(bytes.data() + packagefield::firstEntry + packageEntrySize * (i - 1), e.bytes.data(), packageEntrySize);
}

std::string CheckPackageDirectory(const PackageDirectory& dir) {
  // The count is tested first, so the loop below never asks entry() for an index beyond 30; only
  // the first count entries are examined.
  if (dir.count() > packageMaxEntries)
    return "the directory claims " + std::to_string(dir.count()) + " entries, at most 30 fit";
  for (std::size_t i = 1; i <= dir.count(); ++i) {
    uint8_t len = dir.entry(i).nameLength();
    if (len > packageMaxName)
      return "entry " + std::to_string(i) + " claims a name of " + std::to_string(len) + " bytes, at most 60 fit";
  }
  return {};
}

bool PackageNameStaysOnDrive(std::string_view name) {
  if (name.find(':') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  // Two leading separators in any mix, as in \\host or //host, start a network name; a single
  // leading separator stays on the drive.
  if (name.size() >= 2 && sep(name[0]) && sep(name[1])) return false;
  return true;
}

namespace {
// Example: "a/./b/../c. " gives the path "\A\C. " and the key "\A\C". Empty names and "." are
// skipped, and ".." drops the name before it or does nothing at the root.
std::string TargetOf(std::string_view name, bool dropTrailing) {
  std::vector<std::string> comps;
  std::size_t start = 0;
  // Running up to start == size lets a trailing separator, or an empty name, yield one last empty
  // component, which is skipped.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string comp(name.substr(start, end - start));
    start = end + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    if (dropTrailing) {
      // A name made only of dots and blanks has nothing to keep and stays whole.
      const std::size_t keep = comp.find_last_not_of(". ");
      if (keep != std::string::npos) comp.erase(keep + 1);
    }
    comps.push_back(cp1252::upper(comp));
  }
  std::string key;
  for (const std::string& c : comps) key += "\\" + c;
  return key;
}
}  // namespace

std::string PackageTargetPath(std::string_view name) { return TargetOf(name, false); }
std::string PackageTargetKey(std::string_view name) { return TargetOf(name, true); }

bool PackageNameInUserData(std::string_view name) {
  const std::string key = PackageTargetKey(name);
  auto within = [&](std::string_view folder) {  // the folder itself or a name below it
    const std::string f = PackageTargetKey(folder);
    // The backslash test makes a folder key F match F itself and F\X, but not F2.
    return key == f || (key.size() > f.size() && key.compare(0, f.size(), f) == 0 && key[f.size()] == '\\');
  };
  return within(dataFolder.view()) || within(backupFolder.view()) || key == PackageTargetKey(counterFileName.view()) ||
         key == PackageTargetKey(restorePlanName.view());
}

bool PackageNameIsRunFile(std::string_view name) {
  const std::string key = PackageTargetKey(name);
  if (key == PackageTargetKey(workFileName.view())) return true;
  const std::string stem = PackageTargetKey(reportListStem.view());
  // The key must be longer than the stem, so at least one character follows it and digits[0] below
  // exists.
  if (key.size() <= stem.size() || key.compare(0, stem.size(), stem) != 0) return false;
  // The number as the run writes it: decimal, no leading zero.
  const std::string_view digits = std::string_view(key).substr(stem.size());
  // After the stem, "7" or "120" goes on to the range test, while "0", "07" and "1000" are refused
  // here; since keys are compared, "bbb7." matches like "BBB7".
  if (digits.size() > 3 || digits[0] == '0') return false;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= maxReportLists;
}

PackageNameCheck CheckPackageName(std::string_view name) {
  // The length is tested on the raw bytes, before any "." or ".." is resolved.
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
    // Every component is tested for characters. Only the last one may not be empty, "." or "..",
    // so "\A\B\" and the empty name are refused here.
    if (end == name.size() && (comp.empty() || comp == "." || comp == ".."))
      return {rtl::ioAccessDenied, "the name ends in a folder, not in a file name"};
    start = end + 1;
  }
  // This test comes last, so a name refused above reports that reason instead.
  if (PackageNameInUserData(name))
    return {rtl::ioAccessDenied, "the name lies in the user's data (the data folder " + std::string(dataFolder.view()) +
                                     ", the counter file " + std::string(counterFileName.view()) + ", the backup folder " +
                                     std::string(backupFolder.view()) + " or a restore's plan " +
                                     std::string(restorePlanName.view()) + "), which a package never touches"};
  return {};
}

std::size_t MemoryPackageSource::read(void* dst, std::size_t n) {
  // Each read hands out the next bytes and drops them from the view; once the view is empty, every
  // read returns 0.
  std::size_t k = std::min(n, data_.size());
  if (k) std::memcpy(dst, data_.data(), k);
  data_.remove_prefix(k);
  return k;
}

namespace {
// A source may place fewer bytes than asked before its end; only a read that places none ends it.
std::size_t ReadFully(PackageSource& src, uint8_t* dst, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t k = src.read(dst + got, n - got);
    // A zero read ends the loop, so a source at its end is not polled again.
    if (k == 0) break;
    got += k;
  }
  return got;
}
}  // namespace

PackageBlockStatus PackageBlockReader::next() {
  length_ = 0;
  uint8_t header[packageBlockHeader];
  // Bytes of this block's length that came with the previous read go in front; on the first call
  // carryLen_ is 0.
  std::memcpy(header, carry_, carryLen_);
  // A call past the last block ends here with truncated too, as does a length cut after one byte.
  if (ReadFully(src_, header + carryLen_, packageBlockHeader - carryLen_) < packageBlockHeader - carryLen_) {
    carryLen_ = 0;
    return PackageBlockStatus::truncated;
  }
  carryLen_ = 0;
  uint16_t len = PackageBlockLength(header);
  if (len > packageMaxBlock) {
    // badLength_ keeps the refused length for the caller's report; none of the block's data is
    // read.
    badLength_ = len;
    return PackageBlockStatus::tooLong;
  }
  // The block's data and, when there is one, the next block's length in the same read.
  std::size_t got = ReadFully(src_, buf_.data(), std::size_t(len) + packageBlockHeader);
  // At the data's end, got may stop anywhere from len to len + 2, so the carry holds 0, 1 or 2
  // bytes. Example: len 100 with 101 bytes placed leaves a carry of 1, and the next call reads one
  // more header byte.
  if (got < len) return PackageBlockStatus::truncated;
  carryLen_ = got - len;
  std::memcpy(carry_, buf_.data() + len, carryLen_);
  length_ = len;
  return PackageBlockStatus::ok;
}
