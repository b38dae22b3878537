/*
 * Writes backup sets: each file's records go into fixed-size blocks sent to a sink, and the
 * directory records each file's path, record size and block count. BeginFile, AddRecord and
 * EndFile repeat for each file after one Open. Complete fills the directory; Finish also closes
 * the host data file and writes the directory file, so it works only after Open with a path.
 */
#include "backup/setwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bset {

namespace {
// The writer's own data file on the host.
class HostSink : public SetSink {
 public:
  HostSink(std::FILE* f, const std::string& path) : f_(f), path_(path) {}
  bool Write(const uint8_t* bytes, std::size_t n, std::string& error) override {
    if (std::fwrite(bytes, 1, n, f_) == n) return true;
    error = path_ + ": " + std::strerror(errno);
    return false;
  }

 private:
  std::FILE* f_;
  std::string path_;
};
}  // namespace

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
  // setvbuf must come before the first write; dataBuffer_ is a member, so it outlives the stream
  // until the destructor's fclose.
  std::setvbuf(data_, dataBuffer_.data(), _IOFBF, dataBuffer_.size());
  hostSink_ = std::make_unique<HostSink>(data_, hostDataPath);
  sink_ = hostSink_.get();
  return true;
}

bool SetWriter::Open(SetSink& sink) {
  sink_ = &sink;
  return true;
}

bool SetWriter::BeginFile(std::string_view targetPath, uint16_t recordSize) {
  if (!sink_) return Fail("the data file is not open");
  // A file not yet ended is ended here, so every file starts in a new block.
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
  // The first two bytes of a block hold its big-endian record count, so records start at offset 2.
  fill_ = 2;
  count_ = 0;
  return true;
}

bool SetWriter::FlushBlock() {
  // The block count is stored in 16 bits.
  if (blocks_ >= 0xFFFF) return Fail(cur_.path().str() + ": more than 65535 blocks");
  PutBE16(block_.data(), count_);
  // The unused tail is zeroed, so the sink always gets whole blocks of blockSize bytes.
  std::memset(block_.data() + fill_, 0, blockSize - fill_);
  std::string why;
  if (!sink_->Write(block_.data(), blockSize, why)) return Fail(why);
  ++blocks_;
  fill_ = 2;
  count_ = 0;
  return true;
}

bool SetWriter::AddRecord(const uint8_t* record) {
  if (!inFile_) return Fail("no file begun");
  uint32_t len = StoredLength(record, cur_.recordSize());
  // Each record takes a 2-byte big-endian length before its bytes, so one record of 10 stored
  // bytes moves fill_ from 2 to 14. A record that would not fit even in an empty block is refused.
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
  // A file without records gets no block and a block count of 0.
  if (count_ > 0 && !FlushBlock()) return false;
  cur_.setBlockCount(uint16_t(blocks_));
  // BeginFile's limit keeps n within maxFiles.
  uint8_t n = uint8_t(dir_.fileCount() + 1);
  dir_.setEntry(n, cur_);
  dir_.setFileCount(n);
  inFile_ = false;
  return true;
}

bool SetWriter::Complete(int32_t stamp) {
  if (!sink_) return Fail("the data file is not open");
  if (!EndFile()) return false;
  // Records per percent of progress, at least 1 and capped at 0xFFFF: 12345 records give 123, and
  // 50 records give 1.
  uint64_t perPercent = std::max<uint64_t>(1, records_ / 100);
  dir_.setProgressDivisorField(uint16_t(std::min<uint64_t>(perPercent, 0xFFFF)));
  dir_.setStamp(stamp);
  return true;
}

bool SetWriter::Finish(const std::string& hostDirectoryPath, int32_t stamp) {
  if (!data_) return Fail("the data file is not open");
  if (!Complete(stamp)) return false;
  // HostSink holds data_, so it is released before the stream is closed.
  sink_ = nullptr;
  hostSink_.reset();
  bool ok = std::fflush(data_) == 0;
  // fclose runs even when fflush failed, so the stream is always released.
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
