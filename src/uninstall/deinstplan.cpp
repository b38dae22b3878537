#include "uninstall/deinstplan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "gui/installer/setupfrm.h"
#include "gui/shared/environment.h"
#include "platform/cp1252.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/backup/backupset.h"
#include "records/installer/mediumsums.h"
#include "records/shared/productnames.h"
#include "uninstall/deinstsicher.h"
#include "writers/backup/setwriter.h"

std::vector<PackedEntry> packedEntries;
std::string packedCatalog;
std::vector<UninstallItem> uninstallItems;
bool dataSetPresent = false;
int32_t continuedSetNumber = -1;

namespace {

constexpr const char* productFolder = "\\WKIVROD";
// Pieces of the comparisons: a packed block at most, and the documents in 64 KB.
constexpr uint32_t comparePiece = 64 * 1024;

void CloseQuietly(rtl::File& f) {
  if (f.isOpen()) rtl::Close(f);
  rtl::IOResult();
}

// Reads exactly n bytes; false (code set unless the file simply ended) when they are not there.
bool ReadExactly(rtl::File& f, uint8_t* to, uint32_t n, int& code) {
  uint32_t got = 0;
  if (n > 0) rtl::BlockRead(f, to, n, &got);
  code = rtl::IOResult();
  return code == 0 && got == n;
}

std::string HostOf(std::string_view win) {
  std::string host;
  if (rtl::ResolvePath(win, host) != 0) return {};
  return host;
}

struct Listed {
  std::string name;  // Windows-1252
  bool folder = false;
};

// The entries of a folder below a drive's root, "." and ".." left out; code is 0 or why the folder
// could not be read. Such a folder always lists "." and "..": finding nothing at all is a fault.
std::vector<Listed> ListFolder(const std::string& folder, int& code) {
  std::vector<Listed> out;
  rtl::SearchRec rec;
  code = rtl::FindFirst(folder + "\\*.*", rtl::faAnyFile | rtl::faDirectory, rec);
  for (int r = code == 0 && rec.handle ? 0 : 18; r == 0; r = rtl::FindNext(rec)) {
    if (rec.name == "." || rec.name == "..") continue;
    out.push_back({rec.name, (rec.attr & rtl::faDirectory) != 0});
  }
  rtl::FindClose(rec);
  return out;
}

// The run's own files at the top of the product folder: the report lists and the work file, which
// the end of every run erases, the uninstaller's record, and the temporary names under which it and
// the counter file are written (a run ended part way leaves them; the next erases them). Only the file
// each name leads to is one of them, not a second spelling beside it.
bool OwnFile(const std::string& name, const std::string& host) {
  const std::string upper = cp1252::upper(name);
  const bool own = PackageNameIsRunFile("\\WKIVROD\\" + name) || upper == "DEINST.DAT" || upper == "DEINST.$$$" ||
                   upper == "SS.$$$";
  if (!own) return false;
  std::string spelt = upper;  // as the program spells them: in small letters
  for (char& c : spelt) c = char(std::tolower(static_cast<unsigned char>(c)));
  return host == HostOf("\\WKIVROD\\" + spelt);
}

// Whether the path names a folder (and not a plain file of that name); code is 0, or why the
// search failed.
bool IsFolder(const std::string& path, int& code) {
  rtl::SearchRec rec;
  code = rtl::FindFirst(path, rtl::faDirectory, rec);
  const bool folder = code == 0 && (rec.attr & rtl::faDirectory);
  rtl::FindClose(rec);
  if (code == rtl::ioFileNotFound) code = 0;
  return folder;
}

// The record sizes of the medium's initial set, by file name in upper case.
std::map<std::string, uint16_t> initialRecordSizes;
std::map<std::string, uint16_t> InitialRecordSizes() {
  std::map<std::string, uint16_t> sizes;
  rtl::File f;
  rtl::Assign(f, (sourceDir + backupPrefix + "00000").str() + std::string(bset::directorySuffix));
  ReadOnlyOpens readOnly;
  rtl::Reset(f, SetDirectory::size);
  if (rtl::IOResult() != 0) return sizes;
  SetDirectory dir;
  rtl::Read(f, dir.bytes.data());
  const bool read = rtl::IOResult() == 0;
  CloseQuietly(f);
  if (!read) return sizes;
  for (std::size_t i = 1; i <= std::min<std::size_t>(dir.fileCount(), bset::maxFiles); ++i) {
    const std::string path = dir.entry(i).path().str();
    sizes[cp1252::upper(path.substr(path.rfind('\\') + 1))] = dir.entry(i).recordSize();
  }
  return sizes;
}

UninstallItem Item(std::string name, ItemKind kind, Verdict v, int32_t code = 0) {
  UninstallItem it;
  it.name = std::move(name);
  it.kind = kind;
  it.verdict = v;
  it.code = code;
  return it;
}

// What a comparison found: the same bytes, other bytes, or no reading at all.
Verdict Compared(bool same, int code) {
  if (same) return Verdict::Remove;
  if (code == rtl::ioSharingViolation) return Verdict::InUse;
  return code != 0 ? Verdict::Unreadable : Verdict::Changed;
}

}  // namespace

