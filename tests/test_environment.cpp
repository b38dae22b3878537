// The environment start-up with its three failures and its success, the I/O stop in a child
// process, and the program-error report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <filesystem>

#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/environment.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"
#include "records/shared/masterrecord.h"
#include "support/catalog_fixture.h"
#include "support/modal_driver.h"
#include "support/process_state.h"

using catfix::BaseRecords;

namespace {

// Counts calls of CountingHook; the tests install CountingHook as dbHook or fatalExitProc, so they
// can tell from this count whether the code under test called it.
int hookCalls = 0;
void CountingHook() { ++hookCalls; }

// Each test starts from reset process state with the base catalog written into the world; the
// QApplication is made once for the whole suite.
class Environment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support::App(); }
  // StartUpFailuresAndSuccess calls this again for each case, so it must be repeatable: it resets
  // process state and rewrites the catalog every time.
  void SetUp() override {
    support::ResetProcessState();
    world.write(BaseRecords());
    // Values the start-up replaces, so a test sees whether it got that far.
    errorInsert = "e";
    infoInsert = "i";
    labelInsert = "l";
    helpTopic = 77;
    dbHook = CountingHook;
    lineHookOn = true;
    reportListCount = 9;
    currentMonth = 5;
    restoreBySetup = true;
    closeKey = 99;
    runOk = true;
  }
  void TearDown() override {
    EXPECT_EQ(modal::Pending(), 0);
    support::ResetProcessState();
  }
  catfix::CatalogWorld world;
};

