// The extraction onto a drive of a temporary drive table: the packed files byte by byte, the
// failure messages, the documents and the initial backup set, and the copy with its space check.
#include <fcntl.h>
#include <sys/mount.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "gui/installer/extract.h"
#include "gui/installer/setupfrm.h"
#include "gui/platform/app.h"
#include "gui/shared/environment.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/sys.h"
#include "records/installer/mediumsums.h"
#include "records/shared/catalog.h"
#include "support/catalog_fixture.h"
#include "support/child_process.h"
#include "support/fault_plan.h"
#include "support/host_files.h"
#include "support/modal_driver.h"
#include "support/package_bytes.h"
#include "support/process_state.h"
#include "support/same_bytes.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
using packagebytes::Blocks;
using packagebytes::Entry;
using packagebytes::Pattern;
using support::ReadHost;
using support::SameBytes;
using support::WriteHost;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kDone = "Alle Programmdateien erfolgreich kopiert";
const char* const kCatalog = "\\WKIVROD\\TDB\\text.txt";
const std::string kRatgeberCp = "Ratgeber f\xFCr Vereinsbuchf\xFChrung.pdf";  // Windows-1252
const char* const kRatgeberUtf8 = "Ratgeber für Vereinsbuchführung.pdf";
const char* const kDocs[] = {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf", kRatgeberUtf8,
                             "Struktur des Kontenrahmens.pdf"};

std::string Message(const std::string& middle) {
  return "Probleme bei der Installation;Fehler :" + middle + " Bitte wenden Sie sich an MUVOKA";
}

// Another program holding a file open with a shared lock, as a PDF viewer does (in a child
// process: locks of one's own process never conflict).
std::function<bool()> ReadLock(const fs::path& file) {
  return [file] {
    int fd = ::open(file.c_str(), O_RDONLY);
    struct flock l {};
    l.l_type = F_RDLCK;
    l.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0;
  };
}

class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    support::App();
    support::ResetProcessState();
    rtl::SetDiskFreeOverride('D', int64_t(1) << 33);
    for (const char* sub : {"MIT", "TDB", "EXPORT", "SEPA", "BILDER", "SPOOL"})
      fs::create_directories(D() / "WKIVROD" / sub);
    rtl::ChDir("D:\\");
    ASSERT_EQ(rtl::IOResult(), 0);
    sourceDir = "E:\\";
    label_ = std::make_unique<QLabel>();
    progressLabel = label_.get();
    ioCode = -1;
    catalogBytes_ = EmitCatalog(catfix::BaseRecords());
  }
  void TearDown() override { support::ResetProcessState(); }

  fs::path C() const { return drives_.drive('C'); }
  fs::path D() const { return drives_.drive('D'); }
  fs::path E() const { return drives_.drive('E'); }

  Entry CatalogEntry() const { return {kCatalog, {catalogBytes_}}; }

  void Package(const std::vector<Entry>& entries, std::optional<uint8_t> count = {}) {
    WriteHost(E() / "k_ivroD.000", packagebytes::Directory(entries, count));
    WriteHost(E() / "k_ivroD.dat", packagebytes::Data(entries));
  }
  void Documents() {
    for (const char* d : kDocs) WriteHost(E() / fs::u8path(d), std::string("%PDF ") + d);
  }

  // Runs the extraction, confirming up to three message boxes; returns how many appeared.
  int Run() {
    for (int i = 0; i < 3; ++i) modal::PressButton("ok");
    ExtractPackage();
    return modal::Seen();
  }
  std::string Box() const {
    QStringList t = modal::SeenTexts();
    // The first window's texts; a message box shows its text once as the box's, once as its label's.
    return t.isEmpty() ? std::string() : t.first().split(" | ").first().toStdString();
  }
  std::string Label() const { return label_->text().toStdString(); }

  support::TempDrives drives_{"CDE"};
  std::unique_ptr<QLabel> label_;
  std::string catalogBytes_;
};

