/*
 * Checks a package's entries and writes the package's two files from them. CheckPackageTargets
 * judges the target names alone, and CheckPackageInputs adds the host files: their existence, kind
 * and size, and for the first entry its catalog content. It then orders all findings by entry.
 * WritePackage refuses any input with a finding, then streams each host file into the data file as
 * length-headed blocks while filling the directory with each entry's name and block count. Both
 * files are written under fresh names through OutputFiles and take their real names only in its
 * final Place, the data file first.
 */
#include "writers/installer/packagewriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/cp1252.h"
#include "records/shared/productnames.h"
#include "writers/shared/catalog_compiler.h"
#include "writers/shared/outputfiles.h"

namespace {

// The C library's message for an errno value.
std::string ErrnoText(int err) { return std::strerror(err); }

// Names in findings are shown in UTF-8 between double quotes, converted from their Windows-1252
// bytes.
std::string Quoted(const std::string& name) { return "\"" + cp1252::toUtf8(name) + "\""; }

// The folder part of a target path ("" for the drive's root).
std::string FolderOfKey(const std::string& key) { return key.substr(0, key.rfind('\\')); }

// The setup's folders joined with ", " for a finding, in the order productFolders holds them.
std::string FolderList() {
  std::string list;
  for (const char* f : productFolders) list += (list.empty() ? "" : ", ") + std::string(f);
  return list;
}

// Reads a whole catalog-sized host file; false with the reason. A catalog holds at most 5000
// records: a larger file is read only as far as the check needs to say so.
bool ReadSmallFile(const std::string& path, std::string& out, std::string& reason) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the read loop below treats any
  // read error other than EINTR as failure.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    reason = ErrnoText(errno);
    return false;
  }
  // One record more than the capacity: a file reaching this size holds too many records, which
  // CheckCatalogFile reports, while no larger file is ever read whole.
  constexpr std::size_t most = (catalogIndexCapacity + 1) * catalogrec::size;
  out.assign(most, '\0');
  std::size_t have = 0;
  while (have < most) {
    const ssize_t got = ::read(fd, out.data() + have, most - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = ErrnoText(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    have += std::size_t(got);
  }
  ::close(fd);
  // Trimmed to the bytes actually read; a shorter file stops at its first zero-byte read.
  out.resize(have);
  return true;
}

}  // namespace

std::vector<PackageFinding> CheckPackageTargets(const std::vector<PackageInput>& entries) {
  std::vector<PackageFinding> out;
  auto lineOf = [&](std::size_t i) { return entries[i].line ? entries[i].line : i + 1; };
  if (entries.empty()) {
    out.push_back({0, std::string("the first entry must be the text catalog ") + packageCatalogName +
                          ", the package is empty"});
    return out;
  }
  // Keys are the folders in PackageTargetPath's form, so a name's path compares with them in the
  // same form; the mapped values are not used.
  std::map<std::string, std::size_t> folders;  // the setup's folders, as the path layer finds them
  for (const char* f : productFolders) folders.emplace(PackageTargetPath(f), 0);
  std::map<std::string, std::size_t> taken;  // target key -> entry index
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PackageInput& e = entries[i];
    const std::size_t line = lineOf(i);
    auto find = [&](std::string text) { out.push_back({line, std::move(text)}); };
    // Equality, not greater-than: the limit is reported once, on the first entry past it, not on
    // every later one.
    if (i == packageMaxEntries) find("more than 30 entries: a package holds at most 30");
    const std::string path = PackageTargetPath(e.name), key = PackageTargetKey(e.name);
    // Compared as target paths, so any name with the catalog's target path passes as the catalog.
    if (i == 0 && path != PackageTargetPath(packageCatalogName))
      find(std::string("the first entry must be the text catalog ") + packageCatalogName + ", not " +
           cp1252::toUtf8(e.name));
    if (e.name.empty()) {
      find("the target name is empty");
    } else if (PackageNameCheck c = CheckPackageName(e.name); !c.ok()) {
      find("the target name " + Quoted(e.name) + ": " + c.reason + "; the setup refuses it");
    } else if (folders.count(path)) {
      find("the target name " + Quoted(e.name) + " is a folder the setup creates, not a file");
    } else if (const std::string folder = FolderOfKey(path); !folder.empty() && !folders.count(folder)) {
      find("the target name " + Quoted(e.name) + " lies in " + cp1252::toUtf8(folder) +
           ", a folder the setup does not create (it creates " + FolderList() +
           "): the setup would stop there with \"Fehler :6/3\"");
    } else if (PackageNameIsRunFile(e.name)) {
      find("the target name " + Quoted(e.name) + " is a file of the setup's own run (its report lists " +
           cp1252::toUtf8(reportListStem.view()) + "1 to " + std::to_string(maxReportLists) + ", its work file " +
           cp1252::toUtf8(workFileName.view()) + "), which the setup erases when it ends");
    } else if (auto [at, fresh] = taken.emplace(key, i); !fresh) {
      find("the target name " + Quoted(e.name) + " is the same file on the target drive as " +
           Quoted(entries[at->second].name) + " of line " + std::to_string(lineOf(at->second)) +
           " (names differing only in case or in trailing dots and blanks): the later would replace the earlier");
    }
  }
  return out;
}

