// The conversion window: versions brought to "1.2", refused below "1.0", every other byte of the
// master record kept; nothing converted while the run's end is requested.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QLabel>

#include "gui/installer/umsetzrout.h"
#include "gui/platform/app.h"
#include "gui/shared/environment.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "records/shared/masterrecord.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/setup_world.h"

using namespace setupworld;
using support::ReadHost;
using support::WriteHost;

namespace {

// A master file of two records: every byte of the first a pattern, its version field set from
// raw bytes (length byte, then up to five characters); the second record must never change.
std::string masterFile(std::string_view versionField) {
  std::string rec(2 * masterRecordSize, '\0');
  for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = char((i * 37 + 11) & 0xFF);
  rec.replace(masterfield::dataVersion, versionField.size(), versionField);
  return rec;
}

std::string field(std::string_view version) { return std::string(1, char(version.size())) + std::string(version); }

struct ConversionCase {
  const char* name;
  std::string foundField;  // length byte and characters as found
  bool converted;          // version becomes "1.2"
  bool refused;            // the refusal message, runOk false
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {
 protected:
  void SetUp() override {
    support::App();
    support::ResetProcessState();
    rtl::fileMode = rtl::OpenMode::ReadOnly;  // as the extraction leaves it
  }
};

TEST_P(Conversion, TableOfVersions) {
  const ConversionCase& c = GetParam();
  DriveWorld w("CD");
  const std::filesystem::path stamm = w.drive('D') / "WKIVROD" / "MIT" / "stamm.dat";
  const std::string before = masterFile(c.foundField);
  WriteHost(stamm, before);
  rtl::ChDir("D:\\");
  ASSERT_EQ(rtl::IOResult(), 0);
  runOk = c.refused;  // the window must set it itself

  if (c.refused) {
    modal::OnNext([](QWidget*) {});  // the conversion window itself
    modal::PressButton("");          // the refusal's box
  }
  Tumsetzroutfrm form;
  EXPECT_EQ(app::ShowModal(form), QDialog::Rejected);

  const std::string after = ReadHost(stamm);
  ASSERT_EQ(after.size(), before.size());
  std::string expected = before;
  if (c.converted) expected.replace(masterfield::dataVersion, 4, field("1.2"));
  // Byte by byte: only the length byte and the three characters may differ.
  int changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (after[i] != expected[i]) ADD_FAILURE() << "offset " << i;
    changed += after[i] != before[i];
  }
  EXPECT_LE(changed, 4);
  EXPECT_EQ(runOk, !c.refused);
  EXPECT_EQ(modal::SeenTexts().join("\n").contains("UPDATE auf Version 1.0 fehlt, bitte zuerst einspielen"), c.refused)
      << modal::SeenTexts().join(" / ").toStdString();
  EXPECT_EQ(rtl::fileMode, rtl::OpenMode::ReadWrite);
  if (!c.refused) { EXPECT_TRUE(DataVersionIsCurrent()); }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, Conversion,
    ::testing::Values(ConversionCase{"current", field("1.2"), false, false},
                      ConversionCase{"v1_0", field("1.0"), true, false},
                      ConversionCase{"v1_1", field("1.1"), true, false},
                      ConversionCase{"v1_10", field("1.10"), true, false},
                      ConversionCase{"v2_0", field("2.0"), true, false},
                      ConversionCase{"v10", field("10"), true, false},
                      ConversionCase{"fiveCharacters", field("1.0.3"), true, false},
                      ConversionCase{"damagedLengthByte", std::string("\xC8" "1.2xy", 6), true, false},
                      ConversionCase{"v0_9", field("0.9"), false, true},
                      ConversionCase{"v1", field("1"), false, true},
                      ConversionCase{"empty", field(""), false, true},
                      ConversionCase{"v1_", field("1."), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConversionEnd, NothingIsConvertedWhileTheEndIsRequested) {
  support::App();
  modal::Reset();
  DriveWorld w("CD");
  const std::filesystem::path stamm = w.drive('D') / "WKIVROD" / "MIT" / "stamm.dat";
  const std::string before = masterFile(field("1.1"));
  WriteHost(stamm, before);
  rtl::ChDir("D:\\");
  rtl::IOResult();
  runOk = false;
  app::RequestEnd();
  {
    Tumsetzroutfrm form;
    EXPECT_EQ(app::ShowModal(form), QDialog::Rejected);
    // Its timer would fire within 100 ms; give it time to prove it does not.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 250) QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  app::ResetEndRequest();
  EXPECT_TRUE(ReadHost(stamm) == before) << "the master file was changed";
  EXPECT_FALSE(runOk);
}

TEST(ConversionWindow, Layout) {
  support::App();
  Tumsetzroutfrm form;
  form.Timer1->stop();
  EXPECT_EQ(form.size(), QSize(536, 348));
  EXPECT_TRUE(form.windowTitle().isEmpty());
  auto* label = form.findChild<QLabel*>("Label1");
  EXPECT_EQ(label->geometry(), QRect(56, 136, 323, 72));
  EXPECT_EQ(label->text(), "KIVRO wird auf die aktuelle Version umgesetzt, bitte haben Sie Geduld.");
  EXPECT_EQ(form.Timer1->interval(), 100);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
}

// A master file that cannot be opened stops the run with the I/O stop for call site 1; one
// that cannot be read, with call site 2.
struct StopCase {
  const char* name;
  std::string content;  // nothing written when empty
  const char* site;
};
class ConversionStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConversionStop, EndsTheProcessWithTheSite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StopCase& c = GetParam();
  EXPECT_EXIT(
      {
        support::App();
        DriveWorld w("CD");
        if (!c.content.empty()) WriteHost(w.drive('D') / "WKIVROD" / "MIT" / "stamm.dat", c.content);
        std::filesystem::create_directories(w.drive('D') / "WKIVROD" / "MIT");
        rtl::ChDir("D:\\");
        rtl::IOResult();
        modal::OnNext([](QWidget*) {});  // the conversion window itself
        modal::OnNext([](QWidget* box) {
          fprintf(stderr, "box: %s\n", modal::TextOf(box).toUtf8().constData());
          modal::Click(box, "button_ok");
        });
        Tumsetzroutfrm form;
        app::ShowModal(form);
        _exit(7);
      },
      ::testing::ExitedWithCode(0), c.site);
}

INSTANTIATE_TEST_SUITE_P(Files, ConversionStop,
                         ::testing::Values(StopCase{"missing", "", "box: .*   1:  2"},
                                           StopCase{"short", std::string(100, 'x'), "box: .*   2:100"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
