// Backup sets on the backup medium and the counter file: record layouts with named offsets, the
// block decoder of the restore and the set-name rules of the listing (the writer of the set tool
// is writers/backup/setwriter.h). No Qt here: the tool and the fuzzers link this without the GUI.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shorttext.h"
#include "records/shared/productnames.h"
#include "records/shared/recordfields.h"

// Places and names of the backup. The shared product names (backupPrefix, backupFolder) live in
// records/shared/productnames.h; these belong to the backup alone.
inline const ShortText<20> dataFolder("\\WKIVROD\\MIT\\");
inline const ShortText<20> counterFileName("\\WKIVROD\\ss.dat");
inline const ShortText<12> masterFileName("STAMM.DAT");
// While the restore puts the written files in place, the list of them (a copy of the set's
// directory) waits here, beside the data folder: a restore that ended half way is undone by it.
inline const ShortText<20> restorePlanName("\\WKIVROD\\MIT.$$$");
constexpr uint16_t blockSize = 24576;

namespace bset {

constexpr std::string_view dataSuffix = ".001";
constexpr std::string_view directorySuffix = ".W01";
constexpr uint32_t bufferSize = 64512;  // record and block buffers of the restore
constexpr uint32_t maxFiles = 50;
constexpr uint32_t maxSets = 1000;
// The most record entries a block can hold: two bytes of count, then two bytes of length each.
constexpr uint32_t maxRecordsPerBlock = (blockSize - 2) / 2;

}  // namespace bset

// One entry of the set directory: which file a run of blocks belongs to.
struct SetDirectoryEntry {
  static constexpr std::size_t size = 48;
  struct Off {
    static constexpr std::size_t reserved0 = 0;
    static constexpr std::size_t path = 1;  // ShortText<40>: length byte, 40 places
    static constexpr std::size_t reserved42 = 42;
    static constexpr std::size_t shortFirstRecord = 43;
    static constexpr std::size_t recordSize = 44;  // LE16
    static constexpr std::size_t blockCount = 46;  // LE16
  };
  static_assert(Off::path + ShortText<40>::recordSize == Off::reserved42);
  static_assert(Off::blockCount + 2 == size);

  std::array<uint8_t, size> bytes{};

  ShortText<40> path() const { ShortText<40> t; t.load(bytes.data() + Off::path); return t; }
  void setPath(const ShortText<40>& p) { p.store(bytes.data() + Off::path); }
  uint8_t shortFirstRecord() const { return bytes[Off::shortFirstRecord]; }
  void setShortFirstRecord(uint8_t v) { bytes[Off::shortFirstRecord] = v; }
  uint16_t recordSize() const { return GetLE16(bytes.data() + Off::recordSize); }
  void setRecordSize(uint16_t v) { PutLE16(bytes.data() + Off::recordSize, v); }
  uint16_t blockCount() const { return GetLE16(bytes.data() + Off::blockCount); }
  void setBlockCount(uint16_t v) { PutLE16(bytes.data() + Off::blockCount, v); }
};
static_assert(sizeof(SetDirectoryEntry) == SetDirectoryEntry::size);

// The directory file's one record.
struct SetDirectory {
  static constexpr std::size_t size = 2408;
  struct Off {
    static constexpr std::size_t fileCount = 0;
    static constexpr std::size_t stamp = 1;  // LE32, not read back
    static constexpr std::size_t reserved5 = 5;
    static constexpr std::size_t progressDivisorField = 6;  // LE16
    static constexpr std::size_t entries = 8;
  };
  static_assert(Off::entries + bset::maxFiles * SetDirectoryEntry::size == size);

  std::array<uint8_t, size> bytes{};

