// The installation run through the real setup window: each way it can end, judged in a child
// process (the run ends the process) by its exit code, the boxes it showed and the files on disk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <functional>

#include "gui/reports/programend.h"
#include "platform/drives.h"
#include "records/shared/masterrecord.h"
#include "support/run_harness.h"
#include "support/same_bytes.h"
#include "support/setup_world.h"

using namespace setupworld;
using support::ReadHost;
using support::SameBytes;
using support::WriteHost;
using support::ListHost;
namespace fs = std::filesystem;

namespace {

fs::path Stamm(const fs::path& driveRoot) { return driveRoot / "WKIVROD" / "MIT" / "STAMM.DAT"; }

std::string MasterWithVersion(std::string_view version) {
  std::string rec(masterRecordSize, '\0');
  for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = char((i * 13 + 5) & 0xFF);
  rec[masterfield::dataVersion] = char(version.size());
  rec.replace(masterfield::dataVersion + 1, version.size(), version);
  return rec;
}

const std::string invalidDrive = "Ungültige Laufwerkbezeichnung";
const std::string aborted = "Installation abgebrochen";

class SetupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DemoMedium().empty()) GTEST_SKIP() << "the build has not made the demo medium";
    world_ = std::make_unique<DriveWorld>("CDE");
    medium_ = world_->drive('E');
    CopyMedium(DemoMedium(), medium_);
  }

  // Starts the setup from the medium in a child process, puts the text into the drive field
  // (typed key by key when `typed`), presses OK and answers every box. Unless realTime_, the
  // designed waits pass at once: the tones go to a silent sink, the tick counter runs fast and the
  // closing screen is closed as soon as it shows. The child must end with exit code 0.
  void Run(const std::string& driveField, bool typed = false, std::function<void()> beforeRun = {}) {
    run_ = harness::Run({world_->table(), world_->locks(), medium_, world_->root() / "boxes.log"},
                        {.driveField = driveField, .typed = typed, .beforeRun = std::move(beforeRun), .realTime = realTime_});
    EXPECT_TRUE(run_.exitedZero()) << run_.describe();
    log = run_.lines;
  }

  void ExpectNothingWritten() {
    for (char d : {'C', 'D'}) EXPECT_EQ(ListHost(world_->drive(d)), std::vector<std::string>{}) << d;
    EXPECT_FALSE(fs::exists(world_->drive('D') / "WKIVROD"));
  }

  // Every packed file, the documents and the initial backup set, byte by byte.
  void ExpectInstalledOn(char letter) {
    const fs::path root = world_->drive(letter);
    for (auto& [name, content] : PackedFiles(medium_))
      EXPECT_TRUE(SameBytes(ReadHost(HostOf(root, name)), content)) << name;
    for (const char* doc : {"KIVRO-Handbuch.pdf", "Informationen zu KIVRO-Demo.pdf",
                            "Ratgeber für Vereinsbuchführung.pdf", "Struktur des Kontenrahmens.pdf"})
      EXPECT_TRUE(SameBytes(ReadHost(root / "WKIVROD" / doc), ReadHost(medium_ / doc))) << doc;
    for (const char* set : {"HRZ00000.W01", "HRZ00000.001"})
      EXPECT_TRUE(SameBytes(ReadHost(world_->drive('C') / "WSICH-KIVROD" / set), ReadHost(medium_ / set))) << set;
    for (const char* folder : {"MIT", "TDB", "EXPORT", "SEPA", "BILDER", "SPOOL"})
      EXPECT_TRUE(fs::is_directory(root / "WKIVROD" / folder)) << folder;
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(root / "WKIVROD" / ("bbb" + std::to_string(n))));
  }

  std::unique_ptr<DriveWorld> world_;
  fs::path medium_;
  bool realTime_ = false;
  harness::Outcome run_;
  std::vector<std::string> log;  // the run's lines: one per window, and the notes of a hook
};

// How long the closing screen stood, from its making (its timer starts there) until it was
// hidden: a line "closing screen N ms" among the run's lines.
class ClosingScreenClock : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!qobject_cast<Tendebildfrm*>(o)) return false;
    if (!made_.isValid()) made_.start();
    else if (e->type() == QEvent::Hide) harness::Note("closing screen " + std::to_string(made_.elapsed()) + " ms");
    return false;
  }

 private:
  QElapsedTimer made_;
};

