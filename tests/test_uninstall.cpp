// The uninstaller's roads in a child process each, on an installation the setup's own road made:
// what goes, what stays and why, the data set's backup as the restore reads it, the counter file,
// and the refusals. After every road the harness's checks hold too (uroad::Problems: nothing but
// the medium's files and a saved data set went, no success beside a failure, nothing outside).
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "gui/installer/setupfrm.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"
#include "records/backup/backupset_format.h"
#include "support/backup_sets.h"
#include "support/child_process.h"
#include "support/host_files.h"
#include "support/same_bytes.h"
#include "support/setup_world.h"
#include "support/temp_drives.h"
#include "support/uninstall_road.h"
#include "uninstall/deinstplan.h"
#include "uninstall/deinstsicher.h"

using namespace uroad;
using support::ReadHost;
using support::SameBytes;
using support::WriteHost;

namespace {

// Every test that needs an installation skips when the build has not produced the demo medium's
// package directory file under the binary folder.
bool HaveMedium() { return fs::exists(fs::path(KIVRO_BINARY_DIR) / "medium" / "k_ivroD.000"); }

// The product folder on drive D, where the setup's road installs unless a road says otherwise.
fs::path D(const UninstallWorld& w) { return w.drive('D') / "WKIVROD"; }

// Gives a missing entry as "(not listed)" so that an expectation fails with a readable value
// instead of a bare lookup failure.
std::string Listed(const Outcome& o, const std::string& file) {
  auto it = o.listed.find(file);
  return it == o.listed.end() ? "(not listed)" : it->second;
}

// One uninstall road: the answers the harness gives, an optional change to the fresh installation,
// the caption expected last and the road's own checks. By default drives C, D and E exist, the
// chooser's first item is taken and D is the drive uninstalled.
struct Road {
  const char* name;
  Answers answers;
  std::function<void(UninstallWorld&)> prepare;
  const char* outcome;  // the caption of the last box, "" for none of the outcome boxes
  std::function<void(const UninstallWorld&, const Outcome&)> expect;
  std::string drives = "CDE";
  // The item the harness picks when the setup's drive chooser appears; it only matters where more
  // than one installation exists.
  int chooseItem = 1;
  // The drive handed to Problems as the one the run was allowed to change.
  char uninstalled = 'D';
};
// Makes gtest print a road by its name rather than dumping the struct's bytes, which include
// std::function members.
void PrintTo(const Road& r, std::ostream* os) { *os << r.name; }

const Road roads[] = {
    {"withoutBackupTheDataSetStays", Answers::NoBackup, nullptr, "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_TRUE(Removable(w).empty());
       EXPECT_EQ(Listed(o, "\\WKIVROD\\TDB\\text.txt"), "entfernt");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT\\STAMM.DAT"), "bleibt: Datenbestand");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\ss.dat"), "bleibt: Zählerdatei der Datensicherungen");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT"), "Ordner bleibt: nicht leer");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\TDB"), "Ordner entfernt");
       EXPECT_FALSE(o.saw("(2401) | Soll")) << "without a backup no question whether the data set goes";
       // Without a backup, nothing may appear in the backup folder on C.
       EXPECT_FALSE(fs::exists(w.drive('C') / "WSICH-KIVROD" / "HRZ00001.W01"));
     }},
    {"aBackupAndTheDataSetStays", Answers::SaveKeep, nullptr, "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       const fs::path c = w.drive('C') / "WSICH-KIVROD";
       // The set is read back as the restore reads it, directory and data file together, and must
       // equal the data set byte for byte.
       EXPECT_EQ(backupsets::ReadSet(c / "HRZ00001.W01", c / "HRZ00001.001"), w.dataSet());
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT\\STAMM.DAT"), "bleibt: gesichert in HRZ00001");
       EXPECT_EQ(Listed(o, "C:\\WSICH-KIVROD\\HRZ00001"), "Datensicherung geschrieben und geprüft");
       // The counter file as a backup of the product leaves it: slot 0 the set, the stamps of the
       // last five sets behind it, the newest last.
       const std::string counter = ReadHost(D(w) / "ss.dat");
       ASSERT_EQ(counter.size(), CounterRecord::size);
       CounterRecord r;
       std::copy(counter.begin(), counter.end(), r.bytes.begin());
       EXPECT_EQ(r.slot(0), 1);
       // With only one set made, only the last slot carries a stamp; slots 1 to 4 stay zero.
       for (int i = 1; i <= 4; ++i) EXPECT_EQ(r.slot(std::size_t(i)), 0) << i;
       EXPECT_NE(r.slot(5), 0);
       SetDirectory dir;
       const std::string raw = ReadHost(c / "HRZ00001.W01");
       std::copy(raw.begin(), raw.end(), dir.bytes.begin());
       EXPECT_EQ(dir.stamp(), r.slot(5)) << "the set and the counter carry one stamp";
       // The master file first, and the record sizes of the medium's initial set.
       EXPECT_EQ(dir.entry(1).path().str(), "\\WKIVROD\\MIT\\STAMM.DAT");
       EXPECT_EQ(dir.entry(1).recordSize(), 2697);
     }},
    {"aBackupAndTheDataSetGoes", Answers::SaveRemove, nullptr, "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       const fs::path c = w.drive('C') / "WSICH-KIVROD";
       EXPECT_EQ(backupsets::ReadSet(c / "HRZ00001.W01", c / "HRZ00001.001"), w.dataSet());
       const Tree now = w.now();
       // Every entry from the first key at or after drive_d to the end must be exactly these
       // three: the drive, the product folder and the counter file, whose content is compared as
       // it now stands.
       EXPECT_EQ(Tree(now.lower_bound("drive_d"), now.end()),
                 (Tree{{"drive_d/", ""}, {"drive_d/WKIVROD/", ""}, {"drive_d/WKIVROD/ss.dat", ReadHost(D(w) / "ss.dat")}}));
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT\\KONTEN.DAT"), "entfernt, gesichert in HRZ00001");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT"), "Ordner entfernt");
       EXPECT_FALSE(fs::exists(D(w) / "deinst.dat")) << "the record of the run goes when its data set is gone";
     }},
    {"cancelledAtTheFirstQuestionNothingGoes", Answers::CancelSave, nullptr, "Information  (2404)",
     [](const UninstallWorld& w, const Outcome& o) {
       // Cancelling at the first question changes nothing on any drive, and the run never reaches
       // its listing.
       EXPECT_EQ(w.now(), w.before());
       EXPECT_FALSE(o.marks.count("list"));
     }},
    {"aChangedProgramFileStays", Answers::NoBackup,
     [](UninstallWorld& w) { WriteHost(D(w) / "LIESMICH.TXT", "Meine Notizen zum Programm\n"); }, "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_EQ(ReadHost(D(w) / "LIESMICH.TXT"), "Meine Notizen zum Programm\n");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\LIESMICH.TXT"), "bleibt: geändert, nicht wie auf dem Datenträger");
     }},
    {"foreignFilesStayAndEmptyFoldersGo", Answers::NoBackup,
     [](UninstallWorld& w) {
       WriteHost(D(w) / "notiz.txt", "eigene Notiz");
       WriteHost(D(w) / "EXPORT" / "2024" / "liste.csv", "a;b");
       fs::create_directories(D(w) / "SPOOL" / "leer" / "noch leerer");
     },
     "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_EQ(ReadHost(D(w) / "notiz.txt"), "eigene Notiz");
       EXPECT_EQ(ReadHost(D(w) / "EXPORT" / "2024" / "liste.csv"), "a;b");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\notiz.txt"), "bleibt: gehört nicht zum Paket");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\EXPORT\\2024"), "Ordner bleibt: nicht leer");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\EXPORT"), "Ordner bleibt: nicht leer");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\SPOOL\\leer\\noch leerer"), "Ordner entfernt");
       // An empty chain of folders goes completely, including SPOOL at its top.
       EXPECT_FALSE(fs::exists(D(w) / "SPOOL"));
       // A package file inside EXPORT still goes, even though EXPORT itself stays for the foreign
       // file.
       EXPECT_FALSE(fs::exists(D(w) / "EXPORT" / "mitglieder-vorlage.csv"));
     }},
    {"neverThroughALink", Answers::NoBackup,
     [](UninstallWorld& w) {
       // The text folder moved elsewhere on the drive and linked back; a program file replaced by a
       // link to a copy of itself outside the product folder.
       fs::rename(D(w) / "TDB", w.drive('D') / "anderswo");
       fs::create_directory_symlink(w.drive('D') / "anderswo", D(w) / "TDB");
       WriteHost(w.drive('D') / "kopie.txt", ReadHost(D(w) / "KIVRO-Programm.txt"));
       fs::remove(D(w) / "KIVRO-Programm.txt");
       // The link is relative, so from the product folder it resolves to the copy at the root of
       // drive D.
       fs::create_symlink("../kopie.txt", D(w) / "KIVRO-Programm.txt");
     },
     "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       // The moved folder's contents survive because the uninstaller does not follow the link.
       EXPECT_TRUE(fs::exists(w.drive('D') / "anderswo" / "text.txt"));
       EXPECT_TRUE(fs::is_symlink(D(w) / "TDB"));
       EXPECT_TRUE(fs::is_symlink(D(w) / "KIVRO-Programm.txt"));
       EXPECT_EQ(Listed(o, "\\WKIVROD\\TDB"), "bleibt: Verknüpfung");
       EXPECT_EQ(Listed(o, "\\WKIVROD\\KIVRO-Programm.txt"), "bleibt: Verknüpfung");
     }},
    {"aSecondSpellingBesideAProgramFileStays", Answers::NoBackup,
     [](UninstallWorld& w) { WriteHost(D(w) / "TDB" / "TEXT.TXT", ReadHost(D(w) / "TDB" / "text.txt")); }, "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_FALSE(fs::exists(D(w) / "TDB" / "text.txt")) << "the file the package names, as the setup wrote it";
       // Only the spelling the package names goes; the upper-case copy on the case-sensitive host
       // is a foreign file.
       EXPECT_TRUE(fs::exists(D(w) / "TDB" / "TEXT.TXT"));
       EXPECT_EQ(Listed(o, "\\WKIVROD\\TDB\\TEXT.TXT"), "bleibt: gehört nicht zum Paket");
     }},
    {"whatNoSetCanHoldStays", Answers::SaveRemove,
     [](UninstallWorld& w) {
       WriteHost(D(w) / "MIT" / "archiv" / "ALT.DAT", "aus dem Vorjahr");
       WriteHost(D(w) / "MIT" / "EIN_SEHR_LANGER_DATEINAME_2024.DAT", std::string(100, 'x'));
       // A file the initial set knows, grown by bytes its record size does not divide.
       WriteHost(D(w) / "MIT" / "MITGLIED.DAT", ReadHost(D(w) / "MIT" / "MITGLIED.DAT") + std::string(101, 'm'));
     },
     "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_EQ(ReadHost(D(w) / "MIT" / "archiv" / "ALT.DAT"), "aus dem Vorjahr");
       EXPECT_TRUE(fs::exists(D(w) / "MIT" / "EIN_SEHR_LANGER_DATEINAME_2024.DAT"));
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT\\archiv\\ALT.DAT"), "bleibt: kann nicht gesichert werden");
       EXPECT_FALSE(fs::exists(D(w) / "MIT" / "MITGLIED.DAT"));
       const fs::path c = w.drive('C') / "WSICH-KIVROD";
       auto set = backupsets::ReadSet(c / "HRZ00001.W01", c / "HRZ00001.001");
       ASSERT_TRUE(set);
       // The set holds five files; MITGLIED.DAT must be among them, grown as the preparation left
       // it.
       EXPECT_EQ(set->size(), 5u);
       EXPECT_EQ(set->at("MITGLIED.DAT"), w.dataSet().at("MITGLIED.DAT"));
     }},
    {"aBackupThatCannotBeWrittenLeavesEverything", Answers::SaveRemove,
     [](UninstallWorld& w) {
       fs::remove_all(w.drive('C') / "WSICH-KIVROD");
       // A plain file stands where the backup folder should be, so no set can be written; the road
       // must end with 2403 and leave everything as it was.
       WriteHost(w.drive('C') / "WSICH-KIVROD", "kein Ordner");
     },
     "Information  (2403)", [](const UninstallWorld& w, const Outcome&) { EXPECT_EQ(w.now(), w.before()); }},
    {"theSetNumberSkipsSetsOfOtherInstallations", Answers::SaveKeep,
     [](UninstallWorld& w) {
       // Another installation's sets 1 and 2 (in small letters, as a copy may spell them).
       WriteHost(w.drive('C') / "WSICH-KIVROD" / "hrz00001.w01", "nicht anfassen");
       // Numbers 1 and 2 each count as taken, whichever spelling and whichever file of the pair
       // holds them, so the new set gets number 3.
       WriteHost(w.drive('C') / "WSICH-KIVROD" / "HRZ00002.001", "nicht anfassen");
     },
     "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       const fs::path c = w.drive('C') / "WSICH-KIVROD";
       EXPECT_EQ(backupsets::ReadSet(c / "HRZ00003.W01", c / "HRZ00003.001"), w.dataSet());
       EXPECT_EQ(Listed(o, "\\WKIVROD\\MIT\\STAMM.DAT"), "bleibt: gesichert in HRZ00003");
     }},
    {"twoInstallationsTheChooserAsks", Answers::SaveRemove, [](UninstallWorld& w) { w.installOn('F'); }, "Information  (2401)",
     [](const UninstallWorld& w, const Outcome& o) {
       // With installations on D and F, choosing the second item takes F; F's data goes and D's
       // stays.
       EXPECT_TRUE(o.saw("Bitte wählen Sie das entsprechende Laufwerk aus")) << "the setup's chooser";
       EXPECT_FALSE(fs::exists(w.drive('F') / "WKIVROD" / "MIT"));
       EXPECT_TRUE(fs::exists(D(w) / "MIT" / "STAMM.DAT"));
       EXPECT_TRUE(o.saw("von Laufwerk F: entfernt"));
     },
     "CDEF", 2, 'F'},
    {"nothingLeftTheProductFolderGoesLast", Answers::NoBackup,
     [](UninstallWorld& w) {
       // No data set, no counter file; a report list and the work file a run ended part way left.
       fs::remove_all(D(w) / "MIT");
       fs::create_directories(D(w) / "MIT");
       fs::remove(D(w) / "ss.dat");
       WriteHost(D(w) / "bbb3", "eine alte Liste");
       WriteHost(D(w) / "ddd", "eine alte Arbeitsdatei");
     },
     "Information  (2400)",
     [](const UninstallWorld& w, const Outcome& o) {
       // With no data set and no counter file left, the whole product folder goes, after the list
       // has been written.
       EXPECT_FALSE(fs::exists(D(w)));
       EXPECT_EQ(Listed(o, "\\WKIVROD\\bbb3"), "(not listed)") << "the run's own files are no foreign files";
       EXPECT_EQ(Listed(o, "\\WKIVROD"), "Ordner wird nach dieser Liste entfernt");
     }},
    {"noInstallationNothingToDo", Answers::NoBackup, [](UninstallWorld& w) { fs::remove_all(D(w)); }, "Information  (2405)",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_EQ(w.now(), w.before());
       EXPECT_TRUE(o.marks.count("returned"));
     }},
    {"noPackageOnTheMediumNothingToDo", Answers::NoBackup, [](UninstallWorld& w) { fs::remove(w.medium() / "k_ivroD.000"); }, "",
     [](const UninstallWorld& w, const Outcome& o) {
       EXPECT_EQ(w.now(), w.before());
       EXPECT_TRUE(o.saw("Das Paket auf dem Datenträger fehlt oder ist beschädigt"));
     }},
};