  uint8_t fileCount() const { return bytes[Off::fileCount]; }
  void setFileCount(uint8_t n) { bytes[Off::fileCount] = n; }
  int32_t stamp() const { return int32_t(GetLE32(bytes.data() + Off::stamp)); }
  void setStamp(int32_t v) { PutLE32(bytes.data() + Off::stamp, uint32_t(v)); }
  uint16_t progressDivisorField() const { return GetLE16(bytes.data() + Off::progressDivisorField); }
  void setProgressDivisorField(uint16_t v) { PutLE16(bytes.data() + Off::progressDivisorField, v); }
  // Steps per percent as the restore counts them: a stored 0 counts as 1.
  uint32_t progressDivisor() const { uint32_t d = progressDivisorField(); return d ? d : 1; }
  // Entry i, 1 to 50.
  SetDirectoryEntry entry(std::size_t i) const;
  void setEntry(std::size_t i, const SetDirectoryEntry& e);
};
static_assert(sizeof(SetDirectory) == SetDirectory::size);

// The counter file "ss.dat": six little-endian slots, slot 0 the last set written.
struct CounterRecord {
  static constexpr std::size_t size = 24;
  static constexpr std::size_t slotCount = 6;
  std::array<uint8_t, size> bytes{};
  int32_t slot(std::size_t i) const { return int32_t(GetLE32(bytes.data() + 4 * i)); }
  void setSlot(std::size_t i, int32_t v) { PutLE32(bytes.data() + 4 * i, uint32_t(v)); }
};
static_assert(sizeof(CounterRecord) == CounterRecord::size);

