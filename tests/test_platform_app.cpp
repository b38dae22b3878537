// The Qt glue: the plain message box and its caption, modal windows after the end request, the
// screen cursor, the work area and the Windows-1252 edge.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "gui/platform/app.h"
#include "support/application.h"
#include "support/modal_driver.h"
#include "support/process_state.h"

namespace {

// Each test starts and ends with process state reset. The suite creates the application once under
// the name test_platform_app, which the first test expects as the caption before any SetTitle.
class App : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support::App("test_platform_app"); }
  void SetUp() override { support::ResetProcessState(); }
  void TearDown() override {
    // A handler queued with modal::OnNext or PressKey that no window used up would leave Pending
    // above zero. After the reset, no modal window may still be active.
    EXPECT_EQ(modal::Pending(), 0) << "a window that was expected did not appear";
    support::ResetProcessState();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
};

TEST_F(App, PlainMessageBoxCarriesTheTitle) {
  QString shown;
  // Runs when the next modal window appears. It records the caption and presses the box's single
  // button so that ShowMessage returns.
  modal::OnNext([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->buttons().size(), 1);
    shown = box->windowTitle();
    modal::Click(w, "");
  });
  app::ShowMessage("Diskettenproblem");
  EXPECT_EQ(shown, "test_platform_app");  // before SetTitle: the program's name
  ASSERT_EQ(modal::Seen(), 1);
  EXPECT_TRUE(modal::SeenTexts().first().startsWith("Diskettenproblem"));

  app::SetTitle("KIVRO-Setup");
  // The second box is answered by the Return key instead of a handler, and its caption and text
  // are read afterwards from the modal records.
  modal::PressKey(Qt::Key_Return);
  // Raw bytes take the Windows-1252 path, and the two high bytes must come out as the ü and € that
  // the check below expects.
  app::ShowMessageBytes("Installation abgebrochen f\xFCr \x80");
  EXPECT_EQ(modal::SeenTitles().last(), "KIVRO-Setup");
  EXPECT_TRUE(modal::SeenTexts().last().startsWith(QString::fromUtf8("Installation abgebrochen für €")));
  EXPECT_EQ(app::Title(), "KIVRO-Setup");
}

// Ctrl+C copies a window's caption and texts, one a line, so a message can be passed on word for
// word; in an edit field it stays the field's own copy of its selection.
TEST_F(App, CtrlCCopiesTheCaptionAndTextsUnlessAnEditFieldHasTheFocus) {
  app::SetTitle("KIVRO-Setup");
  QGuiApplication::clipboard()->setText("before");
  QString copied;
  modal::OnNext([&](QWidget* w) {
    // Shortcuts answer in the active window, as the user's keys arrive.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text();
    modal::Click(w, "");
  });
  app::ShowMessage(QString::fromUtf8("Probleme bei der Installation;Fehler :7/0 Bitte wenden Sie sich an MUVOKA"));
  // Caption first, then the message, each followed by a newline.
  EXPECT_EQ(copied, QString::fromUtf8("KIVRO-Setup\nProbleme bei der Installation;Fehler :7/0 Bitte wenden Sie sich an MUVOKA\n"));

  QDialog form;
  form.setWindowTitle("Formular");
  auto* label = new QLabel("Laufwerk", &form);
  auto* edit = new QLineEdit("CD", &form);
  (void)label;
  // PrepareWindow gives a plain dialog the same Ctrl+C handling. With the edit field focused, the
  // field's own copy wins, so the clipboard gets the selection "CD" instead of caption and label.
  app::PrepareWindow(&form);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  edit->setFocus();
  edit->selectAll();
  // Reset, so that the check proves this key press did the copying.
  QGuiApplication::clipboard()->setText("before");
  QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "CD");
}

TEST_F(App, ClosingTheMainWindowEndsEveryLaterModalWindow) {
  QDialog d;
  // The first ShowModal is dismissed by Escape and gives Rejected. The second is accepted by a
  // zero-delay timer that fires once its modal loop runs.
  modal::PressKey(Qt::Key_Escape);
  EXPECT_EQ(app::ShowModal(d), QDialog::Rejected);
  QTimer::singleShot(0, &d, &QDialog::accept);
  EXPECT_EQ(app::ShowModal(d), QDialog::Accepted);
  int seen = modal::Seen();

  QWidget main;
  app::SetMainWindow(&main);
  app::SetMainWindow(&main);  // once is enough
  main.show();
  EXPECT_FALSE(app::EndRequested());
  main.close();  // the handler that closes it goes on
  EXPECT_TRUE(app::EndRequested());

  bool timerFired = false;
  QDialog later;
  // The timer belongs to the dialog and would accept it if a modal loop ever ran. After the end
  // request ShowModal returns Rejected without showing it, so the timer stays silent even through
  // ProcessMessages.
  QTimer t(&later);
  t.setSingleShot(true);
  t.setInterval(0);
  QObject::connect(&t, &QTimer::timeout, [&] { timerFired = true; later.accept(); });
  EXPECT_EQ(app::ShowModal(later), QDialog::Rejected);
  app::ShowMessage("nie gezeigt");
  app::ProcessMessages();
  EXPECT_FALSE(timerFired);
  EXPECT_FALSE(later.isVisible());
  EXPECT_EQ(modal::Seen(), seen);  // nothing appeared
}

TEST_F(App, ScreenCursor) {
  // The shape goes hourglass, arrow, hourglass, so switching between two overrides is checked, not
  // only setting one. Afterwards crDefault must remove the override entirely.
  const std::pair<int, int> cases[] = {
      {app::crHourGlass, Qt::WaitCursor}, {app::crArrow, Qt::ArrowCursor}, {app::crHourGlass, Qt::WaitCursor}};
  for (auto [id, shape] : cases) {
    app::SetScreenCursor(id);
    EXPECT_EQ(app::ScreenCursor(), id);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), shape);
  }
  app::SetScreenCursor(app::crDefault);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(app::ScreenCursor(), app::crDefault);
}

TEST_F(App, WorkAreaAndItsSeam) {
  EXPECT_EQ(app::WorkArea(), QGuiApplication::primaryScreen()->availableGeometry());
  // The override stands in for the primary screen's available geometry until it is cleared with
  // nullopt.
  app::SetWorkAreaOverride(QRect(0, 0, 640, 450));
  EXPECT_EQ(app::WorkArea(), QRect(0, 0, 640, 450));
  app::SetWorkAreaOverride(std::nullopt);
  EXPECT_EQ(app::WorkArea(), QGuiApplication::primaryScreen()->availableGeometry());
}

TEST_F(App, ProcessMessagesRunsWhatIsPending) {
  int ran = 0;
  // The zero-delay single shot only runs from the event loop, so the count of one shows that
  // ProcessMessages ran it, and only once.
  QTimer::singleShot(0, [&] { ++ran; });
  app::ProcessMessages();
  EXPECT_EQ(ran, 1);
}

}  // namespace
