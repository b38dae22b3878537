#include "records/backup/backupset.h"

#include <algorithm>
#include <cstring>

#include "platform/cp1252.h"
#include "platform/drives.h"
#include "records/shared/productnames.h"

CounterRecord backupCounters;
SetDirectory setDirectory;
ShortText<80> setName;
std::array<uint8_t, bset::bufferSize> recordBuffer;
std::array<uint8_t, bset::bufferSize> blockBuffer;
rtl::File counterFile;
rtl::File setFile;
rtl::File directoryFile;
rtl::File dataFile;
std::array<uint64_t, bset::maxFiles> setRecordCounts{};
uint64_t setExpandedSize = 0;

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

void CreateCounterFile() {
  backupCounters = CounterRecord{};
  rtl::Assign(counterFile, counterFileName.view());
  rtl::Rewrite(counterFile, CounterRecord::size);
  rtl::Write(counterFile, backupCounters.bytes.data());
  rtl::Close(counterFile);
  rtl::IOResult();
}

std::string BackupFolderOf(char driveLetter) {
  std::string s(1, driveLetter);
  s += ':';
  s += ShortText<20>(backupFolder).view();
  s += '\\';
  return s;
}

std::vector<bset::SetListEntry> ListBackupSets(char driveLetter,
                                               const std::function<void(const std::string&)>& onTenthS,
                                               std::size_t limit) {
  std::vector<bset::FolderName> names;
  rtl::SearchRec rec;
  for (int r = rtl::FindFirst(BackupFolderOf(driveLetter) + "*.*", rtl::faAnyFile, rec); r == 0; r = rtl::FindNext(rec))
    names.push_back({rec.name, rec.time});
  rtl::FindClose(rec);
  return bset::ListSets(names, onTenthS, limit);
}

namespace {

// Closes a file of the set being opened, dropping the result.
void CloseQuietly(rtl::File& f) {
  if (f.isOpen()) rtl::Close(f);
  rtl::IOResult();
}

// Whether a name of the backup folder, just opened, is still the one the folder listing gave: the
// drive layer looks a name up exactly first and then in any case, so a file removed meanwhile
// would let another spelling (another set) be opened in its place.
bool StillSpelledAs(const std::string& winPath) {
  std::string host;
  if (rtl::ResolvePath(winPath, host, rtl::LastLink::Itself) != 0) return false;
  const std::string name = cp1252::toUtf8(winPath.substr(winPath.rfind('\\') + 1));
  return host.size() >= name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
         (host.size() == name.size() || host[host.size() - name.size() - 1] == '/');
}

// The records of each file from its blocks' headers, read two bytes a block from the data file
// open in bytes: a block can stand for up to 12,287 records whatever its size, so the set's
// expanded size is known before anything is written. A count above what a block can hold counts
// as that most: decoding stops there anyway.
bool CountRecords() {
  setRecordCounts.fill(0);
  setExpandedSize = 0;
  uint64_t block = 0;
  for (std::size_t i = 1; i <= setDirectory.fileCount(); ++i) {
    const SetDirectoryEntry e = setDirectory.entry(i);
    uint64_t records = 0;
    for (uint32_t b = 0; b < e.blockCount(); ++b, ++block) {
      uint8_t head[2];
      uint32_t got = 0;
      rtl::Seek(setFile, int64_t(block * blockSize));
      rtl::BlockRead(setFile, head, 2, &got);
      if (rtl::IOResult() != 0 || got != 2) return false;
      records += std::min<uint32_t>(GetBE16(head), bset::maxRecordsPerBlock);
    }
    setRecordCounts[i - 1] = records;
    setExpandedSize += records * e.recordSize();
  }
  return true;
}

}  // namespace

