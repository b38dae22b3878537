/*
 * Holds the restore's shared state (counters, set directory, buffers and open files) and its
 * steps: reading or making the counter file, opening a set, restoring each directory entry, then
 * placing or dropping a restored master. OpenBackupSet must succeed first, since it leaves setFile
 * open and fills setDirectory for RestoreSetFile. RestoreSetFile reads setFile straight on, so
 * entries are taken in directory order. A restored master waits under its temporary name until
 * PlaceRestoredMaster renames it.
 */
#include "backup/backupset.h"

#include <cstring>

#include "platform/drives.h"
#include "shared/productnames.h"

CounterRecord backupCounters;
SetDirectory setDirectory;
ShortText<80> setName;
// Holds the record RecordBuilder assembles; blockBuffer below holds one block read from setFile.
std::array<uint8_t, bset::bufferSize> recordBuffer;
std::array<uint8_t, bset::bufferSize> blockBuffer;
rtl::File counterFile;
rtl::File setFile;
rtl::File directoryFile;
rtl::File dataFile;
// Set only after the master's temporary copy was written and closed without error.
bool restoredMasterPending = false;

// Returns 0 when nothing waits. On a failed rename the flag stays set, so a later call can try
// again; the IO code is returned.
int PlaceRestoredMaster() {
  if (!restoredMasterPending) return 0;
  rtl::File f;
  rtl::Assign(f, (dataFolder + masterTempName).view());
  rtl::Rename(f, (dataFolder + masterFileName).view());
  const int code = rtl::IOResult();
  if (code == 0) restoredMasterPending = false;
  return code;
}

void DropRestoredMaster() {
  rtl::File f;
  rtl::Assign(f, (dataFolder + masterTempName).view());
  // Erased only when present; the IO result is cleared either way.
  if (rtl::FileExists((dataFolder + masterTempName).view())) rtl::Erase(f);
  rtl::IOResult();
  restoredMasterPending = false;
}

// True only when the file opens and a whole record is read. A file that fails to open leaves
// backupCounters as it was.
bool ReadCounterFile() {
  rtl::Assign(counterFile, counterFileName.view());
  rtl::Reset(counterFile, CounterRecord::size);
  int code = rtl::IOResult();
  if (code == 0) {
    rtl::Read(counterFile, backupCounters.bytes.data());
    code = rtl::IOResult();
    rtl::Close(counterFile);
    rtl::IOResult();
  }
  return code == 0;
}

// The counters are zeroed before the write, so memory and file agree; errors are cleared, not
// reported.
void CreateCounterFile() {
  backupCounters = CounterRecord{};
  rtl::Assign(counterFile, counterFileName.view());
  rtl::Rewrite(counterFile, CounterRecord::size);
  rtl::Write(counterFile, backupCounters.bytes.data());
  rtl::Close(counterFile);
  rtl::IOResult();
}

// For drive 'C' this gives "C:", then backupFolder, then a backslash.
std::string BackupFolderOf(char driveLetter) {
  std::string s(1, driveLetter);
  s += ':';
  s += ShortText<20>(backupFolder).view();
  s += '\\';
  return s;
}

bool OpenBackupSet(int32_t number, char driveLetter) {
  setName = bset::SetName(number);
  std::string base = BackupFolderOf(driveLetter) + setName.str();
  rtl::IOResult();
  rtl::Assign(setFile, base + std::string(bset::dataSuffix));
  // Opened by bytes first, to learn its length, then again by blocks.
  rtl::Reset(setFile, 1);
  // With a record size of 1 the size is in bytes, which SetProblem weighs against the directory's
  // block counts.
  const int64_t dataLength = rtl::FileSize(setFile);
  rtl::Reset(setFile, blockSize);
  if (rtl::IOResult() != 0) {
    if (setFile.isOpen()) rtl::Close(setFile);
    rtl::IOResult();
    return false;
  }

  rtl::Assign(directoryFile, base + std::string(bset::directorySuffix));
  rtl::Reset(directoryFile, SetDirectory::size);
  bool ok = rtl::IOResult() == 0;
  if (ok) {
    rtl::Read(directoryFile, setDirectory.bytes.data());
    ok = rtl::IOResult() == 0;
    rtl::Close(directoryFile);
    rtl::IOResult();
  }
  // A directory that names files outside the data folder or the master's temporary name, records
  // the buffers cannot hold, or blocks the data file does not hold as they are counted is refused
  // before anything is written.
  if (ok && !bset::SetProblem(setDirectory, uint64_t(dataLength)).empty()) ok = false;
  // setFile stays open only on success, for RestoreSetFile to read.
  if (!ok) {
    rtl::Close(setFile);
    rtl::IOResult();
  }
  return ok;
}

RestoreResult RestoreSetFile(std::size_t i, RecordStep onRecord) {
  RestoreResult res;
  SetDirectoryEntry entry = setDirectory.entry(i);
  const uint16_t recordSize = entry.recordSize();
  if (recordSize == 0 || recordSize > bset::bufferSize) {  // OpenBackupSet refuses these already
    res.fault = RestoreFault::BadBlock;
    res.block = bset::BlockStatus::LengthAboveRecord;
    return res;
  }

  // The master goes to its temporary name, so the current master is replaced only by
  // PlaceRestoredMaster.
  const bool master = bset::IsDataFolderFile(entry.path().view(), masterFileName);
  rtl::Assign(dataFile, master ? (dataFolder + masterTempName).view() : entry.path().view());
  rtl::Rewrite(dataFile, recordSize);
  if ((res.code = rtl::IOResult()) != 0) {
    res.fault = RestoreFault::Create;
    return res;
  }
  dataFile.SetWriteBuffer(true);

  bset::RecordBuilder builder(recordBuffer.data(), recordSize);
  bool writeFailed = false;

  for (uint32_t b = 0; b < entry.blockCount(); ++b) {
    rtl::Read(setFile, blockBuffer.data());
    // A data file that ends before the directory's block count would restore a truncated file:
    // a short block counts as a failed read like any other.
    if ((res.code = rtl::IOResult()) != 0) {
      res.fault = RestoreFault::Read;
      return res;
    }
    bool stopped = false;
    bset::BlockStatus st = bset::DecodeBlock(
        blockBuffer.data(), recordSize,
        [&](const uint8_t* bytes, uint16_t len) {
          // Returning false ends the decode; writeFailed tells this stop apart from a bad block.
          rtl::Write(dataFile, builder.Build(bytes, len));
          if ((res.code = rtl::IOResult()) != 0) {
            writeFailed = true;
            return false;
          }
          onRecord();
          return true;
        },
        &stopped);
    // A write failure takes precedence over the block status.
    if (writeFailed) {
      res.fault = RestoreFault::Write;
      return res;
    }
    if (st != bset::BlockStatus::Ok) {
      res.fault = RestoreFault::BadBlock;
      res.block = st;
      return res;
    }
  }
  // The master is marked pending only after a clean close.
  rtl::Close(dataFile);
  if ((res.code = rtl::IOResult()) != 0) res.fault = RestoreFault::Write;
  else if (master) restoredMasterPending = true;
  return res;
}
