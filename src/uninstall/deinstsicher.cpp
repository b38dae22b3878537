#include "uninstall/deinstsicher.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gui/shared/environment.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "uninstall/deinstplan.h"
#include "writers/backup/setwriter.h"

int32_t savedSetNumber = -1;

namespace {

// The set's two files are written under names of their own in the backup folder (no set name:
// the listing of the restore passes them over) and renamed once whole.
constexpr const char* dataTempName = "kivrodel.d$$";
constexpr const char* directoryTempName = "kivrodel.w$$";
constexpr const char* counterTempName = "\\WKIVROD\\ss.$$$";
constexpr const char* markTempName = "\\WKIVROD\\deinst.$$$";
constexpr int32_t lastSetNumber = 99999;  // the most a set name carries
constexpr uint32_t readPiece = 64 * 1024;

void CloseQuietly(rtl::File& f) {
  if (f.isOpen()) rtl::Close(f);
  rtl::IOResult();
}

void EraseQuietly(std::string_view name) {
  rtl::File f;
  rtl::Assign(f, name);
  if (rtl::FileExists(name)) rtl::Erase(f);
  rtl::IOResult();
}

// The blocks of the set go to a file of the drive layer.
class DriveSink : public bset::SetSink {
 public:
  explicit DriveSink(rtl::File& f) : f_(f) {}
  bool Write(const uint8_t* bytes, std::size_t n, std::string& error) override {
    uint32_t written = 0;
    rtl::BlockWrite(f_, bytes, uint32_t(n), &written);
    code = rtl::IOResult();
    if (code == 0 && written == n) return true;
    if (code == 0) code = rtl::ioDiskWriteError;
    error = "write error " + std::to_string(code);
    return false;
  }
  int code = 0;

 private:
  rtl::File& f_;
};

// A file read front to back in pieces, handed out a record at a time.
class Pieces {
 public:
  explicit Pieces(rtl::File& f) : f_(f), buf_(readPiece + 2 * blockSize) {}
  // The next n bytes, or nullptr at the file's end or after a failed read (code).
  const uint8_t* Take(std::size_t n) {
    if (have_ - at_ < n) {
      std::memmove(buf_.data(), buf_.data() + at_, have_ - at_);
      have_ -= at_;
      at_ = 0;
      uint32_t got = 0;
      rtl::BlockRead(f_, buf_.data() + have_, uint32_t(buf_.size() - have_), &got);
      if (int c = rtl::IOResult(); c != 0 && code == 0) code = c;
      have_ += got;
      if (have_ - at_ < n) return nullptr;
    }
    const uint8_t* p = buf_.data() + at_;
    at_ += n;
    taken += n;
    return p;
  }
  int code = 0;
  uint64_t taken = 0;

 private:
  rtl::File& f_;
  std::vector<uint8_t> buf_;
  std::size_t at_ = 0, have_ = 0;
};

// Writes one record under a temporary name and renames it into place: the file is whole or as it was.
bool WriteRecordFile(const char* temp, std::string_view name, const uint8_t* bytes, uint32_t size) {
  rtl::File f;
  rtl::Assign(f, temp);
  rtl::Rewrite(f, size);
  if ((ioCode = rtl::IOResult()) != 0) return false;
  rtl::Write(f, bytes);
  ioCode = rtl::IOResult();
  rtl::Close(f);
  if (int c = rtl::IOResult(); ioCode == 0) ioCode = c;
  if (ioCode == 0) {
    rtl::Rename(f, name);
    ioCode = rtl::IOResult();
  }
  if (ioCode != 0) EraseQuietly(temp);
  return ioCode == 0;
}

// The counter file after a set: slot 0 its number, slots 1 to 5 the stamps of the last five sets,
// the oldest first.
bool AdvanceCounter(int32_t number, int32_t stamp) {
  CounterRecord next;
  next.setSlot(0, number);
  for (std::size_t i = 1; i + 1 < CounterRecord::slotCount; ++i) next.setSlot(i, backupCounters.slot(i + 1));
  next.setSlot(CounterRecord::slotCount - 1, stamp);
  if (!WriteRecordFile(counterTempName, counterFileName.view(), next.bytes.data(), CounterRecord::size)) return false;
  backupCounters = next;
  return true;
}

std::string SetFile(int32_t number, std::string_view suffix) {
  return BackupFolderOf(saveDrive) + bset::SetName(number).str() + std::string(suffix);
}

}  // namespace

