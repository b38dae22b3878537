#include "gui/installer/extract.h"

#include <QLabel>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "gui/installer/setupfrm.h"
#include "gui/platform/app.h"
#include "gui/shared/environment.h"
#include "gui/shared/routines.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/installer/mediumsums.h"
#include "records/installer/package_format.h"

QLabel* progressLabel = nullptr;
int32_t extractStep = 0;
bool extractPauses = true;

namespace {

// The room a copy asks beyond the source's size.
constexpr uint32_t copyPiece = 4096;
// The most one call of the copy loop moves; the source's end stops it before.
constexpr uint64_t copyAtOnce = uint64_t(1) << 30;

// The data file read ahead through the layer in pieces of 1 MB, so that its many small blocks cost
// few calls; the first failing result code is kept.
struct ReadAhead {
  explicit ReadAhead(rtl::File& f) : file(f) {}
  // Whether the next n bytes lie ready at next(). Reading more moves the bytes not yet taken to
  // the front: what was taken from the piece must be written out before.
  bool ready(std::size_t n) {
    if (have - at >= n) return true;
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    at = 0;
    uint32_t got = 0;
    rtl::BlockRead(file, buf.data() + have, uint32_t(buf.size() - have), &got);
    if (int c = rtl::IOResult(); c != 0 && code == 0) code = c;
    have += got;
    return have - at >= n;
  }
  // Whether a block of n bytes may have to move the piece before it is ready.
  bool moves(std::size_t n) const { return have - at < n; }
  const uint8_t* next() const { return buf.data() + at; }
  void take(std::size_t n) { at += n; }

  rtl::File& file;
  std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 20);
  std::size_t at = 0, have = 0;
  int code = 0;
};

void ShowProgress(std::string_view cp1252Text) {
  if (progressLabel) progressLabel->setText(app::FromBytes(cp1252Text));
}

void CloseQuietly(rtl::File& f) {
  if (f.isOpen()) {
    rtl::Close(f);
    rtl::IOResult();
  }
}


// The medium beside the setup as the setup reads it: through the drive layer, each name matched as
// the layer matches it, each file opened shared for reading.
class MediumBesideSetup : public MediumFiles {
 public:
  bool Exists(std::string_view name) override { return rtl::FileExists(PathOf(name)); }
  bool Sum(std::string_view name, Sha256Digest& sum, int& code) override {
    rtl::File f;
    rtl::Assign(f, PathOf(name));
    rtl::Reset(f, 1);
    code = rtl::IOResult();
    if (code != 0) return false;
    Sha256 hash;
    for (;;) {
      uint32_t got = 0;
      rtl::BlockRead(f, piece_.data(), uint32_t(piece_.size()), &got);
      code = rtl::IOResult();
      if (code != 0) break;
      hash.Add(piece_.data(), got);
      if (got < piece_.size()) break;
      app::ProcessMessages();  // the window repaints while a large package is read
    }
    CloseQuietly(f);
    if (code != 0) return false;
    sum = hash.Finish();
    return true;
  }
  // The sums file's text; false with the result code when it cannot be read whole.
  bool ReadSums(std::string& text, int& code) {
    rtl::File f;
    rtl::Assign(f, PathOf(mediumSumsFile));
    rtl::Reset(f, 1);
    code = rtl::IOResult();
    if (code != 0) return false;
    const int64_t size = rtl::FileSize(f);
    code = rtl::IOResult();
    // One line a file of the medium: a file of this size is no sums file of a medium.
    if (code == 0 && (size < 0 || size > sumsMaxSize)) code = rtl::ioReadPastEnd;
    text.assign(std::size_t(code == 0 ? size : 0), '\0');
    if (code == 0 && size > 0) rtl::BlockRead(f, text.data(), uint32_t(size));
    if (code == 0) code = rtl::IOResult();
    CloseQuietly(f);
    return code == 0;
  }

 private:
  static constexpr int64_t sumsMaxSize = 64 * 1024;
  static std::string PathOf(std::string_view name) {
    std::string bytes;
    cp1252::fromUtf8(name, bytes);  // the check lets through only names the set holds
    return sourceDir.str() + bytes;
  }
  std::vector<uint8_t> piece_ = std::vector<uint8_t>(1 << 20);
};

