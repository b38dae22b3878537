// The restore run through its real windows, offscreen: the installation's restore of the initial
// set, the counter file, the choice among several sets in the viewer, the question loop when a
// drive holds no set, a missing drive, sets that cannot be opened or read, and a full disk.
#include <sys/mount.h>

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "gui/backup/setchooser.h"
#include "platform/win.h"
#include "support/backup_world.h"
#include "support/same_bytes.h"

using support::SameBytes;

using namespace backupworld;

namespace {

const char* kDemoFiles[] = {"STAMM.DAT", "MITGLIED.DAT", "BANKEN.DAT", "KONTEN.DAT", "SPENDEN.DAT"};

class Restore : public BackupWorld {
 protected:
  // A set whose single file STAMM.DAT says which set it came from, its files spelled stem + ".001"
  // and stem + directory extension ("HRZ00003", ".W01"; "hrz00003", ".w01"), dated days ago.
  void SpelledSet(const std::string& stem, const std::string& directoryExtension, const std::string& says,
                  int daysAgo) {
    const fs::path made = Backup() / "made";
    WriteSet(made, 1, {{"\\WKIVROD\\MIT\\STAMM.DAT", 16, {says}}});
    fs::rename(made / "HRZ00001.001", Backup() / (stem + ".001"));
    fs::rename(made / "HRZ00001.W01", Backup() / (stem + directoryExtension));
    fs::remove(made);
    fs::last_write_time(Backup() / (stem + ".001"), fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
  }
  // The lines of the set list the viewer shows, read from its file: key, then the text without
  // its trailing blanks.
  std::vector<std::string> ListedLines() const {
    std::vector<std::string> lines;
    std::string file = ReadHost(D() / "WKIVROD" / "bbb1");
    for (std::size_t at = 0; at + ReportLineRecord::size <= file.size(); at += ReportLineRecord::size) {
      ReportLineRecord r;
      r.load(reinterpret_cast<const uint8_t*>(file.data()) + at);
      std::string text = r.text.str();
      text.erase(text.find_last_not_of(' ') + 1);
      lines.push_back(std::to_string(r.key) + "|" + text);
    }
    return lines;
  }
  std::string TimeOf(const std::string& name) const { return rtl::DateTimeText(*rtl::FileTime("C:\\WSICH-KIVROD\\" + name)); }
  std::size_t FilesInMit() const { return std::size_t(std::distance(fs::directory_iterator(Mit()), fs::directory_iterator())); }
  // Set 2 with a master file and a members file over several blocks, its data file then changed.
  void SetWithData(const std::function<void(std::string&)>& change) {
    std::vector<std::string> members(500, std::string(300, 'm'));
    WriteSet(Backup(), 2, {{"\\WKIVROD\\MIT\\STAMM.DAT", 2697, {"\x03" "1.2"}},
                           {"\\WKIVROD\\MIT\\MITGLIED.DAT", 300, members}});
    std::string data = ReadHost(Backup() / "HRZ00002.001");
    change(data);
    WriteHost(Backup() / "HRZ00002.001", data);
  }
  // Set 2 of two files, where the one named "STAMM.XXX" (any case) is then renamed RST01.$$$ in
  // the directory (the set tool refuses that name).
  void SetNamingRestoreTemp(const std::vector<std::string>& names) {
    std::vector<FileSpec> files;
    for (const auto& n : names) files.push_back({"\\WKIVROD\\MIT\\" + n, 16, {"from " + n}});
    WriteSet(Backup(), 2, files);
    std::string d = ReadHost(Backup() / "HRZ00002.W01");
    for (const char* x : {"STAMM.XXX", "stamm.xxx"})
      if (std::size_t at = d.find(x); at != std::string::npos) d.replace(at, 9, "rst01.$$$");
    WriteHost(Backup() / "HRZ00002.W01", d);
  }
};

TEST_F(Restore, InstallationRestoresTheInitialSetWithoutAsking) {
  CopyInitialSet();
  Run('C', {Press("button_ok")});

  EXPECT_TRUE(runOk);
  EXPECT_EQ(Shown(), std::vector<int>{9415});
  EXPECT_TRUE(TextOfWindow(0).contains(QStringLiteral("Sicherung 0 von Laufwerk C eingelesen"))) << TextOfWindow(0).toStdString();
  EXPECT_TRUE(SameBytes(ReadHost(CounterFile()), Zeros(24)));
  for (const char* name : kDemoFiles)
    EXPECT_TRUE(SameBytes(ReadHost(Mit() / name), ReadHost(fs::path(KIVRO_SOURCE_DIR) / "data" / "backup" / name))) << name;
  EXPECT_EQ(percentDone, 100);
  EXPECT_EQ(setNumber, 0);
  EXPECT_EQ(driveNumber, 3);
  EXPECT_EQ(rtl::fileMode, rtl::OpenMode::ReadWrite);
  EXPECT_FALSE(setFile.isOpen());
}

TEST_F(Restore, AnExistingCounterFileIsLeftAsItIs) {
  CopyInitialSet();
  std::string counter = Bytes({7, 0, 0, 0, 1, 2, 3, 4}) + Zeros(16);
  WriteHost(CounterFile(), counter);
  restoreBySetup = false;
  Run('C', {Press("button_ok")});
  EXPECT_TRUE(runOk);
  EXPECT_EQ(Shown(), std::vector<int>{9415});
  EXPECT_TRUE(SameBytes(ReadHost(CounterFile()), counter));
  EXPECT_EQ(backupCounters.slot(0), 7);
}

TEST_F(Restore, AMissingCounterFileIsReportedUnlessTheInstallationAsks) {
  struct Case {
    const char* what;
    bool bySetup;
    std::string counter;  // empty: no file
    std::vector<const char*> buttons;
    std::vector<int> shown;
    bool ok;
  } cases[] = {
      {"installation: nothing said", true, "", {"button_ok"}, {9415}, true},
      {"user, confirmed", false, "", {"button_ok", "button_ok"}, {9407, 9415}, true},
      {"user, cancelled", false, "", {"button_esc", "button_ok"}, {9407, 9408}, false},
      {"unreadable: too short", false, Zeros(23), {"button_ok", "button_ok"}, {9407, 9415}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Mit());
    fs::create_directories(Mit());
    fs::remove(CounterFile());
    if (!c.counter.empty()) WriteHost(CounterFile(), c.counter);
    CopyInitialSet();
    restoreBySetup = c.bySetup;
    modal::Reset();
    std::vector<modal::Action> actions;
    for (const char* b : c.buttons) actions.push_back(Press(b));
    Run('C', actions);
    EXPECT_EQ(runOk, c.ok);
    EXPECT_EQ(Shown(), c.shown);
    if (c.shown[0] == 9407) { EXPECT_TRUE(TextOfWindow(0).contains(QStringLiteral("Laufwerk C"))); }
    if (c.ok) {
      EXPECT_TRUE(SameBytes(ReadHost(CounterFile()), Zeros(24)));
      EXPECT_TRUE(fs::exists(Mit() / "STAMM.DAT"));
    } else {
      EXPECT_FALSE(fs::exists(Mit() / "STAMM.DAT"));
    }
  }
}

TEST_F(Restore, ThreeSetsAreOfferedOldestFirstWithTheNewestSelected) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // keys pressed in the viewer; none: its close button
    bool ok;
    int32_t restored;
  } cases[] = {
      {"Enter takes the newest", {Qt::Key_Return}, true, 12},
      {"one line up", {Qt::Key_Up, Qt::Key_Return}, true, 7},
      {"closing the viewer cancels", {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Mit());
    fs::create_directories(Mit());
    DatedSet('C', 7, 2);
    DatedSet('C', 12, 1);
    DatedSet('C', 3, 3);
    modal::Reset();
    std::vector<std::string> lines;
    Run('C', {[&](QWidget* w) {
                // The list file holds the three lines, oldest first, keyed with the set numbers.
                std::string file = ReadHost(D() / "WKIVROD" / "bbb1");
                for (std::size_t at = 0; at + ReportLineRecord::size <= file.size(); at += ReportLineRecord::size) {
                  ReportLineRecord r;
                  r.load(reinterpret_cast<const uint8_t*>(file.data()) + at);
                  lines.push_back(std::to_string(r.key) + "|" + r.text.str().substr(0, 35));
                }
                EXPECT_EQ(currentReportList().selectedRow, 3);
                for (int k : c.keys) modal::Key(w, k);
                if (c.keys.empty()) modal::Click(w, "button_ende");
              },
              Press("button_ok")});
    ASSERT_EQ(lines.size(), 3u);
    auto when = [&](int32_t n) {
      return rtl::DateTimeText(*rtl::FileTime("C:\\WSICH-KIVROD\\" + bset::SetName(n).str() + ".001"));
    };
    EXPECT_EQ(lines[0], "3|    3    Stand:" + when(3) + " ");
    EXPECT_EQ(lines[1], "7|    7    Stand:" + when(7) + " ");
    EXPECT_EQ(lines[2], "12|   12    Stand:" + when(12) + " ");
    EXPECT_EQ(runOk, c.ok);
    if (c.ok) {
      EXPECT_EQ(Shown().back(), 9415);
      EXPECT_EQ(MasterText(), "set " + std::to_string(c.restored));
      EXPECT_TRUE(TextOfWindow(1).contains(QString::number(c.restored) + " von Laufwerk C"));
    } else {
      EXPECT_EQ(Shown().back(), 9408);
      EXPECT_FALSE(fs::exists(Mit() / "STAMM.DAT"));
    }
  }
}

TEST_F(Restore, ADriveWithoutSetsAsksForAnotherUntilOneIsFound) {
  drives_.add('E');
  fs::create_directories(Backup());
  WriteHost(Backup() / "HRZ00004.W01", Zeros(SetDirectory::size));  // a directory file alone is no set
  DatedSet('E', 5, 1);
  Run('C', {Press("button_ok"),    // I 9910: no set on C
            Press("button_nein"),  // F 9910: look on C again
            Press("button_ok"),    // I 9910 again
            Press("button_ja"),    // F 9910: another drive
            [](QWidget* w) {       // the drive chooser: C and E hold the backup folder; take E
              auto* e = w->findChild<QAbstractButton*>("item2");
              ASSERT_NE(e, nullptr);
              EXPECT_EQ(e->text(), QStringLiteral("E   "));
              e->click();
              modal::Click(w, "button_ok");
            },
            Press("ok"),  // the drive dialog proposes E
            Press("button_ok")});
  EXPECT_EQ(Shown(), (std::vector<int>{9910, 9910, 9910, 9910, 0, 0, 9415}));
  EXPECT_TRUE(TextOfWindow(0).contains(QStringLiteral("Laufwerk C")));
  EXPECT_TRUE(TextOfWindow(6).contains(QStringLiteral("5 von Laufwerk E")));
  EXPECT_TRUE(runOk);
  EXPECT_EQ(backupDrive, 'E');
  EXPECT_EQ(driveNumber, 5);
  EXPECT_EQ(MasterText(), "set 5");
}

TEST_F(Restore, NoSetAndTheUserGivesUp) {
  struct Case {
    const char* what;
    std::vector<const char*> buttons;
    std::vector<int> shown;
  } cases[] = {
      {"cancel the message", {"button_esc", "button_ok"}, {9910, 9408}},
      {"cancel the question", {"button_ok", "button_esc", "button_ok"}, {9910, 9910, 9408}},
      {"cancel the drive dialog", {"button_ok", "button_ja", "abbrechen", "button_ok"}, {9910, 9910, 0, 9408}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    modal::Reset();
    std::vector<modal::Action> actions;
    for (const char* b : c.buttons) actions.push_back(Press(b));
    Run('C', actions);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_FALSE(runOk);
    EXPECT_TRUE(fs::is_empty(Mit()));
  }
}

TEST_F(Restore, AMissingDriveIsReportedAndAnotherCanBeNamed) {
  CopyInitialSet();
  drives_.addUnready('F');
  struct Case {
    const char* what;
    char drive;
    std::vector<modal::Action> actions;
    std::vector<int> shown;
    bool ok;
  } cases[] = {
      {"no drive E, cancelled", 'E', {Press("button_esc"), Press("button_ok")}, {9403, 9408}, false},
      {"drive F without medium, asked again, then cancelled", 'F',
       {Press("button_ok"), Press("button_nein"), Press("button_ok"), Press("button_esc"), Press("button_ok")},
       {9403, 9910, 9403, 9910, 9408}, false},
      {"no drive E, drive C named instead", 'E',
       {Press("button_ok"), Press("button_ja"),
        [](QWidget* w) {
          auto* edit = w->findChild<QLineEdit*>("Edit1");
          EXPECT_EQ(edit->text(), QStringLiteral("C"));  // the only drive with a backup folder
          modal::Click(w, "ok");
        },
        Press("button_ok")},
       {9403, 9910, 0, 9415}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Mit());
    fs::create_directories(Mit());
    modal::Reset();
    Run(c.drive, c.actions);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(runOk, c.ok);
    EXPECT_TRUE(TextOfWindow(0).contains(QStringLiteral("Laufwerk ") + QChar(c.drive)));
    EXPECT_EQ(fs::exists(Mit() / "STAMM.DAT"), c.ok);
  }
}

TEST_F(Restore, ASetThatCannotBeOpenedEndsAsCancelledWithNothingWritten) {
  WriteHost(Mit() / "STAMM.DAT", "the data set before");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<int> shown;
  } cases[] = {
      {"directory file missing",
       [&] {
         DatedSet('C', 2, 1);
         fs::remove(Backup() / "HRZ00002.W01");
       },
       {9408}},
      {"directory names a file outside the data folder",
       [&] {
         WriteSet(Backup(), 2, {{"\\WKIVROD\\MIT\\STAMM.DAT", 16, {"x"}}});
         std::string d = ReadHost(Backup() / "HRZ00002.W01");
         d[9] = 21;
         d.replace(10, 21, "\\WKIVROD\\MIT\\..\\..\\ab");
         WriteHost(Backup() / "HRZ00002.W01", d);
       },
       {9408}},
      // The data file must hold exactly the blocks the directory counts; any other length is a
      // set whose blocks would be read through the wrong directory.
      {"data file a block short", [&] { SetWithData([](std::string& d) { d.resize(d.size() - blockSize); }); }, {9408}},
      {"data file a byte short", [&] { SetWithData([](std::string& d) { d.resize(d.size() - 1); }); }, {9408}},
      {"data file a byte long", [&] { SetWithData([](std::string& d) { d += 'x'; }); }, {9408}},
      {"data file a block long", [&] { SetWithData([](std::string& d) { d += d.substr(0, blockSize); }); }, {9408}},
      // The restore writes file i as RSTnn.$$$ until every file is back: a set file of such a name
      // and the file written under it would overwrite one another, in either order.
      {"a set file named as one of the restore's temporary files, after the one written there",
       [&] { SetNamingRestoreTemp({"STAMM.DAT", "STAMM.XXX"}); }, {9408}},
      {"a set file named as one of the restore's temporary files, before it",
       [&] { SetNamingRestoreTemp({"stamm.xxx", "STAMM.DAT"}); }, {9408}},
      // Linux keeps names that differ only in case side by side: the directory file of another
      // spelling is another set's, never this data file's.
      {"a data file beside the directory file of another spelling",
       [&] {
         SpelledSet("HRZ00002", ".W01", "upper case", 1);
         SpelledSet("hrz00002", ".w01", "lower case", 1);
         fs::remove(Backup() / "HRZ00002.W01");
         fs::remove(Backup() / "hrz00002.001");
       },
       {9408}},
      {"a tenth character S: program error 201, then the name is taken as a set",
       [&] {
         fs::create_directories(Backup());
         WriteHost(Backup() / "HRZ00002.S01", "x");
       },
       {0, 9408}},  // the last case: its box is checked below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Backup());
    c.make();
    modal::Reset();
    std::vector<modal::Action> actions(c.shown.size(), Press("button_ok"));
    Run('C', actions);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_FALSE(runOk);
    EXPECT_EQ(ReadHost(Mit() / "STAMM.DAT"), "the data set before");
    EXPECT_EQ(std::distance(fs::directory_iterator(Mit()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(D() / "ab"));
  }
  EXPECT_TRUE(TextOfWindow(0).contains(QStringLiteral("201")));
}

// The report comes before the name is judged: a name that then proves to be no set is skipped,
// and the listing goes on to the set beside it.
TEST_F(Restore, ATenthCharacterSIsReportedAlsoWhenTheNameHoldsNoSetNumber) {
  DatedSet('C', 1, 1);
  WriteHost(Backup() / "HRZABCDE.S01", "x");
  WriteHost(Backup() / "HRZ1.S", "x");  // no tenth character: nothing to report
  Run('C', {Press("button_ok"), Press("button_ok")});
  EXPECT_EQ(Shown(), (std::vector<int>{0, 9415}));
  EXPECT_TRUE(TextOfWindow(0).contains(QStringLiteral("201"))) << TextOfWindow(0).toStdString();
  EXPECT_TRUE(runOk);
  EXPECT_EQ(MasterText(), "set 1");
}

TEST_F(Restore, ADamagedSetFailsAndLeavesNoMasterFile) {
  std::vector<std::string> members(500, std::string(300, 'm'));
  std::vector<FileSpec> files = {{"\\WKIVROD\\MIT\\STAMM.DAT", 2697, {"\x03" "1.2"}},
                                 {"\\WKIVROD\\MIT\\MITGLIED.DAT", 300, members}};
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"a stored record longer than the record size",
       [](std::string& d) { d[2 * blockSize + 2] = 0x01, d[2 * blockSize + 3] = 0x2D; }},  // 301
      {"entries running past the block", [](std::string& d) { d[2 * blockSize] = char(0xFF); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSet(Backup(), 1, files);
    std::string data = ReadHost(Backup() / "HRZ00001.001");
    c.damage(data);
    WriteHost(Backup() / "HRZ00001.001", data);
    modal::Reset();
    Run('C', {Press("button_ok")});
    EXPECT_EQ(Shown(), std::vector<int>{9409});
    EXPECT_FALSE(runOk);
    EXPECT_FALSE(fs::exists(Mit() / "STAMM.DAT"));
    EXPECT_EQ(helpTopic, 942);
    EXPECT_FALSE(dataFile.isOpen());
  }
}

TEST_F(Restore, ADivisorOfZeroCountsAsOne) {
  WriteSet(Backup(), 1, {{"\\WKIVROD\\MIT\\STAMM.DAT", 20, {"a", "b", "c"}}});
  std::string d = ReadHost(Backup() / "HRZ00001.W01");
  d[6] = d[7] = 0;
  WriteHost(Backup() / "HRZ00001.W01", d);
  Run('C', {Press("button_ok")});
  EXPECT_TRUE(runOk);
  EXPECT_EQ(progressDivisor, 1u);
  EXPECT_EQ(progressCount, 4);  // three records and the final step
  EXPECT_EQ(percentDone, 100);
}

TEST_F(Restore, ProgressReachesOneHundredAtTheHundredthRecordOfTwoHundredFifty) {
  Tdatensicherfrm form(nullptr);
  progressDivisor = 1;
  progressCount = 0;
  for (int i = 1; i <= 250; ++i) {
    form.ProgressStep(false);
    ASSERT_EQ(percentDone, std::min(i, 100)) << i;
    ASSERT_EQ(form.ui.ProgressBar1->value(), std::min(i, 100)) << i;
  }
  EXPECT_EQ(form.ui.Label2->text(), QStringLiteral(" 100 % eingelesen"));
  progressDivisor = 3;
  progressCount = 0;
  form.ProgressStep(false);
  form.ProgressStep(false);
  EXPECT_EQ(percentDone, 0);
  EXPECT_EQ(form.ui.Label2->text(), QStringLiteral("   0 % eingelesen"));
  form.ProgressStep(false);
  EXPECT_EQ(form.ui.Label2->text(), QStringLiteral("   1 % eingelesen"));
}

TEST_F(Restore, TheWindowRepaintsAtTheVeryRecordThePercentageChanges) {
  // Divisors below, at and above the records between two readings of the clock.
  for (uint32_t divisor : {7u, 256u, 300u, 1000u}) {
    SCOPED_TRACE(divisor);
    Tdatensicherfrm form(nullptr);
    progressDivisor = divisor;
    progressCount = 0;
    for (uint32_t i = 1; i <= divisor * 4 + 3; ++i) {
      form.ProgressStep(false);
      const int percent = int(i / divisor);
      ASSERT_EQ(form.ui.ProgressBar1->value(), percent) << i;
      ASSERT_EQ(form.ui.Label2->text(), QString("%1 % eingelesen").arg(percent, 4)) << i;
    }
  }
}

TEST_F(Restore, MessagesAreStillHandledWhileThePercentageStays) {
  Tdatensicherfrm form(nullptr);
  progressDivisor = 1000000;
  progressCount = 0;
  form.ProgressStep(false);  // 0 %, shown
  bool handled = false;
  QMetaObject::invokeMethod(qApp, [&] { handled = true; }, Qt::QueuedConnection);
  win::SetTickOffset(1000);  // a second later
  for (int i = 0; i < 1000 && !handled; ++i) form.ProgressStep(false);
  win::SetTickOffset(0);
  EXPECT_TRUE(handled);
  EXPECT_EQ(percentDone, 0);
}

TEST_F(Restore, TheWindowAsDesigned) {
  Tdatensicherfrm form(nullptr);
  EXPECT_EQ(form.size(), QSize(549, 231));
  EXPECT_EQ(form.ui.ProgressBar1->geometry(), QRect(16, 104, 520, 33));
  EXPECT_EQ(form.ui.ProgressBar1->maximum(), 100);
  EXPECT_EQ(form.ui.Label1->pos(), QPoint(20, 72));
  EXPECT_EQ(form.ui.Label2->pos(), QPoint(20, 152));
  EXPECT_FALSE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 10);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowSystemMenuHint);
}

TEST_F(Restore, NothingRunsOnceTheEndOfTheRunIsRequested) {
  CopyInitialSet();
  runOk = true;
  app::RequestEnd();
  StartRestoreRun(2300, 'C');
  app::ResetEndRequest();
  EXPECT_FALSE(runOk);
  EXPECT_EQ(modal::Seen(), 0);  // not even the restore window
  EXPECT_TRUE(fs::is_empty(Mit()));
}


// Two sets of one number whose names differ only in case (a copy from a stick with lower-case
// names beside the set of three days ago): two lines told apart by their data file's name, and
// each restores its own pair.
TEST_F(Restore, CaseTwinsAreTwoLinesAndEachRestoresItsOwnPair) {
  struct Case {
    const char* what;
    std::vector<int> keys;
    const char* restored;  // null: nothing restored
  } cases[] = {
      {"Enter takes today's lower-case pair", {Qt::Key_Return}, "lower, today"},
      {"one line up takes the upper-case pair of three days ago", {Qt::Key_Up, Qt::Key_Return}, "upper, 3 days"},
      {"today's lower-case data file without its directory file restores nothing", {Qt::Key_Return}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Mit());
    fs::create_directories(Mit());
    fs::remove_all(Backup());
    SpelledSet("HRZ00003", ".W01", "upper, 3 days", 3);
    SpelledSet("hrz00003", ".w01", "lower, today", 0);
    if (!c.restored) fs::remove(Backup() / "hrz00003.w01");
    modal::Reset();
    std::vector<std::string> lines;
    Run('C', {[&](QWidget* w) {
                lines = ListedLines();
                for (int k : c.keys) modal::Key(w, k);
              },
              Press("button_ok")});
    EXPECT_EQ(lines, (std::vector<std::string>{"3|    3    Stand:" + TimeOf("HRZ00003.001") + "  HRZ00003.001",
                                               "3|    3    Stand:" + TimeOf("hrz00003.001") + "  hrz00003.001"}));
    if (c.restored) {
      EXPECT_EQ(Shown().back(), 9415);
      EXPECT_EQ(MasterText(), c.restored);
      EXPECT_EQ(setName, c.restored[0] == 'l' ? "hrz00003" : "HRZ00003");
    } else {
      EXPECT_EQ(Shown().back(), 9408);
      EXPECT_TRUE(fs::is_empty(Mit()));
    }
  }
}

// The list holds 1000 sets; of more, the newest stay, and the list opens on the newest.
TEST_F(Restore, OfMoreThanAThousandSetsTheNewestAreOfferedAndEnterTakesTheNewest) {
  fs::create_directories(Backup());
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (int n = 1; n <= 1000; ++n) {
    const fs::path p = Backup() / (bset::SetName(n).str() + ".001");
    WriteHost(p, "");
    fs::last_write_time(p, long_ago + std::chrono::minutes(n));
  }
  DatedSet('C', 2000, 0);
  int lineCount = 0, selected = 0;
  Run('C', {[&](QWidget* w) {
              lineCount = currentReportList().lineCount;
              selected = currentReportList().selectedRow;
              modal::Key(w, Qt::Key_Return);
            },
            Press("button_ok")});
  EXPECT_EQ(lineCount, 1000);
  EXPECT_EQ(selected, 1000);
  EXPECT_EQ(Shown().back(), 9415);
  EXPECT_EQ(MasterText(), "set 2000");
}

// ---- room on the target drive ----

// A block of 24,576 bytes can stand for 12,287 records of any size: set 1 is one such block of
// empty 200-byte records beside a master file, 2,460,097 bytes once restored.
class RestoreRoom : public Restore {
 protected:
  static constexpr uint64_t kExpanded = 2697 + 12287ull * 200;
  void ExpandingSet() {
    WriteSet(Backup(), 1, {{"\\WKIVROD\\MIT\\STAMM.DAT", 2697, {"\x03" "1.2"}},
                           {"\\WKIVROD\\MIT\\MITGLIED.DAT", 200, std::vector<std::string>(12287)}});
    ASSERT_EQ(fs::file_size(Backup() / "HRZ00001.001"), 2u * blockSize);
  }
};

TEST_F(RestoreRoom, TheSetMustFitInTheFreeSpaceBeforeAnythingIsWritten) {
  ExpandingSet();
  struct Case {
    int64_t free;
    int shown;
  } cases[] = {{int64_t(kExpanded) - 1, 9409}, {int64_t(kExpanded), 9415}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    fs::remove_all(Mit());
    fs::create_directories(Mit());
    rtl::SetDiskFreeOverride('D', c.free);
    modal::Reset();
    Run('C', {Press("button_ok")});
    EXPECT_EQ(Shown(), std::vector<int>{c.shown});
    EXPECT_EQ(setExpandedSize, kExpanded);
    if (c.shown == 9409) {
      EXPECT_FALSE(runOk);
      EXPECT_EQ(helpTopic, 942);
      EXPECT_EQ(FilesInMit(), 0u);
    } else {
      EXPECT_TRUE(runOk);
      EXPECT_EQ(fs::file_size(Mit() / "MITGLIED.DAT"), 12287u * 200);
      EXPECT_EQ(FilesInMit(), 2u);
    }
  }
}

// The same on a real drive of 1 MiB: refused with nothing written (it filled the drive and left a
// megabyte of the member file behind).
TEST_F(RestoreRoom, ARealSmallDriveIsNotFilled) {
  ExpandingSet();
  if (::mount("tmpfs", D().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{D()};
  fs::create_directories(Mit());
  rtl::SetDiskFreeOverride('D', std::nullopt);
  Run('C', {Press("button_ok")});
  EXPECT_EQ(Shown(), std::vector<int>{9409});
  EXPECT_FALSE(runOk);
  EXPECT_EQ(FilesInMit(), 0u);
}

// ---- write failures ----

// A restore that runs out of room while writing leaves nothing of the set behind: no master file,
// and no part of the file it was writing (the drive's free space is the seam's, so the set passes
// the check and the data folder, a small drive of its own, fills up).
TEST_F(Restore, AFullDiskLeavesNothingOfTheSet) {
  std::vector<std::string> big(100, std::string(2697, 's'));
  WriteSet(Backup(), 1, {{"\\WKIVROD\\MIT\\STAMM.DAT", 2697, {"\x03" "1.2"}}, {"\\WKIVROD\\MIT\\MITGLIED.DAT", 2697, big}});
  if (::mount("tmpfs", Mit().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{Mit()};
  Run('C', {Press("button_ok")});
  EXPECT_EQ(Shown(), std::vector<int>{9409});
  EXPECT_FALSE(runOk);
  EXPECT_EQ(ioCode, rtl::ioDiskWriteError);
  EXPECT_EQ(FilesInMit(), 0u);
}

// Every write of the data files failing in turn (a device error at that write; the full disk is
// the tmpfs case above): each run either restores everything or fails with I 9409 and leaves
// nothing of the set; never a success with a damaged file.
TEST_F(Restore, EveryFailingWriteOfTheDataFilesFailsTheRun) {
  std::vector<std::string> members;
  for (int i = 0; i < 700; ++i) members.push_back(std::string(1 + i % 200, char('A' + i % 26)));
  std::vector<FileSpec> files = {{"\\WKIVROD\\MIT\\STAMM.DAT", 2697, {"\x03" "1.2"}},
                                 {"\\WKIVROD\\MIT\\MITGLIED.DAT", 200, members},
                                 {"\\WKIVROD\\MIT\\KONTEN.DAT", 100, {"k"}}};
  WriteSet(Backup(), 1, files);
  WriteHost(CounterFile(), Zeros(24));
  for (rtl::sys::Kind kind : {rtl::sys::kWrite}) {
    bool succeeded = false;
    int failed = 0;
    for (uint64_t n = 1; n < 200 && !succeeded; ++n) {
      SCOPED_TRACE(std::string(rtl::sys::KindName(kind)) + " " + std::to_string(n));
      fs::remove_all(Mit());
      fs::create_directories(Mit());
      modal::Reset();
      // The list line of the single set is the run's first write: the data files' come after it.
      rtl::sys::FailNth(kind, n + 1, EIO);
      Run('C', {Press("button_ok")});
      bool fired = rtl::sys::Fired(kind);
      rtl::sys::ClearFaults();
      std::vector<int> shown = Shown();
      ASSERT_EQ(shown.size(), 1u);
      if (!fired) {
        EXPECT_EQ(shown[0], 9415);
        EXPECT_TRUE(runOk);
        for (const auto& f : files)
          EXPECT_TRUE(SameBytes(ReadHost(Mit() / f.target.substr(13)), f.content())) << f.target;
        succeeded = true;
      } else {
        ++failed;
        EXPECT_EQ(shown[0], 9409);
        EXPECT_FALSE(runOk);
        EXPECT_TRUE(fs::is_empty(Mit()));  // nothing of the set, nothing half written
      }
    }
    EXPECT_TRUE(succeeded) << rtl::sys::KindName(kind);
    EXPECT_GE(failed, 3) << rtl::sys::KindName(kind);  // the sweep reached the data files
  }
}

}  // namespace