int32_t SetStampOf(std::time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  const uint32_t year = uint32_t(std::clamp(tm.tm_year + 1900 - 1980, 0, 127));
  return int32_t(year << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 | uint32_t(tm.tm_hour) << 11 |
                 uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2));
}

bool OpenSavedSet(int32_t number, char drive) {
  ReadOnlyOpens readOnly;
  return OpenBackupSet(number, drive);
}

void CloseSavedSet() { CloseQuietly(setFile); }

bool SetEntryMatches(std::size_t i, std::string_view name, int& code) {
  code = 0;
  if (i < 1 || i > setDirectory.fileCount()) return false;
  uint64_t first = 0;
  for (std::size_t k = 1; k < i; ++k) first += setDirectory.entry(k).blockCount();
  const SetDirectoryEntry entry = setDirectory.entry(i);
  const uint16_t recordSize = entry.recordSize();
  ReadOnlyOpens readOnly;
  rtl::File in;
  rtl::Assign(in, name);
  rtl::Reset(in, 1);
  if ((code = rtl::IOResult()) != 0) return false;
  const int64_t size = rtl::FileSize(in);
  rtl::Seek(setFile, int64_t(first));
  code = rtl::IOResult();
  bool same = code == 0 && size >= 0;
  Pieces file(in);
  bset::RecordBuilder builder(recordBuffer.data(), recordSize);
  for (uint32_t b = 0; same && b < entry.blockCount(); ++b) {
    rtl::Read(setFile, blockBuffer.data());
    if ((code = rtl::IOResult()) != 0) {
      same = false;
      break;
    }
    bool stopped = false;
    const bset::BlockStatus status = bset::DecodeBlock(
        blockBuffer.data(), recordSize,
        [&](const uint8_t* bytes, uint16_t length) {
          const uint8_t* stored = builder.Build(bytes, length);
          const uint8_t* onDisk = file.Take(recordSize);
          return onDisk && std::memcmp(stored, onDisk, recordSize) == 0;
        },
        &stopped);
    same = status == bset::BlockStatus::Ok && !stopped;
  }
  if (code == 0) code = file.code;
  same = same && file.code == 0 && int64_t(file.taken) == size;
  CloseQuietly(in);
  return same;
}

