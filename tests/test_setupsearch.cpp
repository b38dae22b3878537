// Installations already present: the drive scan, the chooser, and what the setup window proposes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <unistd.h>

#include "gui/installer/setupfrm.h"
#include "gui/installer/setupzeiglws.h"
#include "gui/platform/app.h"
#include "platform/drives.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/setup_world.h"

using namespace setupworld;
using support::WriteHost;

namespace {

// Joins the table entries from index 1 through foundCount, so drives D and F found compare as
// "DF"; entry 0 is never read, and a count of 0 gives an empty string.
std::string found() {
  std::string s;
  for (int i = 1; i <= foundCount; ++i) s += foundDrives[i].str();
  return s;
}

class SetupSearch : public ::testing::Test {
 protected:
  // Each test starts from the shared application object and a reset of the process-wide state, so
  // foundCount, foundDrives and chosenDrive from an earlier test cannot leak in.
  void SetUp() override {
    support::App();
    support::ResetProcessState();
  }
  // A handler queued with modal::OnNext that no shown window consumed counts as a failure, so a
  // chooser that was expected but never opened is caught here.
  void TearDown() override { EXPECT_EQ(modal::Pending(), 0) << "a window that was to appear did not"; }
};

// Every string field is a list of drive letters, one character per drive; expected is the table
// the scan must leave, in order.
struct ScanCase {
  const char* name;
  std::string drives;     // drives of the table
  std::string folders;    // drives whose root holds the folder WKIVROD
  std::string files;      // drives whose root holds a plain file WKIVROD
  std::string lowerCase;  // drives whose root holds a folder wkivrod
  std::string unready;    // drive entries whose folder is missing
  std::string expected;
};

class Scan : public SetupSearch, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scan, FillsTheTableInLetterOrder) {
  const ScanCase& c = GetParam();
  // Builds a drive table whose letters map to host folders, one per letter in drives.
  DriveWorld w(c.drives);
  for (char d : c.folders) std::filesystem::create_directory(w.drive(d) / "WKIVROD");
  // A plain file under the searched name counts as a find, as the plainFileCounts case expects.
  for (char d : c.files) WriteHost(w.drive(d) / "WKIVROD", "not a folder");
  for (char d : c.lowerCase) std::filesystem::create_directory(w.drive(d) / "wkivrod");
  // An unready entry can name a letter absent from drives, as E is in the
  // unreadyAndMissingDrivesYieldNothing case, where only F is found.
  for (char d : c.unready) w.addUnready(d);
  // Names that only look alike never count.
  for (char d : c.drives) {
    // Decoys on every drive: one name with an extra trailing character and one missing its last
    // character.
    std::filesystem::create_directory(w.drive(d) / "WKIVROD2");
    std::filesystem::create_directory(w.drive(d) / "WKIVRO");
  }
  // A nonzero start value shows the scan sets the count itself rather than adding to it; the none
  // case must end at 0.
  foundCount = 99;
  FindInstallations();
  EXPECT_EQ(found(), c.expected);
  // The count must match the letters listed, so twelve drives holding the folder leave exactly 10.
  EXPECT_EQ(foundCount, c.expected.size());
}