// Host checks run for every entry even when its name already has a finding, so one call reports
// every problem.
std::vector<PackageFinding> CheckPackageInputs(const std::vector<PackageInput>& entries) {
  std::vector<PackageFinding> out = CheckPackageTargets(entries);
  auto lineOf = [&](std::size_t i) { return entries[i].line ? entries[i].line : i + 1; };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PackageInput& e = entries[i];
    const std::size_t line = lineOf(i);
    auto find = [&](std::string text) { out.push_back({line, std::move(text)}); };
    // stat follows links, so a link to a plain file counts as that file.
    struct stat st {};
    if (::stat(e.hostPath.c_str(), &st) != 0) {
      find(e.hostPath + ": " + ErrnoText(errno));
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      find(e.hostPath + (S_ISDIR(st.st_mode) ? ": is a folder, not a plain file" : ": not a plain file"));
      continue;
    }
    // Too large is reported, but the entry still goes on to the catalog check.
    if (PackageBlocksFor(uint64_t(st.st_size)) > packageMaxBlocks)
      find(e.hostPath + " has " + std::to_string(st.st_size) + " bytes, more than 65,535 blocks of 16,384 bytes hold");
    // Only a first entry that really names the catalog has its content checked; a wrong first
    // entry already has its name finding.
    if (i == 0 && PackageTargetPath(e.name) == PackageTargetPath(packageCatalogName)) {
      std::string bytes, reason;
      if (!ReadSmallFile(e.hostPath, bytes, reason)) {
        find(e.hostPath + ": " + reason);
        continue;
      }
      for (const CatalogMessage& m : CheckCatalogFile(bytes))
        find("the catalog " + e.hostPath + (m.line ? ", record " + std::to_string(m.line) : std::string()) + ": " +
             m.text);
    }
  }
  // Each entry's findings together, its name's before its file's, the entries in their order.
  std::stable_sort(out.begin(), out.end(),
                   [](const PackageFinding& a, const PackageFinding& b) { return a.line < b.line; });
  return out;
}