ReadOnlyOpens::ReadOnlyOpens() : mode_(uint8_t(rtl::fileMode)) { rtl::fileMode = rtl::OpenMode::ReadOnly; }
ReadOnlyOpens::~ReadOnlyOpens() { rtl::fileMode = rtl::OpenMode(mode_); }

bool ReadMediumPackage() {
  packedEntries.clear();
  packedCatalog.clear();
  ReadOnlyOpens readOnly;

  PackageDirectory dir;
  {
    rtl::File f;
    rtl::Assign(f, (sourceDir + packageDirectoryFile).view());
    rtl::Reset(f, packageDirectorySize);
    ioCode = rtl::IOResult();
    if (ioCode != 0) return false;
    rtl::Read(f, dir.bytes.data());
    ioCode = rtl::IOResult();
    CloseQuietly(f);
    if (ioCode != 0 || !CheckPackageDirectory(dir).empty()) return false;
  }

  rtl::File data;
  rtl::Assign(data, (sourceDir + packageDataFile).view());
  rtl::Reset(data, 1);
  ioCode = rtl::IOResult();
  if (ioCode != 0) return false;
  const int64_t dataSize = rtl::FileSize(data);
  ioCode = rtl::IOResult();
  // Each entry's blocks are walked by their lengths alone; entry 1's content is the catalog.
  uint64_t at = 0;
  bool ok = ioCode == 0;
  for (std::size_t i = 1; ok && i <= dir.count(); ++i) {
    const PackageEntry e = dir.entry(i);
    if (e.name().empty()) continue;
    PackedEntry p{e.name(), e.blockCount(), at, 0};
    const bool catalog = i == 1 && cp1252::equalNoCase(p.name.view(), packageCatalogName);
    for (uint32_t b = 0; ok && b < p.blockCount; ++b) {
      uint8_t header[packageBlockHeader];
      int code = 0;
      rtl::Seek(data, int64_t(at));
      ok = ReadExactly(data, header, packageBlockHeader, code);
      const uint16_t length = ok ? PackageBlockLength(header) : 0;
      ok = ok && length <= packageMaxBlock && at + packageBlockHeader + length <= uint64_t(dataSize);
      if (ok && catalog) {
        std::string piece(length, '\0');
        ok = ReadExactly(data, reinterpret_cast<uint8_t*>(piece.data()), length, code);
        packedCatalog += piece;
      }
      if (code != 0) ioCode = code;
      at += packageBlockHeader + length;
      p.length += length;
    }
    if (ok) packedEntries.push_back(p);
  }
  CloseQuietly(data);
  if (!ok) packedEntries.clear();
  return ok;
}

bool SameAsPacked(const PackedEntry& e, std::string_view name, int& code) {
  ReadOnlyOpens readOnly;
  rtl::File in, data;
  rtl::Assign(in, name);
  rtl::Reset(in, 1);
  if ((code = rtl::IOResult()) != 0) return false;
  const int64_t size = rtl::FileSize(in);
  code = rtl::IOResult();
  bool same = code == 0 && uint64_t(size) == e.length;
  if (same) {
    rtl::Assign(data, (sourceDir + packageDataFile).view());
    rtl::Reset(data, 1);
    code = rtl::IOResult();
    same = code == 0;
  }
  std::vector<uint8_t> packed(packageMaxBlock), installed(packageMaxBlock);
  if (same) rtl::Seek(data, int64_t(e.offset));
  for (uint32_t b = 0; same && b < e.blockCount; ++b) {
    uint8_t header[packageBlockHeader];
    same = ReadExactly(data, header, packageBlockHeader, code);
    const uint16_t length = same ? PackageBlockLength(header) : 0;
    same = same && length <= packageMaxBlock && ReadExactly(data, packed.data(), length, code) &&
           ReadExactly(in, installed.data(), length, code) && std::memcmp(packed.data(), installed.data(), length) == 0;
  }
  CloseQuietly(data);
  CloseQuietly(in);
  return same;
}