TEST_F(Extract, WritesEveryEntryByteForByteStartsTheEnvironmentAndCopiesTheRest) {
  const std::string big = Pattern(50000, 1);
  const std::string exact = Pattern(16384, 2);
  const std::string pdf = Pattern(20000, 3);
  WriteHost(D() / "WKIVROD" / "LIESMICH.TXT", std::string(5000, 'o'));  // an older, longer copy
  Package({
      CatalogEntry(),
      {"\\WKIVROD\\big.bin", Blocks(big, 10000)},  // blocks shorter than the largest
      {"\\WKIVROD\\exact.bin", {exact}},
      {"\\WKIVROD\\EXPORT\\leer.csv", {}},
      {"\\WKIVROD\\TDB\\nullblock.txt", {"ab", "", "cd"}},
      {"\\WKIVROD\\" + kRatgeberCp, Blocks(pdf)},
      {"\\wkivrod\\liesmich.txt", {"neu"}},
  });
  Documents();
  WriteHost(E() / "HRZ00000.W01", "set header");
  WriteHost(E() / "HRZ00000.001", Pattern(9000, 4));

  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_TRUE(runOk);
  EXPECT_TRUE(catalogReady);  // the environment was started after entry 1
  EXPECT_EQ(Label(), kDone);
  EXPECT_EQ(rtl::fileMode, rtl::OpenMode::ReadOnly);

  fs::path w = D() / "WKIVROD";
  EXPECT_TRUE(ReadHost(w / "TDB" / "text.txt") == catalogBytes_);
  EXPECT_TRUE(ReadHost(w / "big.bin") == big);
  EXPECT_TRUE(ReadHost(w / "exact.bin") == exact);
  EXPECT_TRUE(fs::exists(w / "EXPORT" / "leer.csv"));
  EXPECT_EQ(fs::file_size(w / "EXPORT" / "leer.csv"), 0u);
  EXPECT_EQ(ReadHost(w / "TDB" / "nullblock.txt"), "abcd");
  // Documents beside the setup replace the packed copy of the same name.
  EXPECT_EQ(ReadHost(w / fs::u8path(kRatgeberUtf8)), std::string("%PDF ") + kRatgeberUtf8);
  EXPECT_EQ(ReadHost(w / "LIESMICH.TXT"), "neu");
  EXPECT_FALSE(fs::exists(w / "liesmich.txt") && !fs::equivalent(w / "liesmich.txt", w / "LIESMICH.TXT"));
  for (const char* d : kDocs) EXPECT_EQ(ReadHost(w / fs::u8path(d)), std::string("%PDF ") + d) << d;
  EXPECT_EQ(ReadHost(C() / "WSICH-KIVROD" / "HRZ00000.W01"), "set header");
  EXPECT_TRUE(ReadHost(C() / "WSICH-KIVROD" / "HRZ00000.001") == ReadHost(E() / "HRZ00000.001"));
}

TEST_F(Extract, CountZeroWritesNothingAndStartsNothingButSucceeds) {
  Package({CatalogEntry(), {"\\WKIVROD\\a.txt", {"a"}}}, 0);
  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_TRUE(runOk);
  EXPECT_FALSE(catalogReady);
  EXPECT_EQ(Label(), kDone);
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "TDB" / "text.txt"));
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "a.txt"));
}

TEST_F(Extract, AnEmptyFirstNameIsSkippedWithoutBlocksAndTheEnvironmentIsNeverStarted) {
  // The unnamed entry claims blocks, but contributes none: entry 2 reads from the start.
  Package({{"", {}, 5}, {"\\WKIVROD\\a.txt", {"first", "second"}}});
  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_TRUE(runOk);
  EXPECT_FALSE(catalogReady);
  EXPECT_EQ(ReadHost(D() / "WKIVROD" / "a.txt"), "firstsecond");
}

TEST_F(Extract, FailuresShowTheirStepCodeAndNameAndNeverClaimSuccess) {
  const std::string a = "\\WKIVROD\\a.txt";
  struct Case {
    const char* what;
    std::string directory;  // empty: no such file
    std::string data;       // empty: no such file
    std::string expected;
  };
  std::vector<Entry> one = {{a, {"hello"}}};
  const std::string dir = packagebytes::Directory(one);
  const std::string dat = packagebytes::Data(one);
  const Case cases[] = {
      {"data file missing", dir, "", Message("1/2")},
      {"directory missing", "", dat, Message("2/2")},
      {"directory one byte short", dir.substr(0, 1890), dat, Message("3/100")},
      {"count above 30", packagebytes::Directory(one, 31), dat, Message("3/0")},
      {"name length above 60", packagebytes::Directory({{a, {"hello"}, {}, 61}}), dat, Message("3/0")},
      {"folder missing", packagebytes::Directory({{"\\WKIVROD\\NOPE\\a.txt", {"x"}}}), packagebytes::Block("x"),
       Message("6/3\\WKIVROD\\NOPE\\a.txt")},
      {"block longer than 16384", dir, packagebytes::Le16(16385) + std::string(16385, 'x'), Message("4/0" + a)},
      {"data ends inside a block", dir, dat.substr(0, 4), Message("4/100" + a)},
      {"data ends inside a length", packagebytes::Directory({{a, {"x"}, 2}}), packagebytes::Block("x") + "\x01",
       Message("4/100" + a)},
      {"more blocks claimed than there are", packagebytes::Directory({{a, {"x"}, 3}}), packagebytes::Block("x"),
       Message("4/100" + a)},
      {"a drive letter", packagebytes::Directory({{"C:\\a.txt", {"x"}}}), packagebytes::Block("x"),
       Message("6/5C:\\a.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modal::Reset();
    label_->clear();
    fs::remove(E() / "k_ivroD.000");
    fs::remove(E() / "k_ivroD.dat");
    if (!c.directory.empty()) WriteHost(E() / "k_ivroD.000", c.directory);
    if (!c.data.empty()) WriteHost(E() / "k_ivroD.dat", c.data);
    Documents();
    WriteHost(E() / "HRZ00000.W01", "set");

    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Box(), c.expected);
    EXPECT_FALSE(runOk);
    EXPECT_NE(Label(), kDone);
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "KIVRO-Handbuch.pdf")) << "documents copied after a failure";
    EXPECT_FALSE(fs::exists(C() / "WSICH-KIVROD")) << "backup set copied after a failure";
    EXPECT_FALSE(fs::exists(C() / "a.txt"));
  }
}