// When the medium holds a sums file: whether every file it lists is as summed and it lists the
// package and the initial set. The result code of the first fault goes to ioCode (0 for a file
// that reads but differs, or a sums file that is not one). A medium without the file passes.
bool MediumAsSummed() {
  MediumBesideSetup medium;
  if (!medium.Exists(mediumSumsFile)) return true;
  std::string text;
  int code = 0;
  if (!medium.ReadSums(text, code)) {
    ioCode = code;
    return false;
  }
  const std::vector<SumsFinding> findings = CheckMediumSums(text, medium);
  ioCode = findings.empty() ? 0 : findings.front().code;
  return findings.empty();
}

}  // namespace

void ExtractPackage() {
  BeginBusy();
  std::size_t index = 1;
  runOk = false;
  rtl::fileMode = rtl::OpenMode::ReadOnly;

  PackageDirectory dir;  // all zero until read: entry 1 has the empty name meanwhile
  rtl::File data, directory, target;

  auto fail = [&]() {
    runOk = false;  // the environment start after entry 1 set it
    CloseQuietly(target);
    CloseQuietly(data);
    CloseQuietly(directory);
    ShortText<255> msg = "Probleme bei der Installation;Fehler :";
    msg += NumberText(extractStep, 0);
    msg += "/";
    msg += NumberText(ioCode, 0);
    msg += dir.entry(index).name();
    msg += " Bitte wenden Sie sich an MUVOKA";
    app::ShowMessageBytes(msg.view());
    EndBusy();
  };

  // A damaged medium writes nothing: its sums are checked before the first file is opened.
  extractStep = 7;
  if (!MediumAsSummed()) return fail();

  extractStep = 1;
  rtl::Assign(data, (sourceDir + packageDataFile).view());
  rtl::Reset(data, 1);
  ioCode = rtl::IOResult();
  if (ioCode != 0) return fail();

  extractStep = 2;
  rtl::Assign(directory, (sourceDir + packageDirectoryFile).view());
  rtl::Reset(directory, packageDirectorySize);
  ioCode = rtl::IOResult();
  if (ioCode != 0) return fail();

  extractStep = 3;
  {
    PackageDirectory read;
    rtl::Read(directory, read.bytes.data());
    ioCode = rtl::IOResult();
    if (ioCode != 0) return fail();
    // A count above 30 or a name longer than its field would lead the loop past the record; such
    // a directory is refused as unreadable, its names unshown.
    if (!CheckPackageDirectory(read).empty()) return fail();
    dir = read;
  }

  // A package with a name the setup does not place (one that leaves the drive, or lies in the
  // user's data) is unusable as a whole: refused before its first file is written, so neither
  // the data set nor a half installation is left behind.
  extractStep = 6;
  for (index = 1; index <= dir.count(); ++index) {
    const ShortText<packageMaxName> name = dir.entry(index).name();
    if (name.empty()) continue;
    if (PackageNameCheck check = CheckPackageName(name.view()); !check.ok()) {
      ioCode = check.code;
      return fail();
    }
  }
  index = 1;

  ReadAhead source(data);
  auto failBlock = [&](int code) {
    extractStep = 4;
    ioCode = code;
    fail();
  };
  // Makes the next block of the current entry ready at source.next() after taking its length;
  // false after the failure message. flush writes out what was taken from the piece when reading
  // on would move it.
  auto nextBlock = [&](uint16_t& length, auto&& flush) {
    if (source.moves(packageBlockHeader) && !flush()) return false;
    if (!source.ready(packageBlockHeader)) {
      failBlock(source.code != 0 ? source.code : rtl::ioReadPastEnd);
      return false;
    }
    length = PackageBlockLength(source.next());
    if (length > packageMaxBlock) {
      failBlock(0);  // read in full, but longer than any block may be
      return false;
    }
    source.take(packageBlockHeader);
    if (source.moves(length) && !flush()) return false;
    if (!source.ready(length)) {
      failBlock(source.code != 0 ? source.code : rtl::ioReadPastEnd);
      return false;
    }
    return true;
  };

  auto failWrite = [&](int code) {
    extractStep = 5;
    ioCode = code != 0 ? code : rtl::ioDiskWriteError;
    fail();
  };

  for (index = 1; index <= dir.count(); ++index) {
    const PackageEntry entry = dir.entry(index);
    const ShortText<packageMaxName> name = entry.name();
    if (name.empty()) continue;

    ShowProgress((name + " wird kopiert").view());
    if (extractPauses) WaitMs(10);

    extractStep = 6;
    rtl::Assign(target, name.view());
    rtl::Rewrite(target, 1);
    ioCode = rtl::IOResult();
    if (ioCode == rtl::ioSharingViolation && name.pos(".pdf") > 0) {
      // A document open in a viewer stays as it is; its blocks are passed over so that the next
      // entry starts at its own.
      ioCode = 0;
      auto nothing = [] { return true; };
      for (uint32_t b = 0; b < entry.blockCount(); ++b) {
        uint16_t length;
        if (!nextBlock(length, nothing)) return;
        source.take(length);
      }
    } else if (ioCode != 0) {
      return fail();
    } else {
      // The blocks taken from the piece, written in one call before the piece moves.
      std::vector<iovec> pending;
      std::vector<uint64_t> ends;  // where each pending block ends in the target
      auto flush = [&] {
        if (pending.empty()) return true;
        uint64_t w = 0;
        rtl::BlockWriteGathered(target, pending.data(), int(pending.size()), &w);
        const int code = rtl::IOResult();
        if (w < ends.back()) {
          // A write cut short inside a block is a disk write error; one that moved nothing of the
          // block says why.
          const bool atBlock = w == 0 || std::find(ends.begin(), ends.end(), w) != ends.end();
          failWrite(atBlock ? code : 0);
          return false;
        }
        pending.clear();
        ends.clear();
        return true;
      };
      for (uint32_t b = 0; b < entry.blockCount(); ++b) {
        uint16_t length;
        if (!nextBlock(length, flush)) return;
        if (length > 0) {
          pending.push_back({const_cast<uint8_t*>(source.next()), length});
          ends.push_back((ends.empty() ? 0 : ends.back()) + length);
        }
        source.take(length);
      }
      if (!flush()) return;
      // A file whose close fails may not hold what was written to it.
      rtl::Close(target);
      if (int code = rtl::IOResult(); code != 0) return failWrite(code);
    }
    CloseQuietly(target);

    if (index == 1) {
      StartEnvironment(NoOp);
      if (!runOk) {
        CloseQuietly(data);
        CloseQuietly(directory);
        EndBusy();
        return;
      }
    }
  }

  CloseQuietly(data);
  CloseQuietly(directory);

  runOk = true;
  ShowProgress(ShortText<80>("Alle Programmdateien erfolgreich kopiert").view());

  for (const auto& doc : MediumDocumentNames()) CopyFileWithSpaceCheck(sourceDir + doc, "\\WKIVROD\\" + doc);
  rtl::IOResult();

  const ShortText<20> setName = backupPrefix + "00000.W01";
  if (rtl::FileExists((sourceDir + setName).view())) {
    const ShortText<255> folder = "C:" + backupFolder;
    rtl::MkDir(folder.view());
    rtl::IOResult();
    CopyInitialSet(folder + "\\");
    rtl::IOResult();
  }
  EndBusy();
}