bool WritePackage(const std::string& outDir, const std::vector<PackageInput>& entries, std::string& error) {
  if (std::vector<PackageFinding> findings = CheckPackageInputs(entries); !findings.empty()) {
    const PackageFinding& f = findings.front();
    // The "entry N" prefix is added only when the input carries no lines, judged by the first
    // entry. A line-0 finding, about the package as a whole, never gets one.
    const bool byPlace = f.line && entries.front().line == 0;
    error = (byPlace ? "entry " + std::to_string(f.line) + ": " : std::string()) + f.text;
    return false;
  }
  const std::string dirPath = outDir + "/" + packageDirectoryFile;
  const std::string datPath = outDir + "/" + packageDataFile;
  // An early return after this leaves the fresh files to OutputFiles' destructor, which discards
  // them, so an earlier package in outDir is left as it was.
  OutputFiles out;
  if (!out.Open(outDir)) {
    error = out.error();
    return false;
  }
  const int dat = out.Create(packageDataFile);
  if (dat < 0) {
    error = out.error();
    return false;
  }
  PackageDirectory dir;
  // At most 30 entries pass the check, so the count fits in a byte.
  dir.setCount(uint8_t(entries.size()));
  // The data file goes out in writes of 256 KB, each starting at a multiple of 256 KB: the kernel
  // then caches it in large pages, which a reader of the fresh package copies from at the speed of
  // cp (writes of sixteen blocks, 32 bytes longer, left small pages that cost the extraction a
  // sixth more). Sixteen blocks a read.
  std::vector<uint8_t> datBuffer(std::size_t(1) << 18);
  // Bytes in datBuffer not yet written; the buffer goes out only when full, so every write but the
  // last starts at a multiple of its size.
  std::size_t datFill = 0;
  std::string reason;
  // Returns false with reason set by WriteAll; the caller then names the data file in the error.
  auto put = [&](const uint8_t* p, std::size_t n) {
    while (n > 0) {
      const std::size_t k = std::min(n, datBuffer.size() - datFill);
      std::memcpy(datBuffer.data() + datFill, p, k);
      datFill += k;
      p += k;
      n -= k;
      if (datFill == datBuffer.size()) {
        if (!WriteAll(dat, datBuffer.data(), datFill, reason)) return false;
        datFill = 0;
      }
    }
    return true;
  };
  // Room for sixteen full blocks, so a fill normally cuts into whole blocks with nothing left
  // over.
  std::vector<uint8_t> in(16 * packageMaxBlock);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const int fd = ::open(e.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = e.hostPath + ": " + ErrnoText(errno);
      return false;
    }
    uint64_t blocks = 0;
    std::size_t have = 0;
    bool ended = false, ok = true;
    // Runs until the file has ended and every byte read has gone out in a block.
    while (ok && !(ended && have == 0)) {
      // Fill the read buffer; then cut it into blocks of 16384 bytes, the last one shorter.
      while (!ended && have < in.size()) {
        const ssize_t got = ::read(fd, in.data() + have, in.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
          error = e.hostPath + ": " + ErrnoText(errno);
          ok = false;
          break;
        }
        // A zero-byte read marks the end; filling stops, and the tail may then go out shorter than
        // a block.
        ended = got == 0;
        have += std::size_t(got);
      }
      std::size_t at = 0;
      // A short block is cut only after the end, so every block but a file's last is full. Example
      // with 16384-byte blocks: a 40000-byte file gives 16384, 16384 and 7232 bytes, and an empty
      // file gives no block at all.
      while (ok && (have - at >= packageMaxBlock || (ended && at < have))) {
        const std::size_t n = std::min<std::size_t>(packageMaxBlock, have - at);
        // Counted again because the size check used stat before the file was opened, and the file
        // may have grown since.
        if (++blocks > packageMaxBlocks) {
          error = e.hostPath + " grew beyond 65,535 blocks while it was packed";
          ok = false;
          break;
        }
        uint8_t header[packageBlockHeader];
        PutPackageBlockLength(header, uint16_t(n));
        // Each block is its length header followed by its bytes, both through the same buffer.
        if (!put(header, sizeof header) || !put(in.data() + at, n)) {
          error = datPath + ": " + reason;
          ok = false;
        }
        at += n;
      }
      // The uncut rest, less than a block before the end, moves to the front for the next fill to
      // complete.
      std::memmove(in.data(), in.data() + at, have - at);
      have -= at;
    }
    ::close(fd);
    if (!ok) return false;
    PackageEntry pe;
    pe.setName(ShortText<packageMaxName>::bytes(e.name));
    pe.setBlockCount(uint16_t(blocks));
    // Directory slots are filled from 1, in input order.
    dir.setEntry(i + 1, pe);
  }
  // The last, partly filled buffer goes out here.
  if (!WriteAll(dat, datBuffer.data(), datFill, reason)) {
    error = datPath + ": " + reason;
    return false;
  }
  // Created after the data file, so Place gives it its name last and sets its earlier copy aside
  // first.
  const int dirFd = out.Create(packageDirectoryFile);
  if (dirFd < 0 || !WriteAll(dirFd, dir.bytes.data(), dir.bytes.size(), reason)) {
    error = dirFd < 0 ? out.error() : dirPath + ": " + reason;
    return false;
  }
  // Place syncs both files, refuses an output name that is a link or a folder, and swaps the new
  // files in, restoring the earlier ones on failure.
  if (!out.Place()) {
    error = out.error();
    return false;
  }
  return true;
}