bool SaveDataSet(void (*step)()) {
  savedSetNumber = -1;
  ReadOnlyOpens readOnly;
  const std::string folder = BackupFolderOf(saveDrive);

  // The next number after the counter file's last set that no set in the folder carries yet, in
  // any spelling: a set of another installation is never replaced.
  if (!ReadCounterFile()) backupCounters = CounterRecord{};
  int32_t number = std::clamp(backupCounters.slot(0), 0, lastSetNumber) + 1;
  while (number <= lastSetNumber &&
         (rtl::FileExists(SetFile(number, bset::dataSuffix)) || rtl::FileExists(SetFile(number, bset::directorySuffix))))
    ++number;
  if (number > lastSetNumber) {
    ioCode = rtl::ioAccessDenied;
    return false;
  }
  rtl::MkDir(folder.substr(0, folder.size() - 1));
  rtl::IOResult();

  const std::string dataTemp = folder + dataTempName, directoryTemp = folder + directoryTempName;
  auto drop = [&] {
    EraseQuietly(dataTemp);
    EraseQuietly(directoryTemp);
    return false;
  };
  rtl::File out;
  rtl::Assign(out, dataTemp);
  rtl::Rewrite(out, 1);
  if ((ioCode = rtl::IOResult()) != 0) return drop();
  DriveSink sink(out);
  bset::SetWriter writer;
  writer.Open(sink);
  const int32_t stamp = SetStampOf(std::time(nullptr));

  std::vector<UninstallItem*> saving;
  for (UninstallItem& it : uninstallItems)
    if (it.kind == ItemKind::Data && it.verdict == Verdict::DataSet) saving.push_back(&it);
  std::vector<uint8_t> buf;
  for (UninstallItem* it : saving) {
    rtl::File in;
    rtl::Assign(in, it->name);
    rtl::Reset(in, 1);
    ioCode = rtl::IOResult();
    const int64_t size = ioCode == 0 ? rtl::FileSize(in) : 0;
    // The record size for the file as it is now: whole records, so it comes back byte for byte.
    it->recordSize = RecordSizeFor(it->name.substr(it->name.rfind('\\') + 1), size);
    bool ok = ioCode == 0 && writer.BeginFile(it->name, it->recordSize);
    const uint32_t piece = std::max<uint32_t>(1, readPiece / it->recordSize) * it->recordSize;
    buf.resize(piece);
    int64_t done = 0;
    while (ok && done < size) {
      uint32_t got = 0;
      rtl::BlockRead(in, buf.data(), uint32_t(std::min<int64_t>(piece, size - done)), &got);
      if ((ioCode = rtl::IOResult()) != 0 || got == 0 || got % it->recordSize != 0) ok = false;
      for (uint32_t k = 0; ok && k < got; k += it->recordSize) ok = writer.AddRecord(buf.data() + k);
      done += got;
    }
    CloseQuietly(in);
    if (ok) ok = writer.EndFile();
    if (!ok) {
      if (ioCode == 0) ioCode = sink.code != 0 ? sink.code : rtl::ioDiskWriteError;
      CloseQuietly(out);
      return drop();
    }
    step();
  }
  if (!writer.Complete(stamp)) {
    ioCode = sink.code != 0 ? sink.code : rtl::ioDiskWriteError;
    CloseQuietly(out);
    return drop();
  }
  rtl::Close(out);
  if ((ioCode = rtl::IOResult()) != 0) return drop();
  {
    rtl::File dir;
    rtl::Assign(dir, directoryTemp);
    rtl::Rewrite(dir, SetDirectory::size);
    rtl::Write(dir, writer.directory().bytes.data());
    ioCode = rtl::IOResult();
    rtl::Close(dir);
    if (int c = rtl::IOResult(); ioCode == 0) ioCode = c;
    if (ioCode != 0) return drop();
  }

  // In place, the directory file first: a data file is what the restore lists, and it appears
  // only beside its directory.
  {
    rtl::File dir;
    rtl::Assign(dir, directoryTemp);
    rtl::Rename(dir, SetFile(number, bset::directorySuffix));
    if ((ioCode = rtl::IOResult()) != 0) return drop();
    rtl::Rename(out, SetFile(number, bset::dataSuffix));
    if ((ioCode = rtl::IOResult()) != 0) {
      EraseQuietly(SetFile(number, bset::directorySuffix));
      return drop();
    }
  }

  // Read back as the restore reads it, and compared with the data set before anything goes.
  bool whole = OpenSavedSet(number, saveDrive) && setDirectory.fileCount() == saving.size();
  for (std::size_t i = 1; whole && i <= saving.size(); ++i) {
    int code = 0;
    whole = setDirectory.entry(i).path().view() == saving[i - 1]->name &&
            SetEntryMatches(i, saving[i - 1]->name, code);
    if (code != 0) ioCode = code;
    step();
  }
  CloseSavedSet();
  if (!whole || !AdvanceCounter(number, stamp)) {
    if (ioCode == 0) ioCode = rtl::ioAccessDenied;
    // A set that is not the data set, or whose number the counter file does not keep, is no
    // backup: it goes again, the data file first, so that no set is listed meanwhile.
    EraseQuietly(SetFile(number, bset::dataSuffix));
    EraseQuietly(SetFile(number, bset::directorySuffix));
    return false;
  }
  for (std::size_t i = 0; i < saving.size(); ++i) {
    saving[i]->verdict = Verdict::Saved;
    saving[i]->entry = int32_t(i + 1);
  }
  savedSetNumber = number;
  return true;
}

bool WriteUninstallMark(int32_t number, char drive) {
  UninstallMark mark;
  mark.setSetNumber(number);
  mark.setDrive(drive);
  mark.setRemoveData(true);
  return WriteRecordFile(markTempName, uninstallMarkName.view(), mark.bytes.data(), UninstallMark::size);
}

void EraseUninstallMark() {
  EraseQuietly(uninstallMarkName.view());
  EraseQuietly(markTempName);
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetUninstallBackupState() {
  savedSetNumber = -1;
}
