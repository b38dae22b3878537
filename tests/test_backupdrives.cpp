// The check of the backup medium and the backup drive dialogs, offscreen: the probe, the drives
// that the dialog proposes, the chooser between several of them, and what the field accepts.
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QKeyEvent>
#include <QTest>

#include "support/backup_world.h"

using namespace backupworld;

namespace {

class Drives : public BackupWorld {
 protected:
  Drives() : BackupWorld("CDF") {}
  void HoldBackupFolder(char drive) { fs::create_directories(drives_.drive(drive) / "WSICH-KIVROD"); }
};

TEST_F(Drives, AReadyDrivePassesTheCheckWhateverTheProbeMeets) {
  struct Case {
    const char* what;
    rtl::sys::Kind kind;
    int err;  // 0: no fault
  } cases[] = {
      {"a plain drive", rtl::sys::kOpen, 0},
      {"a write-protected medium", rtl::sys::kOpen, EROFS},
      {"a refused write", rtl::sys::kOpen, EACCES},
      {"a probe that cannot be erased", rtl::sys::kUnlink, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    modal::Reset();
    fs::remove(C() / "xxx");
    backupDrive = 'C';
    if (c.err) rtl::sys::FailNth(c.kind, 1, c.err);
    CheckBackupMedium();
    if (c.err) { EXPECT_TRUE(rtl::sys::Fired(c.kind)); }
    rtl::sys::ClearFaults();
    EXPECT_EQ(closeKey, 0);
    EXPECT_EQ(modal::Seen(), 0);
    EXPECT_EQ(backupDrive, 'C');
    EXPECT_EQ(rtl::IOResult(), 0);
    if (c.kind != rtl::sys::kUnlink) { EXPECT_FALSE(fs::exists(C() / "xxx")); }
  }
}

TEST_F(Drives, TwoDrivesWithTheFolderAreOfferedInTheChooser) {
  HoldBackupFolder('D');
  HoldBackupFolder('F');
  QStringList items;
  int groupHeight = 0;
  bool closeEnabledBefore = true;
  modal::OnNext([&](QWidget* w) {
    EXPECT_EQ(w->objectName(), QStringLiteral("inputzeiglwsfrm"));
    EXPECT_EQ(w->findChild<QLabel*>("Label1")->text(),
              QStringLiteral("WSICH-KIVROD auf verschiedenen Laufwerken gefunden"));
    for (auto* b : w->findChildren<QRadioButton*>()) items << b->text();
    groupHeight = w->findChild<QGroupBox*>("RadioGroup1")->height();
    closeEnabledBefore = w->findChild<QPushButton*>("button_ok")->isEnabled();
    w->findChild<QRadioButton*>("item2")->click();
    modal::Click(w, "button_ok");
  });
  QString proposed;
  modal::OnNext([&](QWidget* w) {
    proposed = w->findChild<QLineEdit*>("Edit1")->text();
    modal::Click(w, "ok");
  });
  ShowBackupDriveDialog();
  EXPECT_EQ(items, (QStringList{"D   ", "F   "}));
  EXPECT_EQ(groupHeight, 72);
  EXPECT_FALSE(closeEnabledBefore);
  EXPECT_EQ(chosenBackupDrive, 2);
  EXPECT_EQ(proposed, QStringLiteral("F"));
  EXPECT_EQ(closeKey, 0);
  EXPECT_EQ(backupDrive, 'F');
}

TEST_F(Drives, OnlyTheFirstTenDrivesAreOffered) {
  drives_.add('E');
  for (char d = 'G'; d <= 'N'; ++d) drives_.add(d);
  for (char d = 'C'; d <= 'N'; ++d) HoldBackupFolder(d);  // twelve drives
  // Both spellings in one host folder are still one drive.
  fs::create_directories(drives_.drive('C') / "wsich-kivrod");
  QStringList items;
  modal::OnNext([&](QWidget* w) {
    for (auto* b : w->findChildren<QRadioButton*>()) items << b->text().trimmed();
    EXPECT_EQ(w->findChild<QGroupBox*>("RadioGroup1")->height(), 232);
    w->findChild<QRadioButton*>("item10")->click();
    modal::Click(w, "button_ok");
  });
  modal::OnNext(Press("ok"));
  ShowBackupDriveDialog();
  EXPECT_EQ(items, (QStringList{"C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}));
  EXPECT_EQ(backupDriveCount, 10);
  EXPECT_EQ(backupDrive, 'L');
}

TEST_F(Drives, OneDriveIsProposedAndAPlainFileCounts) {
  support::WriteHost(drives_.drive('F') / "Wsich-Kivrod", "not a folder");
  QString proposed;
  modal::OnNext([&](QWidget* w) {
    proposed = w->findChild<QLineEdit*>("Edit1")->text();
    modal::Click(w, "ok");
  });
  ShowBackupDriveDialog();
  EXPECT_EQ(modal::Seen(), 1);  // no chooser
  EXPECT_EQ(proposed, QStringLiteral("F"));
  EXPECT_EQ(backupDrive, 'F');
}

TEST_F(Drives, WhatTheFieldAccepts) {
  struct Case {
    const char* typed;
    const char* shown;
    char drive;      // 0: refused with E 9406, then cancelled
  } cases[] = {
      {"e", "E", 'E'},
      {"a", "A", 'A'},  // the scan never proposes A or B, the field takes them
      {"Z", "Z", 'Z'},
      {"", "", 0},
      {"1", "1", 0},
      {"ä", "Ä", 0},
      // One character for one, and only capitals the field's character set holds: "ß" would
      // become "SS" and the field would keep the S of another drive; the micro sign has no
      // capital in the set.
      {"ß", "ß", 0},
      {"µ", "µ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    modal::Reset();
    QString shown;
    modal::OnNext([&](QWidget* w) {
      auto* edit = w->findChild<QLineEdit*>("Edit1");
      edit->clear();
      for (QChar ch : QString::fromUtf8(c.typed)) {  // typed, as a keyboard sends text
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
      }
      shown = edit->text();
      modal::Key(w, Qt::Key_Return);  // the default button, once this action has returned
    });
    if (!c.drive) {
      modal::OnNext(Press("button_ok"));           // E 9406
      modal::OnNext([](QWidget* w) { modal::Key(w, Qt::Key_Escape); });  // the dialog is still open
    }
    ShowBackupDriveDialog();
    EXPECT_EQ(shown, QString::fromUtf8(c.shown));
    if (c.drive) {
      EXPECT_EQ(closeKey, 0);
      EXPECT_EQ(backupDrive, c.drive);
      EXPECT_EQ(modal::Seen(), 1);
    } else {
      EXPECT_EQ(modal::Seen(), 3);
      EXPECT_EQ(CaptionNumber(modal::SeenTitles()[1]), 9406);
      EXPECT_EQ(closeKey, 27);
      EXPECT_EQ(backupDrive, 'D');
    }
  }
}

TEST_F(Drives, CancellingLeavesTheCurrentDrive) {
  HoldBackupFolder('F');
  backupDrive = 'X';
  modal::PressButton("abbrechen");
  ShowBackupDriveDialog();
  EXPECT_EQ(closeKey, 27);
  EXPECT_EQ(backupDrive, 'D');  // the current drive, set when the dialog opened
}

TEST_F(Drives, TheDialogAsDesigned) {
  Tdatensicherlwfrm dialog(nullptr);
  EXPECT_EQ(closeKey, 27);
  EXPECT_EQ(dialog.size(), QSize(366, 214));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sicherungslaufwerk"));
  EXPECT_EQ(dialog.ui.Label1->text(), QStringLiteral("Laufwerk"));
  EXPECT_EQ(dialog.ui.abbrechen->text(), QStringLiteral("&Abbrechen"));
  EXPECT_EQ(dialog.ui.Edit1->maxLength(), 1);
  EXPECT_EQ(dialog.ui.Edit1->geometry(), QRect(264, 56, 25, 25));
  EXPECT_EQ(dialog.ui.ok->geometry(), QRect(40, 128, 113, 33));
  EXPECT_TRUE(dialog.ui.ok->isDefault());
  EXPECT_EQ(dialog.ui.abbrechen->geometry(), QRect(208, 128, 113, 33));
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

  Tinputzeiglwsfrm chooser(nullptr);
  EXPECT_EQ(chooser.size(), QSize(478, 315));
  EXPECT_EQ(chooser.windowTitle(), QString());
  EXPECT_EQ(chooser.ui.button_ok->text(), QStringLiteral("S&chließen"));
  EXPECT_EQ(chooser.ui.button_ok->geometry(), QRect(128, 256, 113, 33));
  EXPECT_EQ(chooser.ui.Label3->text(), QStringLiteral("Bitte wählen Sie das entsprechende Laufwerk aus"));
}

}  // namespace