class UninstallRoad : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  }
};

// Runs each road in a fresh world; when the road changes the installation first, the snapshot is
// taken again, so that before() holds the prepared state and only the run's own changes count.
TEST_P(UninstallRoad, EndsAsDesigned) {
  const Road& r = GetParam();
  UninstallWorld w(r.drives);
  if (r.prepare) {
    r.prepare(w);
    w.snapshot();
  }
  const Outcome o = harness::Run(w.places(), {.program = Program::Uninstall, .answers = r.answers, .chooseItem = r.chooseItem});
  // Every failure below carries the run's description: the boxes it saw, its marks and its list.
  SCOPED_TRACE(o.describe());
  // An empty outcome string means no caption is expected.
  if (*r.outcome) {
    EXPECT_TRUE(o.saw(r.outcome));
  }
  // The harness's general checks run on every road, before the road's own checks.
  for (const std::string& p : Problems(w, o, r.answers, r.uninstalled)) ADD_FAILURE() << p;
  r.expect(w, o);
}

INSTANTIATE_TEST_SUITE_P(Roads, UninstallRoad, ::testing::ValuesIn(roads), [](const auto& info) { return std::string(info.param.name); });

// Another program holds a file: it stays, the run says why, and that is no failure of the run.
TEST(UninstallInUse, AFileInUseStays) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  UninstallWorld w;
  const std::string name = "\\WKIVROD\\KIVRO-Programm.txt";
  // The child keeps the file open; the File is static so that it stays open after the function
  // returns.
  support::ChildHolder holder([&] {
    rtl::UseDriveTable(w.table().string());
    rtl::ChDir("D:\\");
    rtl::fileMode = rtl::OpenMode::ReadOnly;
    static rtl::File f;
    rtl::Assign(f, name);
    // The file is opened read-only with record size 1; held() reports whether that open succeeded
    // in the child.
    rtl::Reset(f, 1);
    return rtl::IOResult() == 0;
  });
  ASSERT_TRUE(holder.held());
  const Outcome o = harness::Run(w.places(), {.program = Program::Uninstall, .answers = Answers::NoBackup});
  EXPECT_TRUE(o.saw("Information  (2401)")) << o.describe();
  EXPECT_TRUE(fs::exists(D(w) / "KIVRO-Programm.txt"));
  EXPECT_EQ(Listed(o, name), "bleibt: von einem anderen Programm benutzt");
  // Problems is called without a drive here, so its default drive applies.
  for (const std::string& p : Problems(w, o, Answers::NoBackup)) ADD_FAILURE() << p;
}