TEST_F(Extract, AFailureLaterKeepsWhatWasWrittenAndStopsThere) {
  const std::string b = Pattern(30000, 5);
  std::string data = packagebytes::Data({CatalogEntry(), {"\\WKIVROD\\b.bin", Blocks(b)}});
  data += packagebytes::Block("0123456789").substr(0, 7);  // entry 3 cut inside its block
  WriteHost(E() / "k_ivroD.000", packagebytes::Directory({CatalogEntry(),
                                                          {"\\WKIVROD\\b.bin", Blocks(b)},
                                                          {"\\WKIVROD\\c.txt", {"0123456789"}},
                                                          {"\\WKIVROD\\d.txt", {"d"}}}));
  WriteHost(E() / "k_ivroD.dat", data);
  Documents();
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Box(), Message("4/100\\WKIVROD\\c.txt"));
  EXPECT_FALSE(runOk);
  EXPECT_NE(Label(), kDone);
  EXPECT_TRUE(ReadHost(D() / "WKIVROD" / "b.bin") == b);
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "d.txt"));
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "KIVRO-Handbuch.pdf"));
}

TEST_F(Extract, AFailingReadOrWriteInsideAnEntryIsReportedWithItsStep) {
  struct Case {
    const char* what;
    std::size_t size;  // of the entry that fails
    rtl::sys::Kind kind;
    uint64_t nth;  // the call that fails, and every later one of its kind
    int err;
    const char* middle;
  };
  const Case cases[] = {
      // The disk fills up while a long entry is written: its blocks go out in several writes.
      {"full disk midway", 200 * 16384 + 5, rtl::sys::kWrite, 2, ENOSPC, "5/101"},
      // A device error on the very first write of a short entry.
      {"device error", 5000, rtl::sys::kWrite, 1, EIO, "5/21"},
      // Reads: the directory, then the data file; the medium fails on the second piece.
      {"package unreadable midway", 200 * 16384 + 5, rtl::sys::kRead, 3, EIO, "4/21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modal::Reset();
    label_->clear();
    Package({{"", {}}, {"\\WKIVROD\\big.bin", Blocks(Pattern(c.size, 6))}, {"\\WKIVROD\\after.txt", {"after"}}});
    rtl::sys::FailNth(c.kind, c.nth, c.err, true);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(rtl::sys::Fired(c.kind));
    rtl::sys::ClearFaults();
    EXPECT_EQ(Box(), Message(std::string(c.middle) + "\\WKIVROD\\big.bin"));
    EXPECT_FALSE(runOk);
    EXPECT_NE(Label(), kDone);
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "after.txt"));
  }
}

// A gathered write that the file system cuts short after 1000 bytes of its first piece.
ssize_t ShortGatheredWrite(int fd, const struct iovec* v, int n, off_t at) {
  for (int i = 0; i < n; ++i)
    if (v[i].iov_len > 0) return rtl::sys::RealTable().pwrite(fd, v[i].iov_base, std::min<size_t>(v[i].iov_len, 1000), at);
  return 0;
}

TEST_F(Extract, BlocksAcrossTheReadAheadArriveWhole) {
  // The data file is read in pieces of 1 MB: entries and blocks straddle their edges, many tiny
  // and empty blocks fill one, an entry spans several.
  const std::string big = Pattern(2 * 1024 * 1024 + 333, 8);
  const std::string odd = Pattern(1300 * 1000, 9);
  const std::string tiny = Pattern(3000, 10);
  std::vector<std::string> tinyBlocks;
  for (char ch : tiny) {
    tinyBlocks.push_back(std::string(1, ch));
    tinyBlocks.push_back("");
  }
  for (bool cutShort : {false, true}) {
    SCOPED_TRACE(cutShort ? "writes cut short" : "whole writes");
    modal::Reset();
    fs::remove_all(D() / "WKIVROD" / "out");
    fs::create_directories(D() / "WKIVROD" / "out");
    Package({{"", {}},
             {"\\WKIVROD\\out\\big.bin", Blocks(big)},
             {"\\WKIVROD\\out\\odd.bin", Blocks(odd, 7001)},
             {"\\WKIVROD\\out\\empty.bin", {}},
             {"\\WKIVROD\\out\\tiny.bin", tinyBlocks},
             {"\\WKIVROD\\out\\last.txt", {"la", "st"}}});
    if (cutShort) rtl::sys::table.pwritev = ShortGatheredWrite;
    EXPECT_EQ(Run(), 0) << Box();
    rtl::sys::table = rtl::sys::RealTable();
    EXPECT_TRUE(runOk);
    const fs::path out = D() / "WKIVROD" / "out";
    EXPECT_TRUE(ReadHost(out / "big.bin") == big);
    EXPECT_TRUE(ReadHost(out / "odd.bin") == odd);
    EXPECT_EQ(fs::file_size(out / "empty.bin"), 0u);
    EXPECT_TRUE(ReadHost(out / "tiny.bin") == tiny);
    EXPECT_EQ(ReadHost(out / "last.txt"), "last");
  }
}