bool SameAsDocument(std::string_view documentName, std::string_view name, int& code) {
  ReadOnlyOpens readOnly;
  rtl::File medium, in;
  rtl::Assign(medium, (sourceDir + ShortText<80>::bytes(documentName)).view());
  rtl::Reset(medium, 1);
  if (rtl::IOResult() != 0) {
    code = 0;  // the medium lacks the document: nothing to match, the file is no document of it
    return false;
  }
  rtl::Assign(in, name);
  rtl::Reset(in, 1);
  code = rtl::IOResult();
  bool same = code == 0;
  int64_t size = 0;
  if (same) {
    size = rtl::FileSize(in);
    const int64_t mediumSize = rtl::FileSize(medium);
    code = rtl::IOResult();
    same = code == 0 && size == mediumSize;
  }
  std::vector<uint8_t> a(comparePiece), b(comparePiece);
  for (int64_t done = 0; same && done < size; done += comparePiece) {
    const uint32_t n = uint32_t(std::min<int64_t>(comparePiece, size - done));
    int mediumCode = 0;
    same = ReadExactly(medium, a.data(), n, mediumCode) && ReadExactly(in, b.data(), n, code) &&
           std::memcmp(a.data(), b.data(), n) == 0;
  }
  CloseQuietly(medium);
  CloseQuietly(in);
  return same;
}

uint16_t RecordSizeFor(std::string_view fileName, int64_t size) {
  // A stored record and its two length bytes, after the block's count, fill a block at most.
  constexpr int64_t largest = blockSize - 4;
  const std::map<std::string, uint16_t>& known = initialRecordSizes;
  const auto it = known.find(cp1252::upper(fileName));
  if (it != known.end() && it->second > 0 && it->second <= largest && size % it->second == 0) return it->second;
  if (size <= 0) return it != known.end() && it->second > 0 && it->second <= largest ? it->second : 1;
  for (int64_t r = std::min(size, largest); r > 1; --r)
    if (size % r == 0) return uint16_t(r);
  return 1;
}