namespace bset {

// "HRZ" and the set number, zero-filled after the prefix to eight characters: HRZ00007.
ShortText<80> SetName(int32_t number);

// Why a directory cannot be restored, or empty when it can: more than 50 files, a record size of 0
// or above the record buffer, a path that is not a plain file name in the data folder, or one of
// the restore's temporary names.
std::string DirectoryProblem(const SetDirectory& dir);
// Why a set cannot be restored, or empty when it can: a directory problem, or a data file whose
// length (in bytes) is not blockSize times the sum of the directory's block counts.
std::string SetProblem(const SetDirectory& dir, uint64_t dataLength);
// The path rule alone: "\WKIVROD\MIT\" (any case) followed by one plain name, no drive letter, no
// further separator, no "." or "..", no control characters.
bool PathInDataFolder(std::string_view path);
// Whether a path names dataFolder + name, in any case (the drive layer matches names so).
bool IsDataFolderFile(std::string_view path, const ShortText<12>& name);

// The restore writes file i of a set (1 to 50) under a temporary name in the data folder,
// "\WKIVROD\MIT\RST01.$$$" for file 1, and gives every file its own name only once the whole set
// is written, the master file last.
ShortText<40> RestoreTempName(std::size_t i);
// Whether a path names one of those temporary files (any case): no file of a set may.
bool IsRestoreTempName(std::string_view path);

// What a name found in the backup folder is.
enum class NameKind : uint8_t {
  Other,          // not "HRZ", shorter than ten characters, or no set number in characters 4 to 8
  DirectoryFile,  // tenth character "W"
  DataFile,       // a set's data file
};
struct NameInfo {
  NameKind kind = NameKind::Other;
  int32_t number = 0;
  // An "HRZ" name whose tenth character is "S": reported as program error 201 before its kind
  // counts (an "S" name with a set number is then taken as a data file, one without is skipped).
  bool tenthS = false;
};
NameInfo ClassifyName(std::string_view name);

// A name of the backup folder as the folder listing gives it: Windows-1252, in the listing's
// order, with the last-write time (of interest for data files only).
struct FolderName {
  std::string name;
  std::time_t time = 0;
};

// One line of the set list: a data file found in the backup folder. The line stands for exactly
// that data file and the directory file of the same spelling (the same eight characters, then
// ".W01" or ".w01"); a directory file of another spelling is never its directory. Linux keeps
// HRZ00003.001 and hrz00003.001 side by side: they are two sets, two lines.
struct SetListEntry {
  int32_t number = 0;  // the name carries up to 99999, more than a 16-bit row holds
  std::time_t time = 0;
  ShortText<20> timeText;
  std::string dataName;       // as the folder spells it
  std::string directoryName;  // its directory file, as the folder spells it
  // More than one line holds this number: the line shows dataName (its first shownNameLength
  // characters) after the time, so that the lines can be told apart.
  bool nameShown = false;
  std::string problem;  // why the line cannot be restored; empty when it can
  bool usable() const { return problem.empty(); }
};
// Characters of a data file's name a line shows: from column 37 to the end of the 50-character
// line, one blank after the time text's 20 places.
constexpr std::size_t shownNameLength = 14;

// The finding rule of the set list, one routine for the setup and the set tool: every data file
// (names beginning with "HRZ", tenth character not "W") is a line, paired with its directory file
// of the same spelling; a line without exactly one such directory file, or whose data file is not
// named as a set's (eight characters, then ".001"), is listed but cannot be restored. Lines that
// share a number show their data file's name; two lines that would still read the same are one
// line that cannot be restored. Ascending last-write time, equal times in the listing's order; of
// more lines than limit the newest are kept. onTenthS hears of each name whose tenth character is
// "S", in the listing's order, before the name is judged further.
std::vector<SetListEntry> ListSets(const std::vector<FolderName>& names,
                                   const std::function<void(const std::string&)>& onTenthS = {},
                                   std::size_t limit = maxSets);

// The line a set tool's argument stands for: a number held by exactly one line, or the name of a
// data file exactly as the folder spells it. Null, with the reason in why, when there is no such
// line, when a number is held by several, or when the line cannot be restored.
const SetListEntry* FindSet(const std::vector<SetListEntry>& sets, int32_t number, std::string& why);
const SetListEntry* FindSet(const std::vector<SetListEntry>& sets, std::string_view dataName, std::string& why);

// Result of decoding one block.
enum class BlockStatus : uint8_t {
  Ok,
  LengthPastBlock,    // a length field or its bytes run past the block
  LengthAboveRecord,  // a stored record longer than the file's record size
};
const char* BlockStatusText(BlockStatus s);

// Walks the record entries of one block (exactly blockSize bytes) and calls
// onRecord(const uint8_t* bytes, uint16_t length) for each; stops at the first bad entry, so
// nothing outside the block is read and no record longer than recordSize is handed on. onRecord
// returns false to stop early (a write failed); the walk then reports Ok with *stopped set.
template <class F>
BlockStatus DecodeBlock(const uint8_t* block, uint16_t recordSize, F&& onRecord, bool* stopped = nullptr) {
  uint32_t n = GetBE16(block);
  uint32_t at = 2;
  if (stopped) *stopped = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (at + 2 > blockSize) return BlockStatus::LengthPastBlock;
    uint16_t len = GetBE16(block + at);
    at += 2;
    if (len > recordSize) return BlockStatus::LengthAboveRecord;
    if (at + len > blockSize) return BlockStatus::LengthPastBlock;
    if (!onRecord(block + at, len)) {
      if (stopped) *stopped = true;
      return BlockStatus::Ok;
    }
    at += len;
  }
  return BlockStatus::Ok;
}

// Builds full records from stored ones in a buffer of at least recordSize bytes: the stored bytes,
// then zeros. The buffer is zero beyond the longest record built so far, so only that span is
// cleared when a shorter one follows.
class RecordBuilder {
 public:
  RecordBuilder(uint8_t* buffer, uint16_t recordSize) : buf_(buffer) {
    std::memset(buf_, 0, recordSize);
  }
  // len must not exceed the record size (DecodeBlock sees to that).
  const uint8_t* Build(const uint8_t* bytes, uint16_t len) {
    std::memcpy(buf_, bytes, len);
    if (dirty_ > len) std::memset(buf_ + len, 0, dirty_ - len);
    dirty_ = len;
    return buf_;
  }

 private:
  uint8_t* buf_;
  uint32_t dirty_ = 0;
};

// Record length once trailing zero bytes are dropped.
inline uint32_t StoredLength(const uint8_t* rec, uint32_t recordSize) {
  while (recordSize > 0 && rec[recordSize - 1] == 0) --recordSize;
  return recordSize;
}

}  // namespace bset