TEST_F(Extract, ADocumentInUseIsLeftAloneOnlyWhenItsNameHasLowerCasePdf) {
  struct Case {
    const char* name;
    bool skipped;
  };
  for (const Case c : {Case{"Handbuch.pdf", true}, Case{"Handbuch.PDF", false}}) {
    SCOPED_TRACE(c.name);
    modal::Reset();
    label_->clear();
    fs::remove(D() / "WKIVROD" / "after.txt");
    const fs::path held = D() / "WKIVROD" / c.name;
    WriteHost(held, "the reader's copy");
    Package({{"", {}},
             {std::string("\\WKIVROD\\") + c.name, Blocks(Pattern(40000, 7))},
             {"\\WKIVROD\\after.txt", {"after", "wards"}}});
    support::ChildHolder viewer(ReadLock(held));
    ASSERT_TRUE(viewer.held());
    if (c.skipped) {
      EXPECT_EQ(Run(), 0) << Box();
      EXPECT_TRUE(runOk);
      EXPECT_EQ(Label(), kDone);
      EXPECT_EQ(ReadHost(D() / "WKIVROD" / "after.txt"), "afterwards");
    } else {
      EXPECT_EQ(Run(), 1);
      EXPECT_EQ(Box(), Message(std::string("6/32\\WKIVROD\\") + c.name));
      EXPECT_FALSE(runOk);
      EXPECT_NE(Label(), kDone);
      EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "after.txt"));
    }
    EXPECT_EQ(ReadHost(held), "the reader's copy");
  }
}

TEST_F(Extract, AFailedEnvironmentStartEndsTheExtractionAfterEntryOne) {
  Package({{kCatalog, {"no catalog at all"}}, {"\\WKIVROD\\a.txt", {"a"}}});
  Documents();
  EXPECT_EQ(Run(), 1);
  EXPECT_THAT(Box(), HasSubstr("DATEIEN fehlen"));
  EXPECT_FALSE(runOk);
  EXPECT_NE(Label(), kDone);
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "a.txt"));
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "KIVRO-Handbuch.pdf"));
}

TEST_F(Extract, NamesThatTryToLeaveTheDriveLandOnItOrAreRefused) {
  // A folder beside the drives, reachable only through a link planted on drive D.
  const fs::path outside = drives_.root() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, D() / "WKIVROD" / "outlink");
  struct Case {
    std::string name;
    const char* landsAt;  // relative to D's root; nullptr: refused
    const char* message;  // the failure's middle part when refused
  };
  const Case cases[] = {
      {"..\\..\\kivro-esc1.txt", "kivro-esc1.txt", nullptr},
      {"\\..\\..\\..\\kivro-esc2.txt", "kivro-esc2.txt", nullptr},
      {"\\WKIVROD\\..\\..\\..\\..\\..\\..\\..\\..\\kivro-esc3.txt", "kivro-esc3.txt", nullptr},
      {"WKIVROD/../../../../kivro-esc4.txt", "kivro-esc4.txt", nullptr},
      {"\\..\\..\\etc\\kivro-esc5", nullptr, "6/3\\..\\..\\etc\\kivro-esc5"},
      {"C:\\kivro-esc6.txt", nullptr, "6/5C:\\kivro-esc6.txt"},
      {"Z:\\etc\\kivro-esc7", nullptr, "6/5Z:\\etc\\kivro-esc7"},
      {"\\\\host\\share\\kivro-esc8", nullptr, "6/5\\\\host\\share\\kivro-esc8"},
      {"\\WKIVROD\\outlink\\kivro-esc9.txt", nullptr, "6/5\\WKIVROD\\outlink\\kivro-esc9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modal::Reset();
    Package({{"", {}}, {c.name, {"escaped?"}}});
    if (c.landsAt) {
      EXPECT_EQ(Run(), 0) << Box();
      EXPECT_EQ(ReadHost(D() / c.landsAt), "escaped?");
    } else {
      EXPECT_EQ(Run(), 1);
      EXPECT_EQ(Box(), Message(c.message));
    }
  }
  // Nothing anywhere but inside the drives' folders.
  EXPECT_TRUE(fs::is_empty(outside));
  for (const auto& e : fs::recursive_directory_iterator(drives_.root())) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string rel = fs::relative(e.path(), drives_.root()).string();
    EXPECT_TRUE(rel.rfind("drive_", 0) == 0) << rel;
  }
  for (int i = 1; i <= 9; ++i) {
    std::string n = "kivro-esc" + std::to_string(i) + ".txt";
    EXPECT_FALSE(fs::exists(drives_.root().parent_path() / n)) << n;
    EXPECT_FALSE(fs::exists(fs::path("/") / n)) << n;
    EXPECT_FALSE(fs::exists(C() / n)) << n;
  }
}