// The product, a setup or a second uninstaller holds the setup's first name: the uninstaller
// refuses with the setup's message and changes nothing.
TEST(UninstallGuard, RefusedWhileTheProductRuns) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  UninstallWorld w;
  support::ChildHolder product([&] {
    ::setenv("KIVRO_LOCKS", w.locks().c_str(), 1);
    // The child holds the name only if it created the mutex, not if it merely opened one that
    // already existed.
    return win::CreateMutexA(nullptr, true, "KIVRO.EXE") != nullptr && win::GetLastError() != win::ERROR_ALREADY_EXISTS;
  });
  ASSERT_TRUE(product.held());
  const Outcome o = harness::Run(w.places(), {.program = Program::Uninstall, .answers = Answers::SaveRemove});
  EXPECT_TRUE(o.exitedZero()) << o.describe();
  EXPECT_TRUE(o.saw("KIVRO läuft bereits!")) << o.describe();
  EXPECT_FALSE(o.marks.count("ok")) << "the window was shown and Entfernen pressed";
  // The refusal left every drive exactly as it was.
  EXPECT_EQ(w.now(), w.before());
}

TEST(UninstallRecords, RecordSizesGiveEveryFileBackByteForByte) {
  // Without the medium's sizes at hand: the largest size that divides the file and fits a block.
  const std::pair<int64_t, uint16_t> cases[] = {
      {0, 1}, {1, 1}, {1000, 1000}, {24572, 24572}, {24573, 8191}, {49146, 16382}, {24593, 1}, {3 * 24571, 24571},
  };
  for (auto [size, recordSize] : cases) {
    SCOPED_TRACE(size);
    const uint16_t r = RecordSizeFor("FREMD.DAT", size);
    EXPECT_EQ(r, recordSize);
    // Each record size divides the file's size, so the file is stored as whole records and
    // restored with nothing cut off and nothing padded.
    EXPECT_EQ(size % r, 0);
  }
}

