// The writer of backup sets: only kivro-backup and the tests write sets; the setup reads them
// through records/backup/backupset_format.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/backup/backupset_format.h"

class OutputFiles;

namespace bset {

// Where the data file's blocks go when the caller keeps the file (the uninstaller's, opened through
// the drive layer on the backup drive) rather than the writer placing the set in a host folder.
class SetSink {
 public:
  virtual ~SetSink() = default;
  // All n bytes, or false with the reason in error.
  virtual bool Write(const uint8_t* bytes, std::size_t n, std::string& error) = 0;
};

// Writes a set: the data file as files are added, the directory file at the end. Every file starts
// in a new block; records are stored without their trailing zeros.
class SetWriter {
 public:
  SetWriter();
  ~SetWriter();
  SetWriter(const SetWriter&) = delete;
  SetWriter& operator=(const SetWriter&) = delete;

  // Writes the set into the host folder of the two paths as the tools write their outputs
  // (writers/shared/outputfiles.h): both files under fresh names, the pair placed by Finish, the
  // directory file last; a set of those names already there stays as it was until then, and
  // also when anything fails. False with error() on failure.
  bool Open(const std::string& hostDataPath);
  // The blocks go to the sink, which must outlive the writer's work; Complete ends the set there.
  bool Open(SetSink& sink);
  // Starts the next file: its target path (Windows-1252, "\WKIVROD\MIT\NAME") and record size.
  bool BeginFile(std::string_view targetPath, uint16_t recordSize);
  // One record of the current file: recordSize bytes.
  bool AddRecord(const uint8_t* record);
  bool EndFile();
  // Ends the last file and fills the directory (progress divisor from the record count, at least
  // 1, and the stamp): every block has gone out, and directory() is the directory record.
  bool Complete(int32_t stamp);
  // Fills the directory (progress divisor from the record count, at least 1), writes the
  // directory file beside the data file and places the pair.
  bool Finish(const std::string& hostDirectoryPath, int32_t stamp);

  const std::string& error() const { return error_; }
  const SetDirectory& directory() const { return dir_; }
  uint64_t recordCount() const { return records_; }

 private:
  bool Fail(std::string msg);
  // Ends the block being filled; the buffer goes out when it holds blocksAWrite of them.
  bool EndBlock();
  bool WriteOut();

  std::unique_ptr<OutputFiles> out_;
  int data_ = -1;  // the data file's fresh copy, written through out_
  SetSink* sink_ = nullptr;  // or the caller's file
  std::string dataPath_;
  SetDirectory dir_;
  SetDirectoryEntry cur_;
  bool inFile_ = false;
  uint32_t blocks_ = 0;  // blocks of the current file
  // Blocks are filled in place in one buffer and written out sixteen at a time: a record is
  // copied once, into its block, and the system is called once for 384 KB.
  static constexpr std::size_t blocksAWrite = 16;
  std::vector<uint8_t> buffer_;
  std::size_t ready_ = 0;  // whole blocks at the front of buffer_
  uint8_t* block_ = nullptr;  // the block being filled: buffer_ + ready_ * blockSize
  uint32_t fill_ = 2;    // bytes used in block_
  uint16_t count_ = 0;   // record entries in block_
  uint64_t records_ = 0;
  std::string error_;
};

// Why a file of this target path and record size cannot be in a set, or empty when it can: a path
// over 40 characters or not a plain name in the data folder, the master file's temporary name, a
// record size of 0 or above the restore's buffer.
std::string SetFileProblem(std::string_view targetPath, uint16_t recordSize);

// Why the setup could not go on with a set whose master file (\WKIVROD\MIT\STAMM.DAT) holds
// these bytes, or empty when it can: read as the setup reads it, its first record (have bytes of
// it at first; size the file's whole length) must be whole, and its data version one the setup
// takes or converts. A set restored with any other stops the installation.
std::string MasterFileProblem(const uint8_t* first, std::size_t have, uint64_t size);

}  // namespace bset
