/*
 * Implements the backup set's directory access, the name rules of the backup folder and the set
 * list. ClassifyName sorts each folder name; ListSets turns the data files into list lines, pairs
 * each with its directory file of the same spelling and merges lines that would read alike;
 * FindSet then picks one line by number or by exact data-file name. DirectoryProblem and
 * SetProblem judge a directory and the data file's length before a restore, and RestoreTempName
 * with IsRestoreTempName keep a set's paths apart from the restore's temporary files. No state is
 * kept between calls; all of it reads the shared constants dataFolder and backupPrefix.
 */
#include "records/backup/backupset_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "platform/cp1252.h"
#include "platform/drives.h"

// Entries are 1-based: entry i starts at Off::entries + 48 * (i - 1), so entry 1 is at byte 8 and
// entry 50 at 2360, ending at 2408. An index outside 1 to 50 gives an all-zero entry.
SetDirectoryEntry SetDirectory::entry(std::size_t i) const {
  SetDirectoryEntry e;
  if (i >= 1 && i <= bset::maxFiles)
    std::memcpy(e.bytes.data(), bytes.data() + Off::entries + SetDirectoryEntry::size * (i - 1), SetDirectoryEntry::size);
  return e;
}

// An index outside 1 to 50 is ignored, and nothing is written.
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