namespace {

// The folder part of a Windows path, with its trailing backslash ("C:" for "C:x", "" for "x").
std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  if (slash != std::string_view::npos) return std::string(path.substr(0, slash + 1));
  return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2)) : std::string();
}

// A path of the backup folder with its last name as the folder spells it, where a file of that name
// in any case is there (an earlier pair copied from a medium that shows names in lower case); as
// given otherwise.
std::string SpelledInFolder(std::string_view winPath) {
  std::string host, name;
  if (rtl::ResolvePath(winPath, host, rtl::LastLink::Itself) == 0 &&
      cp1252::fromUtf8(host.substr(host.rfind('/') + 1), name) && cp1252::equalNoCase(name, winPath.substr(winPath.rfind('\\') + 1)))
    return FolderOf(winPath) + name;
  return std::string(winPath);
}

// Erases a copy that is not to take its place.
void DropCopy(rtl::File& copy) {
  if (copy.isOpen()) rtl::Close(copy);
  rtl::IOResult();
  rtl::Erase(copy);
  rtl::IOResult();
}

// Copies source into the file tempName beside target, when the current drive has room for the
// source plus 4096 bytes and target is not in use by another program. True when the copy is whole;
// otherwise no copy is left behind, and ioCode is set when opening or creating failed.
bool CopyBeside(const ShortText<80>& source, const ShortText<80>& target, std::string_view tempName,
                rtl::File& out) {
  rtl::File in;
  rtl::Assign(in, source.view());
  rtl::Reset(in, 1);
  ioCode = rtl::IOResult();
  if (ioCode != 0) return false;

  const int64_t needed = rtl::FileSize(in) + int64_t(copyPiece);
  rtl::IOResult();
  if (rtl::DiskFree(0) < needed) {
    rtl::Close(in);
    rtl::IOResult();
    return false;
  }

  // A target in use by another program stays as it is: it is opened for writing, without being
  // emptied, only to learn that.
  {
    const rtl::OpenMode mode = rtl::fileMode;
    rtl::fileMode = rtl::OpenMode::ReadWrite;
    rtl::File probe;
    rtl::Assign(probe, target.view());
    rtl::Reset(probe, 1);
    const int code = rtl::IOResult();
    rtl::fileMode = mode;
    if (code == rtl::ioSharingViolation) {
      rtl::Close(in);
      rtl::IOResult();
      ioCode = code;
      return false;
    }
    if (probe.isOpen()) rtl::Close(probe);
    rtl::IOResult();
  }

  rtl::Assign(out, FolderOf(target.view()) + std::string(tempName));
  rtl::Rewrite(out, 1);
  ioCode = rtl::IOResult();
  if (ioCode != 0) {
    rtl::Close(in);
    rtl::IOResult();
    return false;
  }

  // Copied to the source's end by the kernel where it can, in as few calls as it takes; a copy
  // that stops short of the end (a full disk, a failing device) is not whole.
  bool whole = true;
  for (;;) {
    uint64_t moved = 0;
    rtl::BlockCopy(in, out, copyAtOnce, &moved);
    if (rtl::IOResult() != 0) whole = false;
    if (!whole || moved < copyAtOnce) break;
  }
  rtl::Close(out);
  if (rtl::IOResult() != 0) whole = false;
  rtl::Close(in);
  rtl::IOResult();
  if (!whole) DropCopy(out);
  return whole;
}

}  // namespace

