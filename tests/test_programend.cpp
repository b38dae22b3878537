// The end of a run: the closing screen's layout, seasonal items and timer, the erasing of the
// temporary files, and endProgram itself in a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <memory>

#include "gui/reports/endsettings.h"
#include "gui/reports/programend.h"
#include "platform/win.h"
#include "support/child_process.h"
#include "support/reports_env.h"

using namespace reportsenv;

namespace {

class ProgramEnd : public ReportsWorld {
 protected:
  fs::path Work() const { return C() / "WKIVROD" / "ddd"; }
};

// ---- the closing screen -----------------------------------------------------------------------

TEST_F(ProgramEnd, ClosingScreenSizeFollowsTheWorkAreaOnce) {
  struct Step {
    int workW;
    bool wide;
    bool maximised;
    QSize size;
  } steps[] = {
      {1280, true, false, {808, 580}},
      {800, true, false, {808, 580}},  // worked out once per process: the first screen decides
  };
  // 808 x 580 is the window's own size: with a window manager's frame the client area is smaller.
  const QMargins frame(3, 22, 3, 3);
  for (const auto& s : steps) {
    app::SetWorkAreaOverride(QRect(0, 0, s.workW, 1000), frame);
    Tendebildfrm f(nullptr);
    EXPECT_EQ(wideScreen, s.wide);
    EXPECT_EQ(f.windowState().testFlag(Qt::WindowMaximized), s.maximised);
    EXPECT_EQ(f.size().grownBy(frame), s.size);
    EXPECT_EQ(f.pos(), QPoint((s.workW - s.size.width()) / 2, (1000 - s.size.height()) / 2));
  }

  for (int narrow : {800, 640}) {
    wideScreenOnce = true;
    app::SetWorkAreaOverride(QRect(0, 0, narrow, 600));
    Tendebildfrm f(nullptr);
    EXPECT_FALSE(wideScreen) << narrow;
    EXPECT_TRUE(f.windowState().testFlag(Qt::WindowMaximized)) << narrow;
  }
}

TEST_F(ProgramEnd, SeasonalItemsAndYears) {
  struct Case {
    uint16_t month, year;
    bool carp, christmas, newYear;
    const char* years;
  } cases[] = {
      {0, 0, false, false, false, ""},  // what this system shows: the start values
      {2, 0, true, false, false, ""},     {4, 0, true, false, false, ""},   {5, 0, false, false, false, ""},
      {8, 0, false, false, false, ""},    {9, 0, true, false, false, ""},   {11, 0, true, false, false, ""},
      {12, 0, false, true, false, ""},    {1, 0, false, false, true, ""},
      {0, 2024, false, false, false, "33 Jahre"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "month " << c.month << ", year " << c.year);
    currentMonth = c.month;
    currentYear = c.year;
    Tendebildfrm f(nullptr);
    EXPECT_EQ(f.ui.Label4->isVisibleTo(&f), c.carp);
    EXPECT_EQ(f.ui.Image4->isVisibleTo(&f), c.carp);
    EXPECT_EQ(f.ui.Label5->isVisibleTo(&f), c.christmas);
    EXPECT_EQ(f.ui.Label6->isVisibleTo(&f), c.newYear);
    EXPECT_EQ(f.ui.Label8->text(), c.years);
  }
}

TEST_F(ProgramEnd, ClosingScreenContentAndTimer) {
  Tendebildfrm f(nullptr);
  EXPECT_EQ(f.ui.Label7->text(), QString::fromUtf8("Gegründet ") + QString::number(endsettings::foundingYear) + ":");
  EXPECT_EQ(f.ui.Label9->text(), "MUVOKA-Software");
  EXPECT_EQ(f.ui.Label3->text(), QString::fromUtf8(endsettings::makerAddress));
  for (QLabel* picture : {f.ui.Image1, f.ui.Image2, f.ui.Image3, f.ui.Image4})
    EXPECT_FALSE(picture->pixmap().isNull()) << picture->objectName().toStdString();
  const QImage bubble = f.ui.Image3->pixmap().toImage();
  EXPECT_EQ(qAlpha(bubble.pixel(0, bubble.height() - 1)), 0) << "the bubble's surroundings are see-through";
  EXPECT_EQ(qAlpha(bubble.pixel(bubble.width() / 2, 20)), 255);
  EXPECT_EQ(f.ui.Image3->size(), QSize(128, 73));
  ASSERT_NE(f.Timer1, nullptr);
  EXPECT_EQ(f.Timer1->interval(), 2000);
  EXPECT_TRUE(f.Timer1->isActive());
  EXPECT_FALSE(f.windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

// It goes when its timer fires, and not before: keys do not close it. (How long that is on the
// clock, a whole run of the setup shows.)
TEST_F(ProgramEnd, ClosingScreenGoesByItsTimerAndIgnoresKeys) {
  Tendebildfrm f(nullptr);
  EXPECT_EQ(f.Timer1->timerType(), Qt::PreciseTimer) << "a coarse timer may fire a twentieth early";
  bool openAfterKeys = false;
  // The timer's events, seen before the timer passes them on to the screen.
  struct TimerWatch : QObject {
    Tendebildfrm* screen;
    int fired = 0;
    bool openWhenFired = false;
    explicit TimerWatch(Tendebildfrm* s) : screen(s) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Timer) {
        ++fired;
        openWhenFired = screen->isVisible();
      }
      return false;
    }
  } watch(&f);
  f.Timer1->installEventFilter(&watch);
  modal::OnNext([&](QWidget* w) {
    QTest::keyClick(w, Qt::Key_Escape);
    QTest::keyClick(w, Qt::Key_Return);
    openAfterKeys = w->isVisible();
  });
  app::ShowModal(f);
  EXPECT_EQ(modal::Seen(), 1);
  EXPECT_TRUE(openAfterKeys);
  EXPECT_EQ(watch.fired, 1);
  EXPECT_TRUE(watch.openWhenFired) << "something else closed it before its time";
  EXPECT_FALSE(f.isVisible());
}

// ---- erasing --------------------------------------------------------------------------------

TEST_F(ProgramEnd, ErasesReportFilesOfEveryLevelAndTheWorkFile) {
  for (int n : {1, 2, 57, 100}) support::WriteHost(ListFile(n), std::string(177, 'x'));
  support::WriteHost(C() / "WKIVROD" / "bbb101", "keep");  // no level of a list
  fs::create_directories(C() / "WKIVROD" / "bbb5");             // a folder is no list file
  support::WriteHost(Work(), "work");
  eraseReportFiles();
  eraseWorkFiles();
  EXPECT_EQ(rtl::IOResult(), 0);
  for (int n : {1, 2, 57, 100}) EXPECT_FALSE(fs::exists(ListFile(n))) << n;
  EXPECT_TRUE(fs::exists(C() / "WKIVROD" / "bbb101"));
  EXPECT_TRUE(fs::is_directory(C() / "WKIVROD" / "bbb5"));
  EXPECT_FALSE(fs::exists(Work()));

  eraseWorkFiles();  // its absence is no error
  EXPECT_EQ(rtl::IOResult(), 0);
}

// ---- endProgram in a child process ------------------------------------------------------------

// The lists are made in the child, as a run makes them: a file the test process held open itself
// would count as held by another process there.
TEST_F(ProgramEnd, EndsWithExitCodeZeroLeavingOnlyAFileInUse) {
  GTEST_FLAG_SET(death_test_style, "fast");
  support::WriteHost(ListFile(3), std::string(177, ' '));
  // Another process holding the list open through the file layer.
  rtl::File held;
  support::ChildHolder holder([&] {
    rtl::fileMode = rtl::OpenMode::ReadOnly;
    rtl::Assign(held, "C:\\WKIVROD\\bbb3");
    rtl::Reset(held, 177);
    return rtl::IOResult() == 0;
  });
  EXPECT_TRUE(holder.held()) << "the holder opened C:\\WKIVROD\\bbb3";
  support::WriteHost(Work(), "work");
  EXPECT_EXIT(
      {
        NumberedList(2);
        NumberedList(3);  // levels 1 and 2, the inner one still open
        modal::OnNext([](QWidget* w) {
          fprintf(stderr, "screen: %s | %s\n", w->windowTitle().toUtf8().constData(),
                  static_cast<Tendebildfrm*>(w)->ui.Label1->text().toUtf8().constData());
        });
        endProgram("KIVRO-Setup", false);
      },
      testing::ExitedWithCode(0), "screen: KIVRO-Setup \\| Auf Wiedersehen");
  EXPECT_FALSE(fs::exists(ListFile(1)));
  EXPECT_FALSE(fs::exists(ListFile(2)));
  EXPECT_FALSE(fs::exists(Work()));
  EXPECT_TRUE(fs::exists(ListFile(3))) << "a list file in use by another process stays";
}

TEST_F(ProgramEnd, AfterTheEndRequestNoScreenIsShownAndTheExitCodeIsZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        NumberedList(1);
        app::RequestEnd();
        modal::OnNext([](QWidget*) { fprintf(stderr, "screen shown\n"); });
        endProgram(ShortText<80>::bytes(std::string(100, 'K')), true);
      },
      testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("screen shown")));
  EXPECT_FALSE(fs::exists(ListFile(1)));
  EXPECT_FALSE(fs::exists(Work()));
}

}  // namespace
