/*
 * Builds a backup set in one of two modes. Open with a host path creates fresh files through out_;
 * Open with a sink hands the blocks to the caller's file. Per file, BeginFile, AddRecord and
 * EndFile fill blocks in place inside buffer_, and WriteOut sends them sixteen at a time. Complete
 * ends the last file, flushes and fills the directory record. Finish, in host mode only, also
 * writes the directory file and places the pair.
 */
#include "writers/backup/setwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/installer/conversion.h"
#include "writers/shared/outputfiles.h"

namespace bset {

SetWriter::SetWriter() : out_(std::make_unique<OutputFiles>()) {}

// Unless Finish placed the pair, the fresh files go with out_.
SetWriter::~SetWriter() = default;

// Keeps the message for error() and returns false, so a caller can write `return Fail(...)`.
bool SetWriter::Fail(std::string msg) {
  error_ = std::move(msg);
  return false;
}

bool SetWriter::Open(const std::string& hostDataPath) {
  dataPath_ = hostDataPath;
  std::string folder, name;
  SplitOutputPath(hostDataPath, folder, name);
  if (!out_->Open(folder)) return Fail(out_->error());
  data_ = out_->Create(name);
  if (data_ < 0) return Fail(out_->error());
  // A repeated Open drops any unwritten blocks and starts the buffer empty.
  buffer_.assign(blocksAWrite * blockSize, 0);
  ready_ = 0;
  block_ = buffer_.data();
  return true;
}

bool SetWriter::Open(SetSink& sink) {
  sink_ = &sink;
  buffer_.assign(blocksAWrite * blockSize, 0);
  ready_ = 0;
  block_ = buffer_.data();
  return true;
}

std::string SetFileProblem(std::string_view targetPath, uint16_t recordSize) {
  if (targetPath.size() > 40) return "a path holds at most 40 characters";
  if (!PathInDataFolder(targetPath)) return "not a file name in " + dataFolder.str();
  if (IsRestoreTempName(targetPath)) return "one of the restore's temporary names";
  if (recordSize == 0) return "record size 0";
  if (recordSize > bufferSize) return "record size above " + std::to_string(bufferSize);
  return {};
}

// An open file is ended first, so a caller may skip EndFile between files. fill_ starts at 2
// because each block begins with its two-byte record count.
bool SetWriter::BeginFile(std::string_view targetPath, uint16_t recordSize) {
  if (data_ < 0 && !sink_) return Fail("the data file is not open");
  if (inFile_ && !EndFile()) return false;
  if (dir_.fileCount() >= maxFiles) return Fail("a set holds at most 50 files");
  if (std::string p = SetFileProblem(targetPath, recordSize); !p.empty()) return Fail(std::string(targetPath) + ": " + p);
  cur_ = SetDirectoryEntry{};
  cur_.setPath(ShortText<40>::bytes(targetPath));
  cur_.setRecordSize(recordSize);
  inFile_ = true;
  blocks_ = 0;
  fill_ = 2;
  count_ = 0;
  return true;
}

// In sink mode nothing is written when no block is ready; the host path calls WriteAll even then.
bool SetWriter::WriteOut() {
  std::string reason;
  if (sink_) {
    if (ready_ > 0 && !sink_->Write(buffer_.data(), ready_ * blockSize, reason)) return Fail(reason);
  } else if (!WriteAll(data_, buffer_.data(), ready_ * blockSize, reason)) {
    return Fail(dataPath_ + ": " + reason);
  }
  ready_ = 0;
  block_ = buffer_.data();
  return true;
}

// The block count is capped because EndFile stores it in 16 bits. The count goes big-endian into
// the block's first two bytes and the rest is zeroed. A full buffer of sixteen blocks is flushed
// at once.
bool SetWriter::EndBlock() {
  if (blocks_ >= 0xFFFF) return Fail(cur_.path().str() + ": more than 65535 blocks");
  PutBE16(block_, count_);
  std::memset(block_ + fill_, 0, blockSize - fill_);
  ++blocks_;
  fill_ = 2;
  count_ = 0;
  ++ready_;
  block_ += blockSize;
  return ready_ < blocksAWrite || WriteOut();
}

// Each entry is a two-byte length followed by the record without its trailing zeros. A record with
// a stored length of 10 takes 12 bytes, and if they do not fit in the current block, that block is
// ended first. The earlier check rejects a record that would not fit even in an empty block.
bool SetWriter::AddRecord(const uint8_t* record) {
  if (!inFile_) return Fail("no file begun");
  const uint32_t len = StoredLength(record, cur_.recordSize());
  if (2 + 2 + len > blockSize)
    return Fail(cur_.path().str() + ": a record of " + std::to_string(len) +
                " bytes without its trailing zeros does not fit in a block");
  if (fill_ + 2 + len > blockSize || count_ == 0xFFFF)
    if (!EndBlock()) return false;
  PutBE16(block_ + fill_, uint16_t(len));
  std::memcpy(block_ + fill_ + 2, record, len);
  fill_ += 2 + len;
  ++count_;
  ++records_;
  return true;
}

// Only a block that holds records is ended, so a file with no records gets a block count of 0.
// Directory entries are numbered from 1.
bool SetWriter::EndFile() {
  if (!inFile_) return true;
  if (count_ > 0 && !EndBlock()) return false;
  cur_.setBlockCount(uint16_t(blocks_));
  uint8_t n = uint8_t(dir_.fileCount() + 1);
  dir_.setEntry(n, cur_);
  dir_.setFileCount(n);
  inFile_ = false;
  return true;
}

bool SetWriter::Complete(int32_t stamp) {
  if (data_ < 0 && !sink_) return Fail("the data file is not open");
  if (!EndFile() || !WriteOut()) return false;
  // The divisor is the record count divided by 100, at least 1 and at most 0xFFFF. For example,
  // 250 records give 2 and 50 records give 1.
  uint64_t perPercent = std::max<uint64_t>(1, records_ / 100);
  dir_.setProgressDivisorField(uint16_t(std::min<uint64_t>(perPercent, 0xFFFF)));
  dir_.setStamp(stamp);
  return true;
}

// The directory file must lie in the data file's folder. It is created there and written before
// out_ places both files.
bool SetWriter::Finish(const std::string& hostDirectoryPath, int32_t stamp) {
  if (data_ < 0) return Fail("the data file is not open");
  if (!Complete(stamp)) return false;
  std::string folder, name, dataHome, dataName, reason;
  SplitOutputPath(hostDirectoryPath, folder, name);
  SplitOutputPath(dataPath_, dataHome, dataName);
  if (folder != dataHome) return Fail(hostDirectoryPath + ": not in the folder of " + dataPath_);
  const int fd = out_->Create(name);
  if (fd < 0) return Fail(out_->error());
  if (!WriteAll(fd, dir_.bytes.data(), SetDirectory::size, reason)) return Fail(hostDirectoryPath + ": " + reason);
  data_ = -1;
  if (!out_->Place()) return Fail(out_->error());
  return true;
}

std::string MasterFileProblem(const uint8_t* first, std::size_t have, uint64_t size) {
  // The first record must be whole, both in the file's length and in the bytes handed in.
  if (size < masterRecordSize || have < masterRecordSize)
    return "the master file holds " + std::to_string(size) + " bytes, less than its first record of " +
           std::to_string(masterRecordSize) + ": the setup stops when it reads the record";
  MasterRecord record;
  std::memcpy(record.data(), first, masterRecordSize);
  if (ConversionOf(record) == ConversionStep::Refused)
    return "the master record's data version \"" + DataVersion(record).toUtf8() + "\" is one the setup can neither take (" +
           currentDataVersion + ") nor convert (" + oldestConvertibleVersion +
           " and later): it would stop with \"UPDATE auf Version 1.0 fehlt\"";
  return {};
}

}  // namespace bset