// The one run in real time: its tones, its designed waits and the closing screen's two seconds.
TEST_F(SetupRun, TypicalRoadInstallsOnDAndRestoresTheFirstDataSet) {
  realTime_ = true;
  Run("D", false, [this] { qApp->installEventFilter(new ClosingScreenClock); });
  ExpectInstalledOn('D');
  // The first data set, restored from the initial set on C.
  for (const char* f : {"STAMM.DAT", "MITGLIED.DAT", "BANKEN.DAT", "KONTEN.DAT", "SPENDEN.DAT"}) {
    fs::path restored = world_->drive('D') / "WKIVROD" / "MIT" / f;
    EXPECT_TRUE(SameBytes(ReadHost(restored), ReadHost(fs::path(KIVRO_SOURCE_DIR) / "data" / "backup" / f))) << f;
  }
  EXPECT_TRUE(run_.saw("(9415)"));
  EXPECT_TRUE(run_.saw("(32)"));
  EXPECT_TRUE(run_.saw("Sie finden die Programme im Ordner \\WKIVROD auf Laufwerk D"));
  EXPECT_FALSE(run_.saw(aborted));
  EXPECT_FALSE(run_.saw("umgesetzt"));
  // Its two seconds, on the monotonic clock that its precise timer keeps too: never less, and
  // however much more a busy machine makes of them.
  ASSERT_TRUE(run_.saw("closing screen ")) << "the closing screen was not shown";
  for (const std::string& l : log) {
    if (l.rfind("closing screen ", 0) == 0) {
      EXPECT_GE(std::stoi(l.substr(15)), 2000) << l;
    }
  }
}

TEST_F(SetupRun, TwoLettersTypedInLowerCaseInstallOnTheFirst) {
  Run("cd", true);
  ExpectInstalledOn('C');
  EXPECT_FALSE(fs::exists(world_->drive('D') / "WKIVROD"));
  EXPECT_TRUE(run_.saw("(32)"));
}

struct RefusedDrive {
  const char* name;
  std::string field;
};
class SetupRunRefused : public SetupRun, public ::testing::WithParamInterface<RefusedDrive> {};