bool OpenBackupSet(const bset::SetListEntry& set, char driveLetter) {
  if (!set.usable()) return false;
  setName = ShortText<80>::bytes(set.dataName.substr(0, 8));
  const std::string folder = BackupFolderOf(driveLetter);
  const std::string dataPath = folder + set.dataName, directoryPath = folder + set.directoryName;
  rtl::IOResult();
  rtl::Assign(setFile, dataPath);
  // Opened by bytes first, to learn its length and count its records, then again by blocks.
  rtl::Reset(setFile, 1);
  const int64_t dataLength = rtl::FileSize(setFile);
  bool ok = rtl::IOResult() == 0 && StillSpelledAs(dataPath);

  if (ok) {
    rtl::Assign(directoryFile, directoryPath);
    rtl::Reset(directoryFile, SetDirectory::size);
    ok = rtl::IOResult() == 0 && StillSpelledAs(directoryPath);
    if (ok) {
      rtl::Read(directoryFile, setDirectory.bytes.data());
      ok = rtl::IOResult() == 0;
    }
    CloseQuietly(directoryFile);
  }
  // A directory that names files outside the data folder or the restore's temporary names,
  // records the buffers cannot hold, or blocks the data file does not hold as they are counted is
  // refused before anything is written.
  ok = ok && bset::SetProblem(setDirectory, uint64_t(dataLength)).empty() && CountRecords();
  if (ok) {
    rtl::Reset(setFile, blockSize);
    ok = rtl::IOResult() == 0 && StillSpelledAs(dataPath);
  }
  if (!ok) CloseQuietly(setFile);
  return ok;
}

bool OpenBackupSet(int32_t number, char driveLetter) {
  const std::vector<bset::SetListEntry> sets = ListBackupSets(driveLetter, {}, SIZE_MAX);
  std::string why;
  const bset::SetListEntry* set = bset::FindSet(sets, number, why);
  return set && OpenBackupSet(*set, driveLetter);
}

namespace {

// Erases a file of the data folder; 0, or the result code (a file that is not there is no fault).
int EraseName(std::string_view winPath) {
  rtl::File f;
  rtl::Assign(f, winPath);
  rtl::Erase(f);
  const int code = rtl::IOResult();
  return code == rtl::ioFileNotFound || code == rtl::ioPathNotFound ? 0 : code;
}

// Reads file i of the open set back into its temporary name.
RestoreResult RestoreSetFile(std::size_t i, RecordStep onRecord) {
  RestoreResult res;
  res.file = i;
  SetDirectoryEntry entry = setDirectory.entry(i);
  const uint16_t recordSize = entry.recordSize();
  if (recordSize == 0 || recordSize > bset::bufferSize) {  // OpenBackupSet refuses these already
    res.fault = RestoreFault::BadBlock;
    res.block = bset::BlockStatus::LengthAboveRecord;
    return res;
  }

  rtl::Assign(dataFile, bset::RestoreTempName(i).view());
  rtl::Rewrite(dataFile, recordSize);
  if ((res.code = rtl::IOResult()) != 0) {
    res.fault = RestoreFault::Create;
    return res;
  }
  dataFile.SetWriteBuffer(true);

  bset::RecordBuilder builder(recordBuffer.data(), recordSize);
  // No more records than the blocks counted when the set was opened: what the free space was
  // measured against. A data file changed since then is refused at the first record beyond.
  uint64_t left = setRecordCounts[i - 1];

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
          if (left == 0) {
            res.fault = RestoreFault::Changed;
            return false;
          }
          --left;
          rtl::Write(dataFile, builder.Build(bytes, len));
          if ((res.code = rtl::IOResult()) != 0) {
            res.fault = RestoreFault::Write;
            return false;
          }
          onRecord();
          return true;
        },
        &stopped);
    if (res.fault != RestoreFault::None) return res;
    if (st != bset::BlockStatus::Ok) {
      res.fault = RestoreFault::BadBlock;
      res.block = st;
      return res;
    }
  }
  rtl::Close(dataFile);
  if ((res.code = rtl::IOResult()) != 0) res.fault = RestoreFault::Write;
  return res;
}