bool PathInDataFolder(std::string_view path) {
  const std::string_view folder = dataFolder.view();
  // The path must be longer than the folder, so that at least one character of name follows it.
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

std::string DirectoryProblem(const SetDirectory& dir) {
  if (dir.fileCount() > maxFiles)
    return "the directory counts " + std::to_string(dir.fileCount()) + " files; it has room for 50";
  // The count is checked against 50 first, so entry() is never asked for an index it would answer
  // with zeros. A count of 0 is no problem.
  for (std::size_t i = 1; i <= dir.fileCount(); ++i) {
    SetDirectoryEntry e = dir.entry(i);
    std::string path = e.path().str();
    std::string which = "file " + std::to_string(i) + " (" + path + ")";
    if (!PathInDataFolder(path)) return which + ": the path is not a file name in " + dataFolder.str();
    if (IsRestoreTempName(path)) return which + ": the name is one of the restore's temporary names";
    if (e.recordSize() == 0) return which + ": record size 0";
    if (e.recordSize() > bufferSize)
      return which + ": record size " + std::to_string(e.recordSize()) + " exceeds " + std::to_string(bufferSize);
  }
  return {};
}

std::string SetProblem(const SetDirectory& dir, uint64_t dataLength) {
  if (std::string p = DirectoryProblem(dir); !p.empty()) return p;
  uint64_t blocks = 0;
  for (std::size_t i = 1; i <= dir.fileCount(); ++i) blocks += dir.entry(i).blockCount();
  // Blocks are summed in 64 bits, so 50 entries of 65535 blocks cannot overflow. For example,
  // entries of 3 and 4 blocks need exactly 7 * 24576 = 172032 bytes.
  if (dataLength != blocks * blockSize)
    return "the data file holds " + std::to_string(dataLength) + " bytes; the directory's " + std::to_string(blocks) +
           (blocks == 1 ? " block needs " : " blocks need ") + std::to_string(blocks * blockSize);
  return {};
}

NameInfo ClassifyName(std::string_view name) {
  NameInfo info;
  // Ten characters at least, so name[9] and the digits at indexes 3 to 7 can be read without a
  // further check.
  if (name.size() < 10) return info;
  for (std::size_t i = 0; i < backupPrefix.length(); ++i)
    if (cp1252::upper(uint8_t(name[i])) != uint8_t(backupPrefix[i])) return info;
  const uint8_t tenth = cp1252::upper(uint8_t(name[9]));
  // tenthS is set before the kind is known, so it stays set on a name that then turns out to be
  // Other.
  info.tenthS = tenth == 'S';
  // The W test comes before the digits, so "HRZABCDE.W01" is a directory file that carries no
  // number.
  if (tenth == 'W') {
    info.kind = NameKind::DirectoryFile;
    return info;
  }
  int32_t n = 0;
  for (std::size_t i = 3; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return info;
    // Five digits give at most 99999. For example, "hrz00042.001" yields 42; any tenth character
    // other than W, such as the '0' of ".001", makes a data file.
    n = n * 10 + (name[i] - '0');
  }
  info.number = n;
  info.kind = NameKind::DataFile;
  return info;
}

namespace {

std::string CountText(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The name a listed data file's directory file has in its spelling, with the "W" in the case
// given: "hrz00003.001" -> "hrz00003.w01". Empty when the data file is not named as a set's.
std::string DirectoryNameOf(const std::string& dataName, char w) {
  if (dataName.size() != 12 || dataName.compare(8, 4, ".001") != 0) return {};
  return dataName.substr(0, 9) + w + "01";
}

}  // namespace

ShortText<40> RestoreTempName(std::size_t i) {
  char name[8];
  // Only two digits are kept (i % 100), so file 100 would get RST00. The buffer holds "RSTnn" and
  // the terminator.
  std::snprintf(name, sizeof name, "RST%02u", unsigned(i % 100));
  return dataFolder + name + ".$$$";
}

bool IsRestoreTempName(std::string_view path) {
  const std::string_view folder = dataFolder.view();
  // "RSTnn.$$$" is nine characters. Folder and prefix are compared without case, the digits and
  // the extension as they are.
  if (path.size() != folder.size() + 9 || !cp1252::equalNoCase(path.substr(0, folder.size()), folder)) return false;
  const std::string_view name = path.substr(folder.size());
  return cp1252::equalNoCase(name.substr(0, 3), "RST") && name[3] >= '0' && name[3] <= '9' && name[4] >= '0' &&
         name[4] <= '9' && name.substr(5) == ".$$$";
}

std::vector<SetListEntry> ListSets(const std::vector<FolderName>& names,
                                   const std::function<void(const std::string&)>& onTenthS, std::size_t limit) {
  std::set<std::string> directories;
  std::vector<SetListEntry> lines;
  for (const FolderName& f : names) {
    NameInfo info = ClassifyName(f.name);
    // The callback hears of an S name before the name is judged further, even one that then turns
    // out to be Other.
    if (info.tenthS && onTenthS) onTenthS(f.name);
    // Directory names are kept exactly as spelled; the pairing below looks them up by exact
    // string.
    if (info.kind == NameKind::DirectoryFile) directories.insert(f.name);
    if (info.kind != NameKind::DataFile) continue;
    SetListEntry e;
    e.number = info.number;
    e.time = f.time;
    e.timeText = ShortText<20>::bytes(rtl::DateTimeText(f.time));
    e.dataName = f.name;
    lines.push_back(std::move(e));
  }

  std::map<int32_t, std::size_t> perNumber;
  for (SetListEntry& e : lines) {
    ++perNumber[e.number];
    // Both spellings of the W are looked up, so a line finds "HRZ00003.W01" or "HRZ00003.w01", but
    // never "hrz00003.W01".
    const std::string upper = DirectoryNameOf(e.dataName, 'W'), lower = DirectoryNameOf(e.dataName, 'w');
    const bool hasUpper = directories.count(upper) > 0, hasLower = directories.count(lower) > 0;
    if (upper.empty())
      e.problem = "the data file is not named as a set's (HRZnnnnn.001)";
    else if (hasUpper && hasLower)
      e.problem = "two directory files, " + upper + " and " + lower + "; which one belongs to it is not known";
    else if (!hasUpper && !hasLower)
      e.problem = "no directory file " + upper + " of the same spelling";
    else
      e.directoryName = hasUpper ? upper : lower;
  }

  // Lines of one number show their data file's name; lines that still read the same are one, and
  // which file it stands for cannot be told: it cannot be restored.
  std::vector<SetListEntry> shown;
  std::map<std::tuple<int32_t, std::string, std::string>, std::size_t> seen;
  for (SetListEntry& e : lines) {
    // perNumber counts every line, including lines that are merged away below.
    e.nameShown = perNumber[e.number] > 1;
    const std::string name = e.nameShown ? e.dataName.substr(0, shownNameLength) : std::string();
    // Lines of a number held only once key on an empty name. So merging can only hit lines whose
    // number, time text and first 14 name characters are all the same.
    auto [at, added] = seen.try_emplace({e.number, e.timeText.str(), name}, shown.size());
    if (added) {
      shown.push_back(std::move(e));
      continue;
    }
    // The later line is dropped. The first line loses its directory, so FindSet refuses it.
    SetListEntry& first = shown[at->second];
    first.directoryName.clear();
    first.problem = "another line reads the same (" + first.dataName + ", " + e.dataName + ")";
  }

  // Oldest first, equal times in the listing's order; the newest lines are the ones kept.
  std::stable_sort(shown.begin(), shown.end(), [](const SetListEntry& a, const SetListEntry& b) { return a.time < b.time; });
  // After the sort the newest lines are at the end; those limit lines are kept, and a limit of 0
  // leaves none.
  if (shown.size() > limit) shown.erase(shown.begin(), shown.end() - std::ptrdiff_t(limit));
  return shown;
}

const SetListEntry* FindSet(const std::vector<SetListEntry>& sets, int32_t number, std::string& why) {
  const SetListEntry* found = nullptr;
  std::string names;
  std::size_t count = 0;
  for (const SetListEntry& e : sets) {
    if (e.number != number) continue;
    found = &e;
    // All lines of the number are counted, usable or not, so that several holders are named in the
    // reason.
    names += (count++ ? ", " : "") + e.dataName;
  }
  if (count == 0) {
    why = "no set " + std::to_string(number);
  } else if (count > 1) {
    why = "set " + std::to_string(number) + " is held by " + CountText(count, "data file") + " (" + names +
          "); name the one meant";
    found = nullptr;
  } else if (!found->usable()) {
    why = found->dataName + ": " + found->problem;
    found = nullptr;
  }
  return found;
}

const SetListEntry* FindSet(const std::vector<SetListEntry>& sets, std::string_view dataName, std::string& why) {
  for (const SetListEntry& e : sets) {
    // The name must match exactly, case included, since Linux can hold names that differ only in
    // case. The first match decides.
    if (e.dataName != dataName) continue;
    if (e.usable()) return &e;
    why = e.dataName + ": " + e.problem;
    return nullptr;
  }
  why = "no set's data file " + std::string(dataName);
  return nullptr;
}

const char* BlockStatusText(BlockStatus s) {
  switch (s) {
    case BlockStatus::Ok: return "ok";
    case BlockStatus::LengthPastBlock: return "a record runs past the end of its block";
    case BlockStatus::LengthAboveRecord: return "a stored record is longer than the file's record size";
  }
  // This is reached only for a value outside the enum.
  return "?";
}

}  // namespace bset