// The twelve-drive case keeps C through L, a cap of ten entries; in the case after it, L matches
// twice on ten drives and the count still stays at ten.
INSTANTIATE_TEST_SUITE_P(
    Drives, Scan,
    ::testing::Values(
        ScanCase{"none", "CDE", "", "", "", "", ""},
        ScanCase{"one", "CDE", "D", "", "", "", "D"},
        ScanCase{"two", "CDEF", "FD", "", "", "", "DF"},
        ScanCase{"plainFileCounts", "CDE", "", "E", "", "", "E"},
        ScanCase{"nameFoldedToUpperCase", "CG", "", "", "G", "", "G"},
        ScanCase{"unreadyAndMissingDrivesYieldNothing", "CDF", "F", "", "", "E", "F"},
        ScanCase{"drivesAandBNeverExamined", "ABC", "AB", "", "", "", ""},
        ScanCase{"twelveGiveTheFirstTen", "CDEFGHIJKLMN", "CDEFGHIJKLMN", "", "", "", "CDEFGHIJKL"},
        ScanCase{"twoMatchesOnOneDriveNeverOverflow", "CDEFGHIJKL", "CDEFGHIJKL", "", "L", "", "CDEFGHIJKL"},
        // A host folder may hold the name in two spellings: the drive is still one drive.
        ScanCase{"twoSpellingsOnOneDriveAreOneDrive", "CDE", "DE", "", "D", "", "DE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupSearch, ChooserListsTheDrivesAndClosesOnlyAfterAPick) {
  DriveWorld w("CDF");
  std::filesystem::create_directory(w.drive('D') / "WKIVROD");
  std::filesystem::create_directory(w.drive('F') / "WKIVROD");
  FindInstallations();
  ASSERT_EQ(found(), "DF");

  QStringList items;
  int groupHeight = 0;
  // The flags start at the opposite of the expected value, so each check only passes if the
  // handler really ran and set it.
  bool buttonEnabledAtFirst = true, stillOpenAfterEsc = false, buttonEnabledAfterPick = false;
  QString label1;
  // The handler runs when the next modal window appears, that is, inside app::ShowModal below.
  modal::OnNext([&](QWidget* dlg) {
    auto* group = dlg->findChild<QGroupBox*>("RadioGroup1");
    for (auto* r : group->findChildren<QRadioButton*>()) items << r->text();
    groupHeight = group->height();
    label1 = dlg->findChild<QLabel*>("Label1")->text();
    auto* ok = dlg->findChild<QPushButton*>("button_ok");
    buttonEnabledAtFirst = ok->isEnabled();
    // Neither Esc nor the window's close request end it before a pick.
    QTest::keyClick(dlg, Qt::Key_Escape);
    dlg->close();
    stillOpenAfterEsc = dlg->isVisible();
    // The radios are exclusive: clicking the first and then the second leaves the second checked,
    // so chosenDrive ends at 2.
    group->findChildren<QRadioButton*>()[0]->click();
    group->findChildren<QRadioButton*>()[1]->click();
    buttonEnabledAfterPick = ok->isEnabled();
    modal::Click(dlg, "button_ok");
  });
  Tsetupzeiglwsfrm chooser;
  app::ShowModal(chooser);

  // Each item is the drive letter followed by three spaces.
  EXPECT_EQ(items, (QStringList{"D   ", "F   "}));
  // 72 follows the rule checked in ChooserGroupGrowsWithTheDrivesFound: 2 drives times 20 plus 32.
  EXPECT_EQ(groupHeight, 72);
  EXPECT_EQ(label1, "WKIVROD auf verschiedenen Laufwerken gefunden");
  EXPECT_FALSE(buttonEnabledAtFirst);
  EXPECT_TRUE(stillOpenAfterEsc);
  EXPECT_TRUE(buttonEnabledAfterPick);
  // chosenDrive is the one-based position of the checked item, so F, the second item, gives 2.
  EXPECT_EQ(chosenDrive, 2);
  EXPECT_TRUE(chooser.windowTitle().isEmpty());
}

TEST_F(SetupSearch, ChooserOverTheSetupWindowTakesNoneOfItsLook) {
  // The setup window owns the chooser; its own style (a bold Label3 among others) stays its own.
  DriveWorld w("CD");
  std::filesystem::create_directory(w.drive('C') / "WKIVROD");
  std::filesystem::create_directory(w.drive('D') / "WKIVROD");
  FindInstallations();
  Tsetupfrm setup;
  struct Seen {
    QString name;
    bool bold;
    int pixels, textWidth, width;
  };
  std::vector<Seen> seen;
  modal::OnNext([&](QWidget* dlg) {
    // Runs pending events so the labels have their final style and size before they are measured.
    QApplication::processEvents();
    for (const char* name : {"Label1", "Label3"}) {
      auto* l = dlg->findChild<QLabel*>(name);
      l->ensurePolished();
      seen.push_back({name, l->font().bold(), l->font().pixelSize(), l->fontMetrics().horizontalAdvance(l->text()),
                      l->width()});
    }
    dlg->findChild<QGroupBox*>("RadioGroup1")->findChildren<QRadioButton*>()[0]->click();
    modal::Click(dlg, "button_ok");
  });
  // The setup window is the chooser's parent, which is where a style could be inherited.
  Tsetupzeiglwsfrm chooser(&setup);
  app::ShowModal(chooser);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.name.toStdString());
    EXPECT_FALSE(s.bold);
    EXPECT_EQ(s.pixels, 15);
    // A text advance wider than the label means the font change cut the text off.
    EXPECT_LE(s.textWidth, s.width) << "the text is cut";
  }
  // The setup window's own Label3 keeps its look.
  auto* own = setup.findChild<QLabel*>("Label3");
  own->ensurePolished();
  EXPECT_TRUE(own->font().bold());
  // The chooser's labels use 15 pixels and are not bold, while the parent keeps 13 pixels and
  // bold.
  EXPECT_EQ(own->font().pixelSize(), 13);
}

