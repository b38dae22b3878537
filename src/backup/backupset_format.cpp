/*
 * Reads and checks the backup set format: directory entries by 1-based index, set names built and
 * classified, target paths held to single names in the data folder, a directory checked against
 * its data file's length, a time-sorted set list, and texts for block faults.
 */
#include "backup/backupset_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cp1252.h"

// Entries are 1-based; an index of 0 or above maxFiles gives a default-constructed entry, and
// setEntry ignores it.
SetDirectoryEntry SetDirectory::entry(std::size_t i) const {
  SetDirectoryEntry e;
  if (i >= 1 && i <= bset::maxFiles)
    std::memcpy(e.bytes.data(), bytes.data() + Off::entries + SetDirectoryEntry::size * (i - 1), SetDirectoryEntry::size);
  return e;
}

void SetDirectory::setEntry(std::size_t i, const SetDirectoryEntry& e) {
  if (i >= 1 && i <= bset::maxFiles)
    std::memcpy(bytes.data() + Off::entries + SetDirectoryEntry::size * (i - 1), e.bytes.data(), SetDirectoryEntry::size);
}

namespace bset {

ShortText<80> SetName(int32_t number) {
  ShortText<80> name = ShortText<80>::bytes(backupPrefix.str() + std::to_string(number));
  while (name.length() < 8) name.insert("0", 4);
  return name;
}

// The path must start with dataFolder, compared by upper-casing the path's bytes, and go on with
// one plain name: ".", "..", control characters, slashes, backslashes and colons are refused, so
// folder + "X\Y" fails.
bool PathInDataFolder(std::string_view path) {
  const std::string_view folder = dataFolder.view();
  if (path.size() <= folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i)
    if (cp1252::upper(uint8_t(path[i])) != uint8_t(folder[i])) return false;
  std::string_view name = path.substr(folder.size());
  if (name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  return true;
}

bool IsDataFolderFile(std::string_view path, const ShortText<12>& name) {
  return cp1252::equalNoCase(path, (dataFolder + name).view());
}

// Returns the first problem as text, empty when there is none; the count is checked before the
// loop, so entry() is never asked for an index past maxFiles.
std::string DirectoryProblem(const SetDirectory& dir) {
  if (dir.fileCount() > maxFiles)
    return "the directory counts " + std::to_string(dir.fileCount()) + " files; it has room for 50";
  for (std::size_t i = 1; i <= dir.fileCount(); ++i) {
    SetDirectoryEntry e = dir.entry(i);
    std::string path = e.path().str();
    std::string which = "file " + std::to_string(i) + " (" + path + ")";
    if (!PathInDataFolder(path)) return which + ": the path is not a file name in " + dataFolder.str();
    if (IsDataFolderFile(path, masterTempName))
      return which + ": the name is the restore's temporary name of the master file";
    if (e.recordSize() == 0) return which + ": record size 0";
    if (e.recordSize() > bufferSize)
      return which + ": record size " + std::to_string(e.recordSize()) + " exceeds " + std::to_string(bufferSize);
  }
  return {};
}

std::string SetProblem(const SetDirectory& dir, uint64_t dataLength) {
  if (std::string p = DirectoryProblem(dir); !p.empty()) return p;
  uint64_t blocks = 0;
  // The uint64_t sum cannot overflow; for example, entries of 3 and 4 blocks need a data file of
  // exactly 7 × blockSize bytes.
  for (std::size_t i = 1; i <= dir.fileCount(); ++i) blocks += dir.entry(i).blockCount();
  if (dataLength != blocks * blockSize)
    return "the data file holds " + std::to_string(dataLength) + " bytes; the directory's " + std::to_string(blocks) +
           (blocks == 1 ? " block needs " : " blocks need ") + std::to_string(blocks * blockSize);
  return {};
}

// Names shorter than 10 characters or without the prefix stay unclassified. A tenth character W
// makes a directory file; otherwise the five characters from offset 3 must be digits, so "00042"
// gives set 42. tenthS is set whatever the kind.
NameInfo ClassifyName(std::string_view name) {
  NameInfo info;
  if (name.size() < 10) return info;
  for (std::size_t i = 0; i < backupPrefix.length(); ++i)
    if (cp1252::upper(uint8_t(name[i])) != uint8_t(backupPrefix[i])) return info;
  const uint8_t tenth = cp1252::upper(uint8_t(name[9]));
  info.tenthS = tenth == 'S';
  if (tenth == 'W') {
    info.kind = NameKind::DirectoryFile;
    return info;
  }
  int32_t n = 0;
  for (std::size_t i = 3; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return info;
    n = n * 10 + (name[i] - '0');
  }
  info.number = n;
  info.kind = NameKind::DataFile;
  return info;
}

// upper_bound keeps the list in ascending time, with an equal time going after those already in.
// When the list is full, the entry that sorts last is dropped, so the list keeps the maxSets
// earliest times.
void InsertSet(std::vector<SetListEntry>& list, const SetListEntry& e) {
  auto at = std::upper_bound(list.begin(), list.end(), e.time,
                             [](std::time_t t, const SetListEntry& x) { return t < x.time; });
  if (list.size() >= maxSets) {
    if (at == list.end()) return;
    list.insert(at, e);
    list.pop_back();
    return;
  }
  list.insert(at, e);
}

const char* BlockStatusText(BlockStatus s) {
  switch (s) {
    case BlockStatus::Ok: return "ok";
    case BlockStatus::LengthPastBlock: return "a record runs past the end of its block";
    case BlockStatus::LengthAboveRecord: return "a stored record is longer than the file's record size";
  }
  return "?";
}

}  // namespace bset