TEST_P(SetupRunRefused, InvalidDriveIsRefusedAndNothingIsWritten) {
  world_->addUnready('Y');
  Run(GetParam().field);
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[0].find(invalidDrive), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(aborted), std::string::npos) << log[1];
  ExpectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(Fields, SetupRunRefused,
                         ::testing::Values(RefusedDrive{"A", "A"}, RefusedDrive{"B", "B"}, RefusedDrive{"empty", ""},
                                           RefusedDrive{"digit", "1"}, RefusedDrive{"umlaut", "Ä"},
                                           RefusedDrive{"noSuchDrive", "X"}, RefusedDrive{"driveNotReady", "Y"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupRun, OneByteShortOfTheFreeSpaceIsRefused) {
  Run("D", false, [] { rtl::SetDiskFreeOverride('D', 34'999'999); });
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[0].find("Auf dem Laufwerk ist nicht genügend Speicherplatz frei. KIVRO benötigt mind. 35 MB"),
            std::string::npos)
      << log[0];
  EXPECT_NE(log[1].find(aborted), std::string::npos);
  ExpectNothingWritten();
}

TEST_F(SetupRun, ExactlyTheFreeSpaceNeededIsEnough) {
  Run("D", false, [] { rtl::SetDiskFreeOverride('D', 35'000'000); });
  ExpectInstalledOn('D');
  EXPECT_TRUE(run_.saw("(32)"));
}

// The media below are changed after the build summed them: without their sums file they reach
// the design's own failure roads, which the sums check would otherwise stop first (step 7).
TEST_F(SetupRun, FailedExtractionEndsWithoutRestoreOrConversion) {
  fs::remove(medium_ / "SHA256SUMS");
  fs::remove(medium_ / "k_ivroD.dat");
  Run("D");
  ASSERT_GE(log.size(), 1u);
  EXPECT_NE(log[0].find("Probleme bei der Installation;Fehler :1/2 Bitte wenden Sie sich an MUVOKA"), std::string::npos)
      << log[0];
  // The window closed: no window that follows waits or works.
  EXPECT_FALSE(run_.saw("(9415)"));
  EXPECT_FALSE(run_.saw("(32)"));
  EXPECT_FALSE(fs::exists(Stamm(world_->drive('D'))));
  EXPECT_TRUE(fs::is_directory(world_->drive('D') / "WKIVROD" / "SPOOL"));
  EXPECT_EQ(ListHost(world_->drive('D')), std::vector<std::string>{});
}

TEST_F(SetupRun, FailedRestoreEndsWithInstallationAborted) {
  // A data file whose first block counts more records than it holds: the restore fails inside it.
  // (A data file cut short is refused before the restore begins.)
  fs::remove(medium_ / "SHA256SUMS");
  std::string data = ReadHost(medium_ / "HRZ00000.001");
  data[0] = data[1] = char(0xFF);
  WriteHost(medium_ / "HRZ00000.001", data);
  Run("D");
  EXPECT_TRUE(run_.saw("(9409)"));
  EXPECT_TRUE(run_.saw(aborted));
  EXPECT_FALSE(run_.saw("(32)"));
  EXPECT_FALSE(fs::exists(Stamm(world_->drive('D'))));
}

TEST_F(SetupRun, MasterFileMissingAfterTheRestoreStopsAtSiteOne) {
  // A set that restores fine but holds no master file.
  fs::remove(medium_ / "SHA256SUMS");
  fs::remove(medium_ / "HRZ00000.W01");
  fs::remove(medium_ / "HRZ00000.001");
  const fs::path data = fs::path(KIVRO_SOURCE_DIR) / "data" / "backup";
  WriteHost(world_->root() / "set" / "set.manifest", "512 \\WKIVROD\\MIT\\MITGLIED.DAT " + (data / "MITGLIED.DAT").string() + "\n");
  std::string cmd = std::string(KIVRO_BINARY_DIR) + "/kivro-backup create --stamp 0 '" + medium_.string() + "' 0 '" +
                    (world_->root() / "set" / "set.manifest").string() + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Run("D");
  EXPECT_TRUE(run_.saw("(9415)"));
  EXPECT_TRUE(run_.saw("   1:  2")) << "the I/O stop names site 1 and code 2";
  EXPECT_FALSE(run_.saw("(32)"));
  EXPECT_FALSE(run_.saw(aborted));
}

// Installing over an existing installation: folders and data set stay, packed files are
// overwritten, and the data set is converted only when its version is not "1.2".
struct Existing {
  const char* name;
  std::string version;
  std::string expectedVersion;  // empty: the file stays byte for byte
  bool refused;
};
class SetupRunOver : public SetupRun, public ::testing::WithParamInterface<Existing> {};

TEST_P(SetupRunOver, KeepsOrConvertsTheDataSet) {
  const Existing& c = GetParam();
  const fs::path d = world_->drive('D');
  const std::string master = MasterWithVersion(c.version);
  WriteHost(d / "WKIVROD" / "MIT" / "stamm.dat", master);
  WriteHost(d / "WKIVROD" / "TDB" / "text.txt", "an old catalog that the package replaces");
  Run("D");
  ExpectInstalledOn('D');
  EXPECT_FALSE(run_.saw("(9415)")) << "a data set is present: no restore";
  EXPECT_FALSE(fs::exists(Stamm(d)));  // the data set keeps its own name
  std::string expected = master;
  if (!c.expectedVersion.empty()) {
    expected[masterfield::dataVersion] = char(c.expectedVersion.size());
    expected.replace(masterfield::dataVersion + 1, c.expectedVersion.size(), c.expectedVersion);
  }
  EXPECT_TRUE(SameBytes(ReadHost(d / "WKIVROD" / "MIT" / "stamm.dat"), expected));
  EXPECT_EQ(run_.saw("UPDATE auf Version 1.0 fehlt, bitte zuerst einspielen"), c.refused);
  EXPECT_EQ(run_.saw(aborted), c.refused);
  EXPECT_EQ(run_.saw("(32)"), !c.refused);
}

INSTANTIATE_TEST_SUITE_P(Versions, SetupRunOver,
                         ::testing::Values(Existing{"current", "1.2", "", false}, Existing{"older", "1.1", "1.2", false},
                                           Existing{"emptyVersion", "", "", true},
                                           Existing{"beforeOneZero", "0.9", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