// The data set belongs to the user: an update medium whose package names a file of the data
// folder, the counter file or the backup folder, in any spelling, is unusable as a whole and
// refused before its first file is written; the data set stays byte for byte.
TEST_F(Extract, APackageNamingTheUsersDataIsRefusedBeforeItsFirstFile) {
  const fs::path mit = D() / "WKIVROD" / "MIT";
  WriteHost(mit / "STAMM.DAT", "the user's master file");
  WriteHost(mit / "KONTEN.DAT", "the user's accounts");
  WriteHost(D() / "WKIVROD" / "ss.dat", "counter");
  fs::create_directories(D() / "WSICH-KIVROD");
  const std::vector<std::string> names = {
      "\\WKIVROD\\MIT\\STAMM.DAT", "\\wkivrod\\mit\\stamm.dat", "\\WKIVROD\\TDB\\..\\MIT\\STAMM.DAT",
      "WKIVROD/MIT/KONTEN.DAT",     "\\WKIVROD\\MIT\\NEU.DAT",   "\\WKIVROD\\MIT.\\STAMM.DAT",
      "\\WKIVROD\\SS.DAT",          "\\WSICH-KIVROD\\HRZ00000.W01",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    modal::Reset();
    UnloadTextCatalog();
    fs::remove(D() / "WKIVROD" / "TDB" / "text.txt");
    Package({CatalogEntry(), {"\\WKIVROD\\a.txt", {"a"}}, {name, {"from the medium"}}});
    Documents();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Box(), Message("6/5" + name));
    EXPECT_FALSE(runOk);
    EXPECT_FALSE(catalogReady);
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "TDB" / "text.txt"));
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "a.txt"));
    EXPECT_EQ(ReadHost(mit / "STAMM.DAT"), "the user's master file");
    EXPECT_EQ(ReadHost(mit / "KONTEN.DAT"), "the user's accounts");
    EXPECT_EQ(ReadHost(D() / "WKIVROD" / "ss.dat"), "counter");
    EXPECT_EQ(std::distance(fs::directory_iterator(mit), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_empty(D() / "WSICH-KIVROD"));
  }
}

TEST_F(Extract, DocumentsWithSourceNamesOver80CharactersAreNotCopied) {
  // sourceDir of 54 characters: only "KIVRO-Handbuch.pdf" keeps the whole name within 80.
  const std::string folder(50, 'm');
  fs::create_directories(E() / folder);
  sourceDir = ShortText<255>("E:\\") + folder.c_str() + "\\";
  WriteHost(E() / folder / "k_ivroD.000", packagebytes::Directory({}));
  WriteHost(E() / folder / "k_ivroD.dat", "");
  for (const char* d : kDocs) WriteHost(E() / folder / fs::u8path(d), d);
  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_TRUE(runOk);
  EXPECT_EQ(ReadHost(D() / "WKIVROD" / "KIVRO-Handbuch.pdf"), "KIVRO-Handbuch.pdf");
  for (const char* d : {kDocs[1], kDocs[2], kDocs[3]}) EXPECT_FALSE(fs::exists(D() / "WKIVROD" / fs::u8path(d))) << d;
}

TEST_F(Extract, TheBackupSetTravelsOnlyWithItsHeaderFile) {
  Package({});
  // No header file: not even the folder appears, though the data file lies there.
  WriteHost(E() / "HRZ00000.001", "data");
  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_FALSE(fs::exists(C() / "WSICH-KIVROD"));

  // The header alone: the missing data file passes without a word, and the header stays where it
  // is, since a set is placed whole or not at all; an existing folder is no error.
  fs::remove(E() / "HRZ00000.001");
  WriteHost(E() / "HRZ00000.W01", "header");
  fs::create_directories(C() / "WSICH-KIVROD");
  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_TRUE(runOk);
  EXPECT_TRUE(fs::is_empty(C() / "WSICH-KIVROD"));
}