TEST_F(Environment, StartUpFailuresAndSuccess) {
  namespace fs = std::filesystem;
  // startValues: whether the start-up got as far as setting its start values. In the table below,
  // the two space cases that fail set them, as does the success case; the folder and catalog cases
  // stop before that.
  struct Case {
    const char* name;
    std::function<void(catfix::CatalogWorld&)> arrange;
    bool runOk;
    const char* message;  // platform message box, or the information box's label
    bool startValues;
  } cases[] = {
      {"no product folder",
       [](catfix::CatalogWorld& w) { fs::remove_all(w.drives().drive('C') / "WKIVROD"); }, false,
       "Ordner \\WKIVROD gelöscht oder in einen Unterordner verschoben.", false},
      {"catalog missing", [](catfix::CatalogWorld& w) { fs::remove(w.file()); }, false,
       "DATEIEN fehlen; führen Sie bitte den SETUP-Lauf nochmals durch.", false},
      {"catalog lacking a category",
       [](catfix::CatalogWorld& w) {
         std::vector<CatalogRecord> recs;
         for (const auto& r : BaseRecords())
           if (r.letter != 'U') recs.push_back(r);
         w.write(recs);
       },
       false, "DATEIEN fehlen; führen Sie bitte den SETUP-Lauf nochmals durch.", false},
      {"34,999,999 bytes free", [](catfix::CatalogWorld&) { rtl::SetDiskFreeOverride('C', 34999999); }, false,
       "Weniger als 35 MB frei", true},
      {"free space unknown", [](catfix::CatalogWorld&) { rtl::SetDiskFreeOverride('C', -1); }, false,
       "Weniger als 35 MB frei", true},
      {"35,000,000 bytes free", [](catfix::CatalogWorld&) { rtl::SetDiskFreeOverride('C', 35000000); }, true, nullptr,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(world);
    // An OK press is queued only when a box is expected; TearDown then requires it to have been
    // used, so a box that never appeared fails the test.
    if (c.message) modal::PressButton("button_ok");
    StartEnvironment(NoOp);
    EXPECT_EQ(runOk, c.runOk);
    EXPECT_EQ(programDrive, "C:");
    EXPECT_EQ(fatalExitProc, &NoOp);
    if (c.message) {
      ASSERT_EQ(modal::Seen(), 1);
      EXPECT_TRUE(modal::SeenTexts()[0].contains(QString::fromUtf8(c.message))) << modal::SeenTexts()[0].toStdString();
    } else {
      EXPECT_EQ(modal::Seen(), 0);
    }
    // Only the failed space check (information box 9601) touches the label insertion; every other
    // case must leave the "l" from SetUp.
    if (!(c.startValues && !c.runOk)) {
      EXPECT_EQ(labelInsert, "l") << "the start-up leaves the label insertion";
    }
    EXPECT_EQ(reportTextFaults, c.startValues);
    EXPECT_EQ(errorInsert.empty(), c.startValues);
    EXPECT_EQ(dbHook == &NoOp, c.startValues);
    EXPECT_EQ(lineHookOn, !c.startValues);
    EXPECT_EQ(reportListCount, c.startValues ? 0 : 9);
    EXPECT_EQ(currentMonth, c.startValues ? 0 : 5);
    if (c.startValues && !c.runOk) {
      // The information box itself takes the label insertion with its captions.
      EXPECT_EQ(modal::SeenTitles()[0], "Information  (9601)");
      EXPECT_TRUE(infoInsert.empty());
    }
    // restoreBySetup ends up true exactly when the run failed, whichever failure it was.
    EXPECT_EQ(restoreBySetup, !c.runOk);
    if (c.runOk) {
      EXPECT_EQ(closeKey, 0);
    }
    // Box records, the loaded catalog and the free-space override are not cleared by the next
    // SetUp call, so they are cleared here for each case.
    modal::Reset();
    UnloadTextCatalog();
    rtl::SetDiskFreeOverride('C', std::nullopt);
  }
}

TEST_F(Environment, CheckIoAfterSuccessReturns) {
  // IOResult clears any pending I/O error first, so CheckIo sees success; its only visible effect
  // is resetting ioCode from 7 to 0.
  rtl::IOResult();
  ioCode = 7;
  CheckIo(1);
  EXPECT_EQ(ioCode, 0);
}

// Registered as an exit procedure, it prints the stop fields while the child process ends, so the
// death test's regex can read them from stderr.
void StopFieldsOut() {
  std::fprintf(stderr, "STOP[%d %d %d]\n", StopStatus(), StopCode(), StopSite());
  std::fflush(stderr);
}

TEST_F(Environment, CheckIoStopsTheRunWithItsBoxAndExitCodeZero) {
  // The threadsafe style makes the child process re-execute the test binary, which reaches this
  // test afresh, rather than forking this process as it stands.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        world.load();
        reportTextFaults = true;
        modal::OnNext([](QWidget* w) {
          std::fprintf(stderr, "BOX[%s|%s]\n", w->windowTitle().toUtf8().constData(), modal::TextOf(w).toUtf8().constData());
          std::fflush(stderr);
          modal::Click(w, "button_ok");
        });
        rtl::AddExitProc(StopFieldsOut);
        // A real failure with code 5: writing into a file opened read-only.
        support::WriteHost(world.drives().drive('C') / "probe.dat", std::string(10, 'x'));
        rtl::File f;
        rtl::Assign(f, "C:\\probe.dat");
        rtl::fileMode = rtl::OpenMode::ReadOnly;
        rtl::Reset(f, 10);
        rtl::IOResult();
        rtl::Write(f, "0123456789");
        CheckIo(9101);
        std::fprintf(stderr, "RETURNED\n");
      },
      ::testing::ExitedWithCode(0), "BOX\\[E/A-Fehler\\|Dateifehler 9101:  5\\].*STOP\\[2 5 9101\\]");
}

// ReportProgramError shows one untitled box, records stop status 4 with code 0 and site 201, calls
// fatalExitProc once and sets closeKey to 13, and then returns to the caller instead of ending the
// process.
TEST_F(Environment, ProgramErrorReportsAndReturns) {
  world.load();
  reportTextFaults = true;
  hookCalls = 0;
  fatalExitProc = CountingHook;
  const auto before = support::ReadHost(world.file());
  modal::PressButton("button_ok");
  ReportProgramError(201);
  ASSERT_EQ(modal::Seen(), 1);
  EXPECT_EQ(modal::SeenTitles()[0], "");
  EXPECT_EQ(modal::SeenTexts()[0], "Programmfehler 201");
  EXPECT_EQ(StopStatus(), 4);
  EXPECT_EQ(StopCode(), 0);
  EXPECT_EQ(StopSite(), 201);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(closeKey, 13);
}

}  // namespace