// The packed layout puts years since 1980 at bit 25 (2024 gives 44), then the month at bit 21, day
// at bit 16, hour at bit 11, minute at bit 5, and seconds halved in the low bits (31 gives 15).
TEST(UninstallRecords, TheStampIsTheLocalTimeAsTheFileDatesPackIt) {
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;  // March
  tm.tm_mday = 15;
  tm.tm_hour = 13;
  tm.tm_min = 45;
  tm.tm_sec = 31;
  // With -1, mktime decides summer time itself, so the stamp stays at 13:45 local time.
  tm.tm_isdst = -1;
  const int32_t stamp = SetStampOf(std::mktime(&tm));
  EXPECT_EQ(stamp >> 25 & 0x7F, 44);
  EXPECT_EQ(stamp >> 21 & 0xF, 3);
  EXPECT_EQ(stamp >> 16 & 0x1F, 15);
  EXPECT_EQ(stamp >> 11 & 0x1F, 13);
  EXPECT_EQ(stamp >> 5 & 0x3F, 45);
  EXPECT_EQ(stamp & 0x1F, 15);
}

}  // namespace

namespace {

// The medium's package decides what may go: any prefix of its data file, or of its directory, is
// refused whole (nothing is decided from a package that does not add up), and the whole one gives
// every entry and the catalog the build compiled.
TEST(UninstallPackage, OnlyAWholePackageIsRead) {
  if (!HaveMedium()) GTEST_SKIP() << "the build has not made the demo medium";
  support::TempDrives drives("CE", "kivro-uninstall-package");
  const fs::path built = fs::path(KIVRO_BINARY_DIR) / "medium";
  const std::string dir = ReadHost(built / "k_ivroD.000"), data = ReadHost(built / "k_ivroD.dat");
  // ReadMediumPackage looks for the package in sourceDir; the path is cleared at the end so later
  // tests do not inherit it.
  sourceDir = "E:\\";
  // Each attempt rewrites both files on E and reads the package again from scratch.
  auto read = [&](const std::string& d, const std::string& b) {
    WriteHost(drives.drive('E') / "k_ivroD.000", d);
    WriteHost(drives.drive('E') / "k_ivroD.dat", b);
    return ReadMediumPackage();
  };
  ASSERT_TRUE(read(dir, data));
  // The catalog taken from the package must match the one the build compiled, byte for byte.
  EXPECT_TRUE(SameBytes(ReadHost(fs::path(KIVRO_BINARY_DIR) / "catalog" / "text.txt"), packedCatalog));
  EXPECT_EQ(packedEntries.size(), setupworld::PackedFiles(built).size());
  // Every prefix up to 64 bytes is tried, then every 97th (64, 161, 258 and so on), which covers
  // the header densely and keeps the loop short on a large data file.
  for (std::size_t n = 0; n < data.size(); n += n < 64 ? 1 : 97) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(read(dir, data.substr(0, n)));
    // A refused read must leave no entries behind, not even those of the whole package read just
    // before.
    EXPECT_TRUE(packedEntries.empty());
  }
  // Directory prefixes: an empty one, a single byte, and all but the last byte.
  for (std::size_t n : {std::size_t(0), std::size_t(1), dir.size() - 1}) EXPECT_FALSE(read(dir.substr(0, n), data)) << n;
  sourceDir.clear();
}

}  // namespace