TEST(MediumSums, Sha256OfKnownTextsAndLinesAsSha256sumWritesThem) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 whole, pieces;
    whole.Add(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(HexText(whole.Finish()), c.hex) << c.bytes.size() << " bytes";
    // Pieces of odd sizes across the 64-byte blocks give the same sum.
    for (std::size_t at = 0, step = 1; at < c.bytes.size(); at += step, step = step * 3 % 1000 + 1)
      pieces.Add(c.bytes.data() + at, std::min(step, c.bytes.size() - at));
    EXPECT_EQ(HexText(pieces.Finish()), c.hex) << c.bytes.size() << " bytes in pieces";
  }
  Sha256 abc;
  abc.Add("abc", 3);
  EXPECT_EQ(SumsLine(abc.Finish(), "k_ivroD.dat"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  k_ivroD.dat\n");
}

// A medium with a sums file is checked against it before the first file is written: a file that
// differs, cannot be read or is left unlisted ends the extraction on its failure road (step 7)
// with nothing written. The sums are written by sha256sum itself, so the setup reads the file the
// vendor's own tool writes.
TEST_F(Extract, AMediumWithSumsIsCheckedBeforeTheFirstFileIsWritten) {
  if (std::system("command -v sha256sum >/dev/null") != 0) GTEST_SKIP() << "sha256sum missing";
  const std::string data = Pattern(40000, 6), set = Pattern(30000, 7);
  auto lay = [&] {
    for (const auto& e : fs::directory_iterator(E())) fs::remove_all(e.path());
    Package({CatalogEntry(), {"\\WKIVROD\\a.bin", Blocks(data)}});
    Documents();
    WriteHost(E() / "HRZ00000.W01", "set header");
    WriteHost(E() / "HRZ00000.001", set);
    const std::string cmd = "cd '" + E().string() +
                            "' && sha256sum k_ivroD.000 k_ivroD.dat *.pdf HRZ00000.W01 HRZ00000.001 > SHA256SUMS";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  };
  auto flip = [&](const char* name, std::size_t at) {
    std::string bytes = ReadHost(E() / name);
    ASSERT_LT(at, bytes.size());
    bytes[at] = char(bytes[at] ^ 0x01);
    WriteHost(E() / name, bytes);
  };
  auto sums = [&] { return ReadHost(E() / "SHA256SUMS"); };
  auto dropLine = [&](const std::string& name) {
    std::string text = sums(), out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.size() < name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0) out += line + "\n";
    WriteHost(E() / "SHA256SUMS", out);
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string box;  // empty: the medium installs
  };
  const Case cases[] = {
      {"sound", [] {}, ""},
      {"a byte changed in the package's data file", [&] { flip("k_ivroD.dat", 20000); }, Message("7/0")},
      // A byte past entry 2's name, which the extraction never reads.
      {"a byte changed in the package's directory", [&] { flip("k_ivroD.000", 1 + 63 + 1 + 20); }, Message("7/0")},
      {"a byte changed in the initial set's data", [&] { flip("HRZ00000.001", 29999); }, Message("7/0")},
      {"a byte changed in a document", [&] { flip("KIVRO-Handbuch.pdf", 0); }, Message("7/0")},
      {"a listed file missing", [&] { fs::remove(E() / "HRZ00000.001"); }, Message("7/2")},
      {"the data file left unlisted", [&] { dropLine("k_ivroD.dat"); }, Message("7/0")},
      {"the set's directory left unlisted", [&] { dropLine("HRZ00000.W01"); }, Message("7/0")},
      {"a line that is no sum", [&] { WriteHost(E() / "SHA256SUMS", sums() + "not a sum\n"); }, Message("7/0")},
      {"a line naming a file outside the medium",
       [&] { WriteHost(E() / "SHA256SUMS", sums() + std::string(64, '0') + "  ../k_ivroD.dat\n"); }, Message("7/0")},
      {"names in another case, lines ending in CR", [&] {
         std::string text = sums(), out;
         for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
         std::size_t at = out.find("k_ivroD.dat");
         out.replace(at, 11, "K_IVROD.DAT");
         WriteHost(E() / "SHA256SUMS", out);
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(D() / "WKIVROD" / "a.bin");
    fs::remove_all(D() / "WKIVROD" / "TDB" / "text.txt");
    fs::remove_all(C() / "WSICH-KIVROD");
    modal::Reset();
    label_->clear();
    lay();
    c.damage();
    if (c.box.empty()) {
      EXPECT_EQ(Run(), 0) << Box();
      EXPECT_TRUE(runOk);
      EXPECT_TRUE(ReadHost(D() / "WKIVROD" / "a.bin") == data);
      EXPECT_TRUE(ReadHost(C() / "WSICH-KIVROD" / "HRZ00000.001") == set);
      continue;
    }
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Box(), c.box);
    EXPECT_FALSE(runOk);
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "TDB" / "text.txt")) << "a file was written";
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "a.bin"));
    EXPECT_FALSE(fs::exists(C() / "WSICH-KIVROD"));
    // Without the sums file the same medium installs as the design has it.
    fs::remove(E() / "SHA256SUMS");
    if (fs::exists(E() / "HRZ00000.001")) {
      modal::Reset();
      EXPECT_EQ(Run(), 0) << Box();
      EXPECT_TRUE(runOk);
    }
  }
}