// Gives every written file its own name, the master file last; the plan says meanwhile which
// files are being put in place. 0, or the result code of the step that failed.
int PlaceRestoredSet() {
  rtl::File plan;
  rtl::Assign(plan, restorePlanName.view());
  rtl::Rewrite(plan, SetDirectory::size);
  rtl::Write(plan, setDirectory.bytes.data());
  rtl::Close(plan);
  if (int code = rtl::IOResult()) return code;

  for (bool masters : {false, true}) {
    for (std::size_t i = 1; i <= setDirectory.fileCount(); ++i) {
      const ShortText<40> path = setDirectory.entry(i).path();
      if (bset::IsDataFolderFile(path.view(), masterFileName) != masters) continue;
      rtl::File f;
      rtl::Assign(f, bset::RestoreTempName(i).view());
      rtl::Rename(f, path.view());
      if (int code = rtl::IOResult()) return code;
    }
  }
  // The set is whole once the master file has its name. A plan that cannot be erased now names
  // files of a whole set; the next restore (there is one only where the master file is missing)
  // removes them with it.
  EraseName(restorePlanName.view());
  return 0;
}

}  // namespace

int DropUnfinishedRestore() {
  int first = 0;
  auto note = [&first](int code) {
    if (first == 0) first = code;
  };

  rtl::File plan;
  rtl::Assign(plan, restorePlanName.view());
  rtl::Reset(plan, SetDirectory::size);
  int code = rtl::IOResult();
  const bool planned = code == 0;
  if (planned) {
    SetDirectory placing;
    rtl::Read(plan, placing.bytes.data());
    code = rtl::IOResult();
    rtl::Close(plan);
    rtl::IOResult();
    // A plan cut short was being written when its restore ended: no file had its name yet. One
    // that names anything but plain files of the data folder is no plan of a restore.
    if (code == 0 && bset::DirectoryProblem(placing).empty()) {
      for (std::size_t i = 1; i <= placing.fileCount(); ++i)
        if (!rtl::FileExists(bset::RestoreTempName(i).view())) note(EraseName(placing.entry(i).path().view()));
    } else if (code != rtl::ioReadPastEnd && code != 0) {
      note(code);
    }
  } else if (code != rtl::ioFileNotFound && code != rtl::ioPathNotFound) {
    note(code);
  }
  // The plan goes once the files it put in place are gone (while it is there, a run ended now is
  // finished by the next); the temporary files after it: a file whose temporary file is gone
  // counts as put in place while the plan says so.
  if (planned && first == 0) note(EraseName(restorePlanName.view()));
  if (first != 0) return first;

  rtl::SearchRec rec;
  int r = rtl::FindFirst((dataFolder + "RST??.$$$").view(), 0, rec);
  for (; r == 0; r = rtl::FindNext(rec)) {
    const std::string path = dataFolder.str() + rec.name;
    if (bset::IsRestoreTempName(path)) note(EraseName(path));
  }
  rtl::FindClose(rec);
  if (r != 18 && r != rtl::ioFileNotFound && r != rtl::ioPathNotFound) note(r);
  return first;
}

RestoreResult RestoreSet(RecordStep onRecord) {
  RestoreResult res;
  if ((res.code = DropUnfinishedRestore()) != 0) {
    res.fault = RestoreFault::Cleanup;
    return res;
  }
  // A drive whose free space cannot be read is written until it is full, as before; the layer
  // reports the write that does not fit.
  const int64_t free = rtl::DiskFree(0);
  if (free >= 0 && setExpandedSize > uint64_t(free)) {
    res.fault = RestoreFault::NoRoom;
    return res;
  }
  for (std::size_t i = 1; i <= setDirectory.fileCount(); ++i) {
    res = RestoreSetFile(i, onRecord);
    if (res.fault != RestoreFault::None) return res;
  }
  if ((res.code = PlaceRestoredSet()) != 0) res.fault = RestoreFault::Place;
  return res;
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetBackupSetState() {
  for (rtl::File* f : {&counterFile, &setFile, &directoryFile, &dataFile})
    if (f->isOpen()) rtl::Close(*f);
  backupCounters = CounterRecord{};
  setDirectory = SetDirectory{};
  setName.clear();
  recordBuffer.fill(0);
  blockBuffer.fill(0);
  setRecordCounts.fill(0);
  setExpandedSize = 0;
}