bool CopyFileWithSpaceCheck(const ShortText<80>& source, const ShortText<80>& target) {
  // The copy is made beside the target and takes its name only when whole: a read or write that
  // fails half way leaves the target as it was (the extraction writes the documents as packed
  // files before they are copied again from the medium).
  rtl::File out;
  if (!CopyBeside(source, target, "kivrocopy.$$$", out)) return false;
  rtl::Rename(out, target.view());
  if (rtl::IOResult() == 0) return true;
  DropCopy(out);
  return false;
}

void CopyInitialSet(const ShortText<255>& folder) {
  const ShortText<20> directoryName = backupPrefix + "00000.W01";
  const ShortText<20> dataName = backupPrefix + "00000.001";
  const ShortText<80> directoryTarget = folder + directoryName, dataTarget = folder + dataName;
  // The set is placed as a pair: both files are copied under names of their own first, and only
  // when both are whole do they replace the earlier pair. A directory file over the data file of
  // another set would restore that set's blocks under this set's names.
  rtl::File directoryCopy, dataCopy;
  if (!CopyBeside(sourceDir + directoryName, directoryTarget, "kivroset.w$$", directoryCopy)) return;
  if (!CopyBeside(sourceDir + dataName, dataTarget, "kivroset.d$$", dataCopy)) return DropCopy(directoryCopy);
  // The earlier directory file steps aside first, the new one comes last: between the steps (and
  // after a run killed between them) the folder holds a data file without its directory file, a
  // set the restore refuses to open, never a directory beside a data file of the other set. Where
  // the data file cannot take its place, the earlier directory file comes back, so the earlier pair
  // stays whole; the next installation places the pair again.
  const std::string aside = FolderOf(directoryTarget.view()) + "kivroset.w$o";
  const std::string earlierName = SpelledInFolder(directoryTarget.view());
  rtl::File earlier;
  rtl::Assign(earlier, earlierName);
  rtl::Rename(earlier, aside);
  const int moved = rtl::IOResult();
  if (moved != 0 && moved != rtl::ioFileNotFound) {
    DropCopy(directoryCopy);
    DropCopy(dataCopy);
    return;
  }
  rtl::Rename(dataCopy, dataTarget.view());
  if (rtl::IOResult() != 0) {
    if (moved == 0) {
      rtl::Rename(earlier, earlierName);
      rtl::IOResult();
    }
    DropCopy(directoryCopy);
    DropCopy(dataCopy);
    return;
  }
  if (moved == 0) DropCopy(earlier);
  // A set is a data file and the directory file of its spelling: the data file took the place of
  // an earlier one under that one's spelling (hrz00000.001), and the directory file follows it.
  std::string directoryPlace = directoryTarget.str();
  if (const std::string data = SpelledInFolder(dataTarget.view()); data.size() == directoryPlace.size()) {
    const bool lower = data[data.size() - 12] == 'h';
    directoryPlace = data.substr(0, data.size() - 3) + (lower ? "w01" : "W01");
  }
  rtl::Rename(directoryCopy, directoryPlace);
  if (rtl::IOResult() != 0) DropCopy(directoryCopy);
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetExtractState() {
  progressLabel = nullptr;
  extractStep = 0;
  extractPauses = true;
}