TEST_F(SetupSearch, EnterOnAFocusedButtonPressesIt) {
  // Enter on the drive field presses nothing; on the focused Abbrechen it cancels, as Space does.
  DriveWorld w("C");
  Tsetupfrm form;
  form.show();
  QApplication::processEvents();
  auto* esc = form.findChild<QPushButton*>("k_esc");
  // Return in the field closes nothing, because k_ok is neither default nor autoDefault (see
  // SetupWindowLayout).
  QTest::keyClick(form.findChild<QLineEdit*>("Edit1"), Qt::Key_Return);
  EXPECT_TRUE(form.isVisible());
  esc->setFocus();
  QTest::keyClick(esc, Qt::Key_Return);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(SetupSearch, ChooserGroupGrowsWithTheDrivesFound) {
  DriveWorld w("C");
  for (int n : {1, 7, 10}) {
    // Fills the table by hand without a scan: for n = 7 the letters are C through I.
    foundCount = uint8_t(n);
    for (int i = 1; i <= n; ++i) foundDrives[i] = ShortText<1>(char('C' + i - 1));
    int height = 0, count = 0;
    modal::OnNext([&](QWidget* dlg) {
      auto* group = dlg->findChild<QGroupBox*>("RadioGroup1");
      height = group->height();
      count = int(group->findChildren<QRadioButton*>().size());
      // Picking the last item makes chosenDrive equal to n.
      group->findChildren<QRadioButton*>().back()->click();
      modal::Click(dlg, "button_ok");
    });
    Tsetupzeiglwsfrm chooser;
    app::ShowModal(chooser);
    // Height grows by 20 per drive on top of 32: 1 gives 52, 7 gives 172, 10 gives 232.
    EXPECT_EQ(height, n * 20 + 32) << n;
    EXPECT_EQ(count, n);
    EXPECT_EQ(chosenDrive, n);
  }
}

// The setup window's activation proposes the drive found; with several it asks once.
struct ProposalCase {
  const char* name;
  std::string holders;
  int pick;  // item the chooser is answered with, -1 when no chooser is expected
  QString expected;
};
class Proposal : public SetupSearch, public ::testing::WithParamInterface<ProposalCase> {};

TEST_P(Proposal, DriveFieldAfterActivation) {
  const ProposalCase& c = GetParam();
  DriveWorld w("CDEF");
  for (char d : c.holders) std::filesystem::create_directory(w.drive(d) / "WKIVROD");
  // With pick -1 no handler is queued, so a chooser that opened anyway would show up in
  // modal::Seen.
  if (c.pick >= 0) {
    modal::OnNext([&](QWidget* dlg) {
      dlg->findChild<QGroupBox*>("RadioGroup1")->findChildren<QRadioButton*>()[c.pick]->click();
      modal::Click(dlg, "button_ok");
    });
  }
  Tsetupfrm form;
  auto* label3 = form.findChild<QLabel*>("Label3");
  auto* label3a = form.findChild<QLabel*>("Label3a");
  auto* edit = form.findChild<QLineEdit*>("Edit1");
  // Before the window is shown, the field holds the default C.
  EXPECT_EQ(edit->text(), "C");
  form.show();
  // The labels stay hidden at show and appear only once activation has run, so their visibility
  // marks that the proposal is done.
  EXPECT_FALSE(label3->isVisible());
  ASSERT_TRUE(WaitFor([&] { return label3->isVisible(); }));
  EXPECT_TRUE(label3a->isVisible());
  EXPECT_EQ(edit->text(), c.expected);
  // Exactly one chooser for two finds, none for zero or one.
  EXPECT_EQ(modal::Seen(), c.pick >= 0 ? 1 : 0);
  // Activation runs once: showing the window again asks nothing more.
  form.hide();
  form.show();
  // A predicate that is never true just lets events run for the given span, so a second activation
  // would have had time to open a chooser.
  WaitFor([] { return false; }, 100);
  EXPECT_EQ(modal::Seen(), c.pick >= 0 ? 1 : 0);
}

// Every case has D through F as drives; holders lists the ones with the folder, and pick 1 against
// "DF" selects F.
INSTANTIATE_TEST_SUITE_P(Drives, Proposal,
                         ::testing::Values(ProposalCase{"noneKeepsC", "", -1, "C"},
                                           ProposalCase{"oneIsProposed", "E", -1, "E"},
                                           ProposalCase{"twoAskFirst", "DF", 0, "D"},
                                           ProposalCase{"twoAskSecond", "DF", 1, "F"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupSearch, SourceFolderIsTheStartFolderWithABackslash) {
  DriveWorld w("CE");
  std::filesystem::create_directories(w.drive('E') / "Setup" / "Medium");
  struct Case {
    std::filesystem::path cwd;
    std::string expected;
  } cases[] = {
      {w.drive('E') / "Setup" / "Medium", "E:\\Setup\\Medium\\"},
      {w.drive('E'), "E:\\\\"},  // a drive root gets a second backslash
  };
  // Saved here and put back after the loop, because each case changes the process working folder.
  std::filesystem::path before = std::filesystem::current_path();
  for (const Case& c : cases) {
    std::filesystem::current_path(c.cwd);
    // Points the drive mapping at this world's table after the working folder has changed.
    rtl::UseDriveTable(w.table().string());
    Tsetupfrm form;
    form.show();
    ASSERT_TRUE(WaitFor([&] { return form.findChild<QLabel*>("Label3")->isVisible(); }));
    // For the root case the expected C++ literal is E:, then two backslashes.
    EXPECT_EQ(sourceDir.str(), c.expected);
  }
  std::filesystem::current_path(before);
}

TEST_F(SetupSearch, DriveFieldTurnsLettersUpperCaseAndEscCancels) {
  DriveWorld w("C");
  Tsetupfrm form;
  form.show();
  auto* edit = form.findChild<QLineEdit*>("Edit1");
  ASSERT_TRUE(WaitFor([&] { return form.findChild<QLabel*>("Label3")->isVisible(); }));
  edit->clear();
  QTest::keyClicks(edit, "cd");
  // A key event carrying a lower-case a-umlaut must appear as its capital, as the expected text
  // shows.
  QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_Adiaeresis, Qt::NoModifier, QString::fromUtf8("\xc3\xa4"));
  QApplication::sendEvent(edit, &umlaut);
  // The micro sign has no capital the field's character set holds: it stays as it is.
  QKeyEvent micro(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xc2\xb5"));
  QApplication::sendEvent(edit, &micro);
  // c and d become C and D, the umlaut becomes its capital, and the micro sign stays unchanged.
  EXPECT_EQ(edit->text(), QString::fromUtf8("CD\xc3\x84\xc2\xb5"));

  // Esc does nothing while the cancel button is disabled, and closes the window otherwise.
  auto* esc = form.findChild<QPushButton*>("k_esc");
  // With the cancel button disabled, Esc in the field must leave the window open.
  esc->setEnabled(false);
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  // Enter does not press OK.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(form.isVisible());
  esc->setEnabled(true);
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(SetupSearch, SetupWindowLayout) {
  DriveWorld w("C");
  Tsetupfrm form;
  EXPECT_EQ(form.size(), QSize(556, 380));
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Installationsprogramm für KIVRO (Vereinsverwaltung für Fördervereine)"));
  struct Control {
    const char* name;
    QRect geometry;
  } controls[] = {
      {"Label2", {56, 216, 249, 41}},   {"Edit1", {312, 216, 25, 21}},   {"Label1", {363, 248, 173, 13}},
      {"Image1", {368, 24, 161, 217}},  {"Label3", {16, 88, 337, 25}},   {"Label3a", {16, 120, 337, 73}},
      {"Label5", {16, 280, 513, 25}},   {"k_ok", {128, 332, 113, 33}},   {"k_esc", {320, 332, 113, 33}},
  };
  // A missing control stops the loop at once, because its geometry cannot be read.
  for (const Control& c : controls) {
    auto* widget = form.findChild<QWidget*>(c.name);
    ASSERT_TRUE(widget) << c.name;
    EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
  }
  EXPECT_EQ(form.findChild<QLabel*>("Label2")->text(),
            "Bitte geben Sie das Laufwerk an, auf dem KIVRO installiert werden soll; i.a. \"c\"");
  EXPECT_TRUE(form.findChild<QLabel*>("Label1")->text().endsWith(", Ihre Setup-Assistentin"));
  EXPECT_FALSE(form.findChild<QLabel*>("Image1")->pixmap().isNull());
  EXPECT_TRUE(form.findChild<QLabel*>("Label3a")->text().endsWith(
      QString::fromUtf8(" KIVRO steht allen Mitgliedern Ihres Vereines zur Verfügung. Es ist in seinen Eingaben "
                        "begrenzt, da es nicht für den Echteinsatz gedacht ist.")));
  // Neither flag is set, which is why Return pressed in Edit1 never triggers OK.
  EXPECT_FALSE(form.findChild<QPushButton*>("k_ok")->isDefault());
  EXPECT_FALSE(form.findChild<QPushButton*>("k_ok")->autoDefault());
}

}  // namespace