void MakeUninstallPlan() {
  uninstallItems.clear();
  dataSetPresent = false;
  continuedSetNumber = -1;
  ReadOnlyOpens readOnly;
  initialRecordSizes = InitialRecordSizes();

  // A path the layer cannot follow to its end (a failing device) is a fault of the plan, named in
  // its list: what lies behind it can be neither matched nor removed, so the run cannot succeed.
  // A link on the way is no fault: the walk lists the link where it meets it.
  auto where = [](std::string_view win) {
    std::string host;
    const int code = rtl::ResolvePath(win, host);
    if (code != 0 && code != rtl::ioPathNotFound && !rtl::PassesLink(win))
      uninstallItems.push_back(Item(std::string(win), ItemKind::Other, Verdict::Unreadable, code));
    return code == 0 ? host : std::string();
  };
  const std::string productHost = where(productFolder);
  const std::string dataHost = where(std::string(dataFolder.view().substr(0, dataFolder.length() - 1)));
  const std::string counterHost = where(counterFileName.view());

  // Where each packed file and each document lies on the drive, found as the setup placed it. A
  // later entry of the same name is what the drive holds.
  std::map<std::string, std::size_t> packedAt;
  for (std::size_t i = 0; i < packedEntries.size(); ++i) {
    const std::string name = packedEntries[i].name.str();
    if (!CheckPackageName(name).ok()) continue;  // the setup never placed it
    const std::string host = where(name);
    if (host.empty()) continue;
    if (host.rfind(productHost + "/", 0) != 0) {
      // A name the package places outside the product folder; one that leads out through a link is
      // that link's, which the walk lists.
      if (!rtl::PassesLink(name) && rtl::FileExists(name))
        uninstallItems.push_back(Item(name, ItemKind::Program, Verdict::Outside));
      continue;
    }
    packedAt[host] = i;
  }
  std::map<std::string, std::string> documentAt;
  for (const auto& doc : MediumDocumentNames()) {
    const std::string host = where("\\WKIVROD\\" + doc.str());
    if (!host.empty()) documentAt[host] = doc.str();
  }

  // An earlier run that saved the data set and was to remove it, ended part way: its set on drive
  // C, as long as the master file is gone or is still the one it saved.
  {
    rtl::File f;
    rtl::Assign(f, uninstallMarkName.view());
    rtl::Reset(f, UninstallMark::size);
    UninstallMark mark;
    bool read = rtl::IOResult() == 0;
    if (read) {
      rtl::Read(f, mark.bytes.data());
      read = rtl::IOResult() == 0;
    }
    CloseQuietly(f);
    if (read && mark.removeData() && mark.drive() >= 'C' && mark.drive() <= 'Z' && OpenSavedSet(mark.setNumber(), mark.drive())) {
      bool masterKept = true;
      for (std::size_t i = 1; i <= setDirectory.fileCount(); ++i) {
        if (!bset::IsDataFolderFile(setDirectory.entry(i).path().view(), masterFileName)) continue;
        const std::string master = (dataFolder + masterFileName).str();
        int code = 0;
        if (rtl::FileExists(master) && !SetEntryMatches(i, master, code)) masterKept = false;
      }
      CloseSavedSet();
      if (masterKept) continuedSetNumber = mark.setNumber();
    }
  }

  std::vector<UninstallItem> folders;
  std::vector<UninstallItem> data;
  // Every file and folder below the product folder, once. The data folder's own files are the data
  // set; what lies deeper in it no set can hold.
  enum class In { Product, Data, BelowData };
  auto walk = [&](auto& self, const std::string& folder, In in) -> void {
    int code = 0;
    const std::vector<Listed> entries = ListFolder(folder, code);
    if (code != 0) uninstallItems.push_back(Item(folder, ItemKind::Other, Verdict::Unreadable, code));
    const ItemKind otherKind = in == In::Product ? ItemKind::Other : ItemKind::Data;
    for (const Listed& e : entries) {
      const std::string path = folder + "\\" + e.name;
      if (rtl::PassesLink(path)) {
        uninstallItems.push_back(Item(path, otherKind, Verdict::Link));
        continue;
      }
      std::string host;
      if (const int resolved = rtl::ResolvePath(path, host); resolved != 0) {
        uninstallItems.push_back(Item(path, otherKind, Verdict::Unreadable, resolved));
        continue;
      }
      if (e.folder) {
        self(self, path, in != In::Product ? In::BelowData : host == dataHost ? In::Data : In::Product);
        folders.push_back(Item(path, ItemKind::Folder, Verdict::Remove));
        continue;
      }
      if (in == In::BelowData) {
        data.push_back(Item(path, ItemKind::Data, Verdict::NotSaved));
        continue;
      }
      if (in == In::Data) {
        UninstallItem it = Item(path, ItemKind::Data, Verdict::DataSet);
        rtl::File f;
        rtl::Assign(f, path);
        rtl::Reset(f, 1);
        if (rtl::IOResult() == 0) it.size = rtl::FileSize(f);
        CloseQuietly(f);
        data.push_back(it);
        continue;
      }
      if (host == counterHost) {
        uninstallItems.push_back(Item(path, ItemKind::Other, Verdict::Counter));
        continue;
      }
      if (folder == productFolder && OwnFile(e.name, host)) continue;
      auto packed = packedAt.find(host);
      auto document = documentAt.find(host);
      if (packed != packedAt.end() || document != documentAt.end()) {
        UninstallItem it = Item(path, packed != packedAt.end() ? ItemKind::Program : ItemKind::Document, Verdict::Changed);
        if (packed != packedAt.end()) it.entry = int32_t(packed->second);
        if (document != documentAt.end()) it.document = document->second;
        CompareWithMedium(it);
        uninstallItems.push_back(it);
      } else {
        uninstallItems.push_back(Item(path, ItemKind::Other, Verdict::Foreign));
      }
    }
  };
  if (productHost.empty()) {
    // no product folder on the drive
  } else if (rtl::PassesLink(productFolder)) {
    uninstallItems.push_back(Item(productFolder, ItemKind::Other, Verdict::Link));
  } else if (int code = 0; !IsFolder(productFolder, code)) {
    // A file of that name, or a folder that cannot be looked at.
    uninstallItems.push_back(Item(productFolder, ItemKind::Other, code ? Verdict::Unreadable : Verdict::Foreign, code));
  } else {
    walk(walk, productFolder, In::Product);
    folders.push_back(Item(productFolder, ItemKind::Folder, Verdict::Remove));
  }

  // The data set: its master file first, as the restore writes it last and the setup looks for it.
  const std::string master = (dataFolder + masterFileName).str();
  dataSetPresent = rtl::FileExists(master) && !rtl::PassesLink(master);
  std::stable_partition(data.begin(), data.end(), [](const UninstallItem& it) {
    return it.verdict == Verdict::DataSet && bset::IsDataFolderFile(it.name, masterFileName);
  });
  int saveable = 0;
  std::vector<std::string> names;  // upper case: two names a set cannot tell apart
  for (UninstallItem& it : data) {
    if (it.verdict != Verdict::DataSet) continue;
    const std::string name = it.name.substr(it.name.rfind('\\') + 1);
    const std::string upper = cp1252::upper(name);
    const std::string setPath = dataFolder.str() + name;
    const uint16_t recordSize = RecordSizeFor(name, it.size);
    // What a set may hold, as the set writer sees it; and two names the restore could not tell apart.
    const bool fits = name.size() + dataFolder.length() <= 40 && bset::SetFileProblem(setPath, recordSize).empty() &&
                      std::find(names.begin(), names.end(), upper) == names.end() && saveable < int(bset::maxFiles);
    if (!fits) {
      it.verdict = Verdict::NotSaved;
      continue;
    }
    names.push_back(upper);
    ++saveable;
    it.name = setPath;
    it.recordSize = recordSize;
    if (!dataSetPresent && continuedSetNumber < 0) it.verdict = Verdict::Foreign;  // no master file: no data set
  }
  // A run that goes on from an earlier one: the files its set holds are saved.
  if (continuedSetNumber >= 0) {
    if (OpenSavedSet(continuedSetNumber, 'C')) {
      for (UninstallItem& it : data) {
        if (it.verdict != Verdict::DataSet && it.verdict != Verdict::Foreign) continue;
        it.verdict = Verdict::NotSaved;
        for (std::size_t i = 1; i <= setDirectory.fileCount(); ++i)
          if (cp1252::equalNoCase(setDirectory.entry(i).path().view(), it.name)) {
            it.verdict = Verdict::Saved;
            it.entry = int32_t(i);
          }
      }
      CloseSavedSet();
    } else {
      continuedSetNumber = -1;
    }
  }
  uninstallItems.insert(uninstallItems.end(), data.begin(), data.end());

  // Folders last, the deepest first: each goes when it is left empty.
  auto depth = [](const UninstallItem& it) { return std::count(it.name.begin(), it.name.end(), '\\'); };
  std::stable_sort(folders.begin(), folders.end(), [&](const auto& a, const auto& b) { return depth(a) > depth(b); });
  uninstallItems.insert(uninstallItems.end(), folders.begin(), folders.end());
  rtl::IOResult();
}

