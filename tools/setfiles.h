// The backup sets as the tools read and write them from host files: the check of a set's input
// lines before anything is written, a host file added to a set in whole records (its master
// record read as the setup reads it), a set opened and checked as the restore checks it, and the
// walk of its every record. kivro-backup and kivro-medium share these;
// a refusal is one line "TOOL: FILE: reason" on standard error.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cp1252.h"
#include "records/shared/masterrecord.h"
#include "toolcli.h"
#include "writers/backup/setwriter.h"

namespace setfiles {

// Reports a refusal in one line and gives false, for the routines that answer yes or no.
inline bool Refuse(std::string_view file, std::string_view reason) {
  toolcli::Error(file, reason);
  return false;
}

// One file of a set to write: record size, target path (Windows-1252), host file, and the line
// that gave it.
struct SetInput {
  uint16_t recordSize = 0;
  std::string target;
  std::string host;
  int line = 0;
};

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// A record size as a line gives it, 1 to the restore's buffer: empty, or the fault.
inline std::string ParseRecordSize(const std::string& text, uint16_t& size) {
  const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long v = digits ? std::stoul(text) : 0;
  if (v < 1 || v > bset::bufferSize)
    return "record size '" + text + "' is not a number from 1 to " + std::to_string(bset::bufferSize);
  size = uint16_t(v);
  return {};
}

// A fault of a set's input, with the line that gave it (0: the input as a whole).
struct SetInputFault {
  int line = 0;
  std::string text;
};

// Every fault of a set's input files, each with its line, found before a byte of the set is
// written: what a set cannot hold (a target the set writer refuses, the same file of the data
// folder twice, more than 50 files), a host file that is no plain file or no whole number of its
// records, and a master file \WKIVROD\MIT\STAMM.DAT whose first record the setup could not go on
// with once the set is restored. In the order of the lines; holdsMaster tells whether a line
// names the master file.
inline std::vector<SetInputFault> CheckSetInputs(const std::vector<SetInput>& inputs, bool& holdsMaster) {
  std::vector<SetInputFault> faults;
  std::vector<std::pair<std::string, int>> seen;  // target in capitals, line
  holdsMaster = false;
  for (const SetInput& in : inputs) {
    auto fault = [&](std::string text) { faults.push_back({in.line, std::move(text)}); };
    const std::string shown = cp1252::toUtf8(in.target);
    const std::string problem = bset::SetFileProblem(in.target, in.recordSize);
    if (!problem.empty()) fault(shown + ": " + problem);
    const std::string key = cp1252::upper(in.target);
    for (const auto& [target, line] : seen)
      if (target == key) {
        fault(shown + " is the same file in the data folder as line " + std::to_string(line) +
              ": the restore would write it twice");
        break;
      }
    seen.emplace_back(key, in.line);
    std::string reason;
    Descriptor host(toolcli::OpenPlainFile(in.host, reason));
    struct stat st {};
    if (host.fd >= 0 && ::fstat(host.fd, &st) != 0) reason = std::strerror(errno);
    if (host.fd < 0 || !reason.empty()) {
      fault("cannot read " + in.host + ": " + reason);
      continue;
    }
    const uint64_t size = uint64_t(st.st_size);
    if (in.recordSize && size % in.recordSize != 0)
      fault(in.host + " holds " + toolcli::Count(size, "byte") + ", not a whole number of " +
            std::to_string(in.recordSize) + "-byte records");
    if (problem.empty() && bset::IsDataFolderFile(in.target, masterFileName)) {
      holdsMaster = true;
      MasterRecord first{};
      const ssize_t got = ::pread(host.fd, first.data(), first.size(), 0);
      if (got < 0) fault("cannot read " + in.host + ": " + std::strerror(errno));
      else if (std::string p = bset::MasterFileProblem(first.data(), std::size_t(got), size); !p.empty())
        fault(in.host + ": " + p);
    }
  }
  if (inputs.size() > bset::maxFiles) faults.push_back({inputs[bset::maxFiles].line, "a set holds at most 50 files"});
  std::stable_sort(faults.begin(), faults.end(), [](const SetInputFault& a, const SetInputFault& b) { return a.line < b.line; });
  return faults;
}


// Adds one host file to the set, read in whole records a buffer at a time, so the tool's memory
// stays the same whatever the file's size. The file's length is taken first, for the whole-record
// check; a file that then ends early or goes on past it was changed while it was read and is
// refused, so no set is written whose directory disagrees with the host file. False after the
// message.
inline bool AddSetFile(bset::SetWriter& w, const SetInput& m, const std::string& at, std::vector<uint8_t>& buf) {
  std::string reason;
  // Plain files only: a device or a pipe would be read for ever.
  Descriptor host(toolcli::OpenPlainFile(m.host, reason));
  struct stat st {};
  if (host.fd >= 0 && ::fstat(host.fd, &st) != 0) reason = std::strerror(errno);
  if (host.fd < 0 || !reason.empty()) return Refuse(at, "cannot read " + m.host + ": " + reason);
  const uint64_t size = uint64_t(st.st_size);
  if (size % m.recordSize != 0)
    return Refuse(at, m.host + " holds " + toolcli::Count(size, "byte") + ", not a whole number of " +
                          std::to_string(m.recordSize) + "-byte records");
  if (!w.BeginFile(m.target, m.recordSize)) return Refuse(at, w.error());
  if (bset::IsDataFolderFile(m.target, masterFileName)) {
    // The master record as the setup will read it once the set is restored.
    MasterRecord first{};
    const ssize_t got = ::pread(host.fd, first.data(), first.size(), 0);
    if (got < 0) return Refuse(at, "cannot read " + m.host + ": " + std::strerror(errno));
    if (std::string p = bset::MasterFileProblem(first.data(), std::size_t(got), size); !p.empty())
      return Refuse(at, m.host + ": " + p);
  }
  ::posix_fadvise(host.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Whole records only in each buffer's worth; the buffer holds several of the largest.
  const std::size_t chunk = buf.size() / m.recordSize * m.recordSize;
  uint64_t total = 0;
  for (;;) {
    const std::size_t n = toolcli::ReadFull(host.fd, buf.data(), chunk, reason);
    if (!reason.empty()) return Refuse(at, "cannot read " + m.host + ": " + reason);
    total += n;
    if (total > size || (n < chunk && total != size)) return Refuse(at, m.host + " changed while it was read");
    for (std::size_t k = 0; k < n; k += m.recordSize)
      if (!w.AddRecord(buf.data() + k)) return Refuse(at, w.error());
    if (n < chunk) break;
  }
  if (!w.EndFile()) return Refuse(at, w.error());
  return true;
}

// A set opened for reading: its directory, read and checked as the restore checks it, and its
// data file. Every command that reads a set goes through here, so none walks a set the restore
// would refuse.
struct OpenedSet {
  SetDirectory dir;
  std::string name;  // the set's name as its files spell it: HRZ00012, hrz00012
  std::string dirPath, dataPath;
  Descriptor data{-1};
};

// Takes the set's two files, each opened for reading in the set's folder (the descriptors become
// the set's, also when it is refused), reads the directory and checks the set as the restore
// does. The paths name the files in messages. False after the message.
inline bool OpenSet(int dirFd, const std::string& dirPath, int dataFd, const std::string& dataPath, OpenedSet& set) {
  Descriptor dir(dirFd);
  set.data.fd = dataFd;
  set.dirPath = dirPath;
  set.dataPath = dataPath;
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!toolcli::ReadToEnd(dir.fd, bytes, reason)) return Refuse(set.dirPath, reason);
  if (bytes.size() < SetDirectory::size)
    return Refuse(set.dirPath, toolcli::Count(bytes.size(), "byte") + ", a directory has " + std::to_string(SetDirectory::size));
  std::memcpy(set.dir.bytes.data(), bytes.data(), SetDirectory::size);
  ::posix_fadvise(set.data.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The restore's own check of the set, with both files in hand: the directory and the data
  // file's length against the blocks it counts.
  struct stat st {};
  if (::fstat(set.data.fd, &st) != 0) return Refuse(set.dataPath, std::strerror(errno));
  if (std::string p = bset::SetProblem(set.dir, uint64_t(st.st_size)); !p.empty())
    return Refuse(set.dirPath, "the restore refuses this set: " + p);
  return true;
}

// Opens the set of the two names (Windows-1252) in a folder the user named, each file opened
// beneath the folder (toolcli::OpenInFolder). False after the message.
inline bool OpenSetIn(const std::string& folder, const std::string& dirName, const std::string& dataName,
                      OpenedSet& set) {
  std::string dirPath, dataPath, reason;
  int code = 0;
  const int dirFd = toolcli::OpenInFolder(folder, "\\" + dirName, dirPath, code, reason);
  if (dirFd < 0) return Refuse(dirPath, reason);
  const int dataFd = toolcli::OpenInFolder(folder, "\\" + dataName, dataPath, code, reason);
  if (dataFd < 0) {
    ::close(dirFd);
    return Refuse(dataPath, reason);
  }
  return OpenSet(dirFd, dirPath, dataFd, dataPath, set);
}

// Walks every file of an opened set: onFile(i, entry) before its records, onRecord(stored bytes,
// their length, record size) for each (the record is the stored bytes, then zeros up to its
// size), onEnd(i, entry) after them. Stops with a message at the first fault of the data
// file. The data file is read several blocks at a time, so the walk costs few system calls and
// its memory stays the same whatever the set's size.
template <class FileFn, class RecFn, class EndFn>
inline bool WalkSet(const OpenedSet& set, FileFn onFile, RecFn onRecord, EndFn onEnd) {
  constexpr std::size_t blocksARead = toolcli::hostBufferSize / blockSize;
  std::vector<uint8_t> blocks(blocksARead * blockSize);
  uint64_t blocksLeft = 0;  // in the set, not yet read
  for (std::size_t i = 1; i <= set.dir.fileCount(); ++i) blocksLeft += set.dir.entry(i).blockCount();
  std::size_t ready = 0, next = 0;  // blocks in hand, and the next of them to decode
  std::string reason;
  uint64_t blockNo = 0;
  for (std::size_t i = 1; i <= set.dir.fileCount(); ++i) {
    SetDirectoryEntry e = set.dir.entry(i);
    if (!onFile(i, e)) return false;
    for (uint32_t b = 0; b < e.blockCount(); ++b, ++blockNo) {
      if (next == ready) {
        // A read that fails counts as the end of the data: what was read in full is still walked.
        std::size_t want = std::size_t(std::min<uint64_t>(blocksLeft, blocksARead)) * blockSize;
        ready = toolcli::ReadFull(set.data.fd, blocks.data(), want, reason) / blockSize;
        next = 0;
        blocksLeft -= ready;
      }
      if (next == ready)
        return Refuse(set.dataPath, "ends in block " + std::to_string(blockNo) + " (file " + std::to_string(i) +
                                        ", block " + std::to_string(b + 1) + " of " + std::to_string(e.blockCount()) + ")");
      const uint8_t* block = blocks.data() + next++ * blockSize;
      bool stopped = false;
      bset::BlockStatus st = bset::DecodeBlock(
          block, e.recordSize(),
          [&](const uint8_t* bytes, uint16_t len) { return onRecord(bytes, len, e.recordSize()); },
          &stopped);
      if (st != bset::BlockStatus::Ok)
        return Refuse(set.dataPath, "block " + std::to_string(blockNo) + " (file " + std::to_string(i) +
                                        "): " + bset::BlockStatusText(st));
      if (stopped) return false;
    }
    if (!onEnd(i, e)) return false;
  }
  uint8_t extra;
  if (toolcli::ReadSome(set.data.fd, &extra, 1, reason) > 0) toolcli::Warning(set.dataPath, "bytes after the last block");
  return true;
}

}  // namespace setfiles