// The initial set replaces an earlier pair on C whole or not at all: when either new file cannot
// be copied, both earlier files stay byte for byte. A new directory file beside the earlier data
// file would restore the earlier set's blocks under the new set's names.
TEST_F(Extract, TheInitialSetReplacesAnEarlierPairWholeOrNotAtAll) {
  const fs::path folder = C() / "WSICH-KIVROD";
  const std::string newDir = Pattern(300, 3), newData = Pattern(20000, 5);
  const std::string oldDir = "earlier directory", oldData = "earlier data";
  std::unique_ptr<support::ChildHolder> holder;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool placed;
  } cases[] = {
      {"both copied", [] {}, true},
      // The space check measures the current drive D.
      {"the data file does not fit", [&] { rtl::SetDiskFreeOverride('D', int64_t(newData.size()) + 4095); }, false},
      {"the directory file does not fit", [&] { rtl::SetDiskFreeOverride('D', int64_t(newDir.size()) + 4095); }, false},
      {"the data file is missing", [&] { fs::remove(E() / "HRZ00000.001"); }, false},
      {"the data file is a folder",
       [&] {
         fs::remove(E() / "HRZ00000.001");
         fs::create_directory(E() / "HRZ00000.001");
       },
       false},
      {"the earlier data file is in use by another program",
       [&] {
         holder = std::make_unique<support::ChildHolder>(ReadLock(folder / "HRZ00000.001"));
         ASSERT_TRUE(holder->held());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package({});
    fs::remove_all(E() / "HRZ00000.001");
    WriteHost(E() / "HRZ00000.W01", newDir);
    WriteHost(E() / "HRZ00000.001", newData);
    fs::create_directories(folder);
    WriteHost(folder / "HRZ00000.W01", oldDir);
    WriteHost(folder / "HRZ00000.001", oldData);
    rtl::SetDiskFreeOverride('D', int64_t(1) << 33);
    c.arrange();
    EXPECT_EQ(Run(), 0) << Box();
    EXPECT_TRUE(runOk);
    holder.reset();
    auto which = [&](const std::string& content) {
      return content == newDir || content == newData ? "new" : content == oldDir || content == oldData ? "earlier" : "other";
    };
    EXPECT_STREQ(which(ReadHost(folder / "HRZ00000.W01")), c.placed ? "new" : "earlier");
    EXPECT_STREQ(which(ReadHost(folder / "HRZ00000.001")), c.placed ? "new" : "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);  // no copy left behind
  }
}

// An earlier pair in lower case (copied from a medium that shows short names so) is replaced under
// its own spelling: the new pair is of one spelling, a set the restore opens, not a new upper-case
// directory file beside the lower-case data file.
TEST_F(Extract, AnEarlierPairInLowerCaseIsReplacedAsAPairOfOneSpelling) {
  const fs::path folder = C() / "WSICH-KIVROD";
  Package({});
  WriteHost(E() / "HRZ00000.W01", "new directory");
  WriteHost(E() / "HRZ00000.001", "new data");
  WriteHost(folder / "hrz00000.w01", "earlier directory");
  WriteHost(folder / "hrz00000.001", "earlier data");
  EXPECT_EQ(Run(), 0) << Box();
  std::map<std::string, std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left[e.path().filename().string()] = ReadHost(e.path());
  EXPECT_EQ(left, (std::map<std::string, std::string>{{"hrz00000.001", "new data"}, {"hrz00000.w01", "new directory"}}));
}

// The same when the backup folder's disk is full (a real one: a small tmpfs): the data file's copy
// fails half way, and the earlier pair stays.
TEST_F(Extract, AFullBackupDiskKeepsTheEarlierPair) {
  const fs::path folder = C() / "WSICH-KIVROD";
  fs::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{folder};
  WriteHost(folder / "HRZ00000.W01", "earlier directory");
  WriteHost(folder / "HRZ00000.001", "earlier data");
  Package({});
  WriteHost(E() / "HRZ00000.W01", Pattern(300, 3));
  WriteHost(E() / "HRZ00000.001", Pattern(200000, 5));
  EXPECT_EQ(Run(), 0) << Box();
  EXPECT_TRUE(runOk);
  EXPECT_EQ(ReadHost(folder / "HRZ00000.W01"), "earlier directory");
  EXPECT_EQ(ReadHost(folder / "HRZ00000.001"), "earlier data");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// Between the steps that put a new pair in place, and after a run that ends at any of them, the
// folder never holds a directory file beside the data file of the other set: the earlier
// directory file goes first, the new one comes last. A data file without its directory file is a
// set the restore refuses, and the next installation places the pair again.
TEST_F(Extract, NoStepOfPlacingTheSetPairsADirectoryWithTheOtherSetsData) {
  const fs::path folder = C() / "WSICH-KIVROD";
  const std::string newDir = Pattern(300, 3), newData = Pattern(20000, 5);
  WriteHost(E() / "HRZ00000.W01", newDir);
  WriteHost(E() / "HRZ00000.001", newData);
  // The renames in turn: the earlier directory file aside, the data file into place, the
  // directory file into place; a failing data rename brings the earlier directory file back.
  enum Left { EarlierPair, NewPair, NewDataAlone, EarlierDataAlone };
  struct Case {
    rtl::sys::Kind kind;
    uint64_t n;
    bool persistent;
    Left left;
  } cases[] = {
      {rtl::sys::kRename, 1, false, EarlierPair},     {rtl::sys::kRename, 2, false, EarlierPair},
      {rtl::sys::kRename, 3, false, NewDataAlone},    {rtl::sys::kRename, 2, true, EarlierDataAlone},
      {rtl::sys::kUnlink, 1, false, NewPair},  // the earlier directory file stays aside, under no set's name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rtl::sys::KindName(c.kind)) + " " + std::to_string(c.n) + (c.persistent ? " on" : ""));
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteHost(folder / "HRZ00000.W01", "earlier directory");
    WriteHost(folder / "HRZ00000.001", "earlier data");
    rtl::sys::FailNth(c.kind, c.n, EIO, c.persistent);
    CopyInitialSet("C:\\WSICH-KIVROD\\");
    EXPECT_TRUE(rtl::sys::Fired(c.kind));
    rtl::sys::ClearFaults();
    rtl::IOResult();
    const bool dirThere = fs::exists(folder / "HRZ00000.W01");
    const std::string data = ReadHost(folder / "HRZ00000.001");
    switch (c.left) {
      case EarlierPair:
        EXPECT_EQ(data, "earlier data");
        EXPECT_TRUE(dirThere && ReadHost(folder / "HRZ00000.W01") == "earlier directory");
        break;
      case NewPair:
        EXPECT_EQ(data, newData);
        EXPECT_TRUE(dirThere && ReadHost(folder / "HRZ00000.W01") == newDir);
        break;
      case NewDataAlone:
        EXPECT_EQ(data, newData);
        EXPECT_FALSE(dirThere);
        break;
      case EarlierDataAlone:
        EXPECT_EQ(data, "earlier data");
        EXPECT_FALSE(dirThere);
        break;
    }
    EXPECT_FALSE(fs::exists(folder / "kivroset.w$$"));
    EXPECT_FALSE(fs::exists(folder / "kivroset.d$$"));
  }
  // A later run places the pair.
  CopyInitialSet("C:\\WSICH-KIVROD\\");
  EXPECT_TRUE(SameBytes(ReadHost(folder / "HRZ00000.W01"), newDir));
  EXPECT_TRUE(SameBytes(ReadHost(folder / "HRZ00000.001"), newData));
}

class CopyWithSpaceCheck : public Extract {};

TEST_F(CopyWithSpaceCheck, CopiesWhenTheCurrentDriveHasRoomForTheFileAnd4096) {
  const std::string content = Pattern(10000, 8);  // two whole pieces and a part
  WriteHost(E() / "src.bin", content);
  WriteHost(E() / "empty.bin", "");
  struct Case {
    const char* what;
    const char* source;
    const char* target;
    int64_t freeOnD;
    bool copied;
    int code;
  };
  const int64_t need = int64_t(content.size()) + 4096;
  const Case cases[] = {
      {"room exactly", "E:\\src.bin", "\\WKIVROD\\a.bin", need, true, 0},
      {"one byte short", "E:\\src.bin", "\\WKIVROD\\b.bin", need - 1, false, 0},
      // The current drive counts, whatever drive the target names.
      {"short on D, target on C", "E:\\src.bin", "C:\\c.bin", need - 1, false, 0},
      {"empty file needs 4096", "E:\\empty.bin", "\\WKIVROD\\e.bin", 4096, true, 0},
      {"source missing", "E:\\none.bin", "\\WKIVROD\\f.bin", need, false, 2},
      {"target folder missing", "E:\\src.bin", "\\NOPE\\g.bin", need, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::SetDiskFreeOverride('D', c.freeOnD);
    rtl::SetDiskFreeOverride('C', int64_t(1) << 33);
    ioCode = -1;
    EXPECT_EQ(CopyFileWithSpaceCheck(c.source, c.target), c.copied);
    EXPECT_EQ(ioCode, c.code);
    rtl::IOResult();
    std::string target, source;
    ASSERT_EQ(rtl::ResolvePath(c.target, target), c.code == 3 ? 3 : 0);
    if (c.copied) {
      ASSERT_EQ(rtl::ResolvePath(c.source, source), 0);
      EXPECT_TRUE(ReadHost(target) == ReadHost(source));
    } else if (c.code != 3) {
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

// A copy that fails on the way, wherever the bytes go (by the kernel, or through a buffer where the
// kernel cannot copy), is not whole: the target stays as it was and no copy is left beside it.
TEST_F(CopyWithSpaceCheck, ACopyThatFailsOnTheWayLeavesTheTargetAsItWas) {
  const std::string content = Pattern(300000, 9);  // several of the buffer's pieces
  WriteHost(E() / "src.bin", content);
  rtl::SetDiskFreeOverride('D', int64_t(1) << 33);
  struct Case {
    const char* what;
    std::vector<support::PlannedFault> faults;
    bool copied;
  } cases[] = {
      {"the kernel copies", {}, true},
      {"the kernel cannot copy: a buffer does", {{rtl::sys::kCopyRange, 1, EXDEV, true}}, true},
      {"full disk in the kernel copy", {{rtl::sys::kCopyRange, 1, ENOSPC, false}}, false},
      {"broken device in the kernel copy", {{rtl::sys::kCopyRange, 1, EIO, true}}, false},
      {"full disk in the buffer's second write", {{rtl::sys::kCopyRange, 1, EXDEV, true}, {rtl::sys::kWrite, 2, ENOSPC, false}}, false},
      {"broken source in the buffer's second read", {{rtl::sys::kCopyRange, 1, EXDEV, true}, {rtl::sys::kRead, 2, EIO, true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHost(D() / "WKIVROD" / "doc.pdf", "earlier");
    support::Arm(c.faults);
    ioCode = -1;
    EXPECT_EQ(CopyFileWithSpaceCheck("E:\\src.bin", "\\WKIVROD\\doc.pdf"), c.copied);
    support::ExpectFiredAndClear(c.faults);
    rtl::IOResult();
    EXPECT_EQ(ioCode, 0);  // opening and creating went well
    EXPECT_TRUE(ReadHost(D() / "WKIVROD" / "doc.pdf") == (c.copied ? content : "earlier"));
    EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "kivrocopy.$$$"));
  }
}

TEST_F(CopyWithSpaceCheck, OnlyTheFirst80CharactersOfANameCount) {
  // 80 characters reach the file; the 81st is cut away and the cut name is not found.
  const std::string name78 = std::string(76, 'n') + ".x";  // "E:\" + 78 = 81 characters
  WriteHost(E() / name78, "long");
  WriteHost(E() / name78.substr(0, 77), "cut");  // what the first 80 characters name
  EXPECT_TRUE(CopyFileWithSpaceCheck(ShortText<255>::bytes("E:\\" + name78), "\\WKIVROD\\t1"));
  EXPECT_EQ(ReadHost(D() / "WKIVROD" / "t1"), "cut");
  fs::remove(E() / name78.substr(0, 77));
  EXPECT_FALSE(CopyFileWithSpaceCheck(ShortText<255>::bytes("E:\\" + name78), "\\WKIVROD\\t2"));
  EXPECT_EQ(ioCode, 2);
  EXPECT_FALSE(fs::exists(D() / "WKIVROD" / "t2"));
}

}  // namespace