void CompareWithMedium(UninstallItem& it) {
  if (rtl::PassesLink(it.name)) {
    it.verdict = Verdict::Link;
    return;
  }
  int code = 0;
  bool same = it.entry >= 0 && std::size_t(it.entry) < packedEntries.size() &&
              SameAsPacked(packedEntries[std::size_t(it.entry)], it.name, code);
  // A document is packed and copied from the medium as well: either is what the setup left.
  if (!same && code == 0 && !it.document.empty()) {
    same = SameAsDocument(it.document, it.name, code);
    if (same) it.kind = ItemKind::Document;
  }
  it.verdict = Compared(same, code);
  it.code = code;
}

void EraseItem(UninstallItem& it) {
  if (rtl::PassesLink(it.name)) {
    it.verdict = Verdict::Link;
    return;
  }
  rtl::File f;
  rtl::Assign(f, it.name);
  rtl::Erase(f);
  it.code = rtl::IOResult();
  it.verdict = it.code == 0 ? Verdict::Removed : it.code == rtl::ioSharingViolation ? Verdict::InUse : Verdict::Failed;
}

void RemoveFolderIfEmpty(UninstallItem& it) {
  if (rtl::PassesLink(it.name)) {
    it.verdict = Verdict::Link;
    return;
  }
  int code = 0;
  const bool empty = ListFolder(it.name, code).empty();
  if (code != 0) {
    it.verdict = Verdict::Failed;
    it.code = code;
  } else if (!empty) {
    it.verdict = Verdict::FolderStays;
  } else {
    rtl::RmDir(it.name);
    it.code = rtl::IOResult();
    it.verdict = it.code == 0 ? Verdict::Removed : Verdict::Failed;
  }
}

int CountItems(Verdict v) {
  return int(std::count_if(uninstallItems.begin(), uninstallItems.end(), [v](const auto& it) { return it.verdict == v; }));
}

int CountItems(ItemKind k, Verdict v) {
  return int(std::count_if(uninstallItems.begin(), uninstallItems.end(),
                           [k, v](const auto& it) { return it.kind == k && it.verdict == v; }));
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetUninstallPlanState() {
  packedEntries.clear();
  packedCatalog.clear();
  uninstallItems.clear();
  dataSetPresent = false;
  continuedSetNumber = -1;
}
