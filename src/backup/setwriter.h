// The writer of backup sets: only kivro-backup and the tests write sets; the setup reads them
// through backup/backupset_format.h.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backupset_format.h"

namespace bset {

// Where the data file's blocks go: a host file of the writer's own (Open with a path), or a file
// the caller keeps (the uninstaller's, opened through the drive layer on the backup drive).
class SetSink {
 public:
  virtual ~SetSink() = default;
  // All n bytes, or false with the reason in error.
  virtual bool Write(const uint8_t* bytes, std::size_t n, std::string& error) = 0;
};

// Writes a set: the data file as files are added, the directory file at the end. Every file starts
// in a new block; records are stored without their trailing zeros. Host paths.
class SetWriter {
 public:
  SetWriter() = default;
  ~SetWriter();
  SetWriter(const SetWriter&) = delete;
  SetWriter& operator=(const SetWriter&) = delete;

  // Creates the data file; false with error() on failure.
  bool Open(const std::string& hostDataPath);
  // The blocks go to the sink, which must outlive the writer's work.
  bool Open(SetSink& sink);
  // Starts the next file: its target path (Windows-1252, "\WKIVROD\MIT\NAME") and record size.
  bool BeginFile(std::string_view targetPath, uint16_t recordSize);
  // One record of the current file: recordSize bytes.
  bool AddRecord(const uint8_t* record);
  bool EndFile();
  // Ends the last file and fills the directory (progress divisor from the record count, at least
  // 1, and the stamp): every block has gone to the sink, and directory() is the directory record.
  bool Complete(int32_t stamp);
  // Complete, then closes the host data file and writes the directory file.
  bool Finish(const std::string& hostDirectoryPath, int32_t stamp);

  const std::string& error() const { return error_; }
  const SetDirectory& directory() const { return dir_; }
  uint64_t recordCount() const { return records_; }

 private:
  bool Fail(std::string msg);
  bool FlushBlock();

  std::FILE* data_ = nullptr;
  // Ten blocks a write: stdio's own buffer would split every block into two writes.
  std::vector<char> dataBuffer_;
  std::string dataPath_;
  std::unique_ptr<SetSink> hostSink_;  // over data_
  SetSink* sink_ = nullptr;
  SetDirectory dir_;
  SetDirectoryEntry cur_;
  bool inFile_ = false;
  uint32_t blocks_ = 0;  // blocks of the current file
  std::array<uint8_t, blockSize> block_{};
  uint32_t fill_ = 2;    // bytes used in block_
  uint16_t count_ = 0;   // record entries in block_
  uint64_t records_ = 0;
  std::string error_;
};

}  // namespace bset
