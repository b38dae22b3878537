#include "backup/backupset_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cp1252.h"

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
  for (std::size_t i = 1; i <= dir.fileCount(); ++i) blocks += dir.entry(i).blockCount();
  if (dataLength != blocks * blockSize)
    return "the data file holds " + std::to_string(dataLength) + " bytes; the directory's " + std::to_string(blocks) +
           (blocks == 1 ? " block needs " : " blocks need ") + std::to_string(blocks * blockSize);
  return {};
}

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

SetWriter::~SetWriter() {
  if (data_) std::fclose(data_);
}

bool SetWriter::Fail(std::string msg) {
  error_ = std::move(msg);
  return false;
}

bool SetWriter::Open(const std::string& hostDataPath) {
  dataPath_ = hostDataPath;
  data_ = std::fopen(hostDataPath.c_str(), "wb");
  if (!data_) return Fail(hostDataPath + ": " + std::strerror(errno));
  dataBuffer_.resize(10 * blockSize);
  std::setvbuf(data_, dataBuffer_.data(), _IOFBF, dataBuffer_.size());
  return true;
}

bool SetWriter::BeginFile(std::string_view targetPath, uint16_t recordSize) {
  if (!data_) return Fail("the data file is not open");
  if (inFile_ && !EndFile()) return false;
  if (dir_.fileCount() >= maxFiles) return Fail("a set holds at most 50 files");
  if (targetPath.size() > 40) return Fail(std::string(targetPath) + ": a path holds at most 40 characters");
  if (!PathInDataFolder(targetPath)) return Fail(std::string(targetPath) + ": not a file name in " + dataFolder.str());
  if (IsDataFolderFile(targetPath, masterTempName))
    return Fail(std::string(targetPath) + ": the restore's temporary name of the master file");
  if (recordSize == 0) return Fail(std::string(targetPath) + ": record size 0");
  if (recordSize > bufferSize)
    return Fail(std::string(targetPath) + ": record size above " + std::to_string(bufferSize));
  cur_ = SetDirectoryEntry{};
  cur_.setPath(ShortText<40>::bytes(targetPath));
  cur_.setRecordSize(recordSize);
  inFile_ = true;
  blocks_ = 0;
  fill_ = 2;
  count_ = 0;
  return true;
}

bool SetWriter::FlushBlock() {
  if (blocks_ >= 0xFFFF) return Fail(cur_.path().str() + ": more than 65535 blocks");
  PutBE16(block_.data(), count_);
  std::memset(block_.data() + fill_, 0, blockSize - fill_);
  if (std::fwrite(block_.data(), 1, blockSize, data_) != blockSize)
    return Fail(dataPath_ + ": " + std::strerror(errno));
  ++blocks_;
  fill_ = 2;
  count_ = 0;
  return true;
}

bool SetWriter::AddRecord(const uint8_t* record) {
  if (!inFile_) return Fail("no file begun");
  uint32_t len = StoredLength(record, cur_.recordSize());
  if (2 + 2 + len > blockSize)
    return Fail(cur_.path().str() + ": a record of " + std::to_string(len) +
                " bytes without its trailing zeros does not fit in a block");
  if (fill_ + 2 + len > blockSize || count_ == 0xFFFF)
    if (!FlushBlock()) return false;
  PutBE16(block_.data() + fill_, uint16_t(len));
  std::memcpy(block_.data() + fill_ + 2, record, len);
  fill_ += 2 + len;
  ++count_;
  ++records_;
  return true;
}

bool SetWriter::EndFile() {
  if (!inFile_) return true;
  if (count_ > 0 && !FlushBlock()) return false;
  cur_.setBlockCount(uint16_t(blocks_));
  uint8_t n = uint8_t(dir_.fileCount() + 1);
  dir_.setEntry(n, cur_);
  dir_.setFileCount(n);
  inFile_ = false;
  return true;
}

bool SetWriter::Finish(const std::string& hostDirectoryPath, int32_t stamp) {
  if (!data_) return Fail("the data file is not open");
  if (!EndFile()) return false;
  uint64_t perPercent = std::max<uint64_t>(1, records_ / 100);
  dir_.setProgressDivisorField(uint16_t(std::min<uint64_t>(perPercent, 0xFFFF)));
  dir_.setStamp(stamp);
  bool ok = std::fflush(data_) == 0;
  ok = (std::fclose(data_) == 0) && ok;
  data_ = nullptr;
  if (!ok) return Fail(dataPath_ + ": " + std::strerror(errno));
  std::FILE* f = std::fopen(hostDirectoryPath.c_str(), "wb");
  if (!f) return Fail(hostDirectoryPath + ": " + std::strerror(errno));
  ok = std::fwrite(dir_.bytes.data(), 1, SetDirectory::size, f) == SetDirectory::size;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return Fail(hostDirectoryPath + ": " + std::strerror(errno));
  return true;
}

}  // namespace bset
