// The small routines: number texts, blanks, the first-character check, the busy cursor and the
// wait across the wrap of the tick counter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <climits>

#include "platform/app.h"
#include "platform/win.h"
#include "shared/catalog.h"
#include "shared/dialogs.h"
#include "shared/masterrecord.h"
#include "shared/routines.h"
#include "support/catalog_fixture.h"
#include "support/modal_driver.h"
#include "support/process_state.h"

namespace {

TEST(Routines, NumberText) {
  struct Case {
    int32_t value;
    uint8_t width;
    const char* text;
  } cases[] = {
      {0, 0, "0"},
      {-5, 0, "-5"},
      {7, 3, "  7"},
      {12345, 3, "12345"},
      {42, 4, "  42"},
      {123456, 4, "123456"},
      {INT32_MIN, 0, "-2147483648"},
      {INT32_MAX, 0, "2147483647"},
      {-5, 3, " -5"},
      {9101, 4, "9101"},
      {12345, 4, "12345"},
      {5, 25, "                    "},  // a width above 20 keeps the first 20: blanks
      {INT32_MIN, 20, "         -2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
    EXPECT_EQ(NumberText(c.value, c.width).str(), c.text);
  }
}

TEST(Routines, Blanks) {
  struct Case {
    uint8_t count;
    std::size_t length;
  } cases[] = {{0, 0}, {1, 1}, {161, 161}, {162, 162}, {163, 162}, {164, 162}, {200, 162}, {255, 162}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.count));
    ShortText<164> b = Blanks(c.count);
    EXPECT_EQ(b.str(), std::string(c.length, ' '));
  }
}

TEST(Routines, CharRange) {
  CharSet capitals = CharRange('A', 'Z');
  EXPECT_EQ(capitals.count(), 26u);
  EXPECT_TRUE(capitals.test('A'));
  EXPECT_TRUE(capitals.test('Z'));
  EXPECT_FALSE(capitals.test('a'));
  EXPECT_EQ(CharRange(0, 255).count(), 256u);
}

class Waits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support::App(); }
  void TearDown() override { support::ResetProcessState(); }
};

TEST_F(Waits, ZeroOrLessHandlesPendingMessagesOnceAndReturns) {
  for (int32_t ms : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(ms);
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    WaitMs(ms);
    EXPECT_TRUE(handled);
  }
}

TEST_F(Waits, WaitAcrossTheWrapOfTheTickCounter) {
  win::SetTickOffset(0);
  const uint32_t now = win::GetTickCount();
  win::SetTickOffset(uint32_t(0xFFFFFFFFu - 40u - now));  // the counter wraps about 40 ms into the wait
  const uint32_t start = win::GetTickCount();
  ASSERT_GT(start, 0xFFFFFF00u);
  bool timerRan = false;
  QTimer::singleShot(20, [&] { timerRan = true; });
  const auto t0 = std::chrono::steady_clock::now();
  WaitMs(100);
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_GE(waited.count(), 99000) << "100 ticks of a millisecond counter";
  EXPECT_LT(win::GetTickCount(), 1000u) << "the counter did wrap during the wait";
  EXPECT_TRUE(timerRan) << "the wait keeps handling messages";
}

TEST_F(Waits, BusyCursorPairDoesNotNest) {
  BeginBusy();
  EXPECT_EQ(app::ScreenCursor(), app::crHourGlass);
  BeginBusy();
  EndBusy();
  EXPECT_EQ(app::ScreenCursor(), app::crArrow);
  EndBusy();
  EXPECT_EQ(app::ScreenCursor(), app::crArrow);
}

class FirstChar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support::App(); }
  void SetUp() override {
    support::ResetProcessState();
    world.write(catfix::BaseRecords());
    world.load();
    reportTextFaults = true;
  }
  void TearDown() override {
    EXPECT_EQ(modal::Pending(), 0);
    support::ResetProcessState();
  }
  catfix::CatalogWorld world;
};

TEST_F(FirstChar, OnlyTheFirstCharacterDecides) {
  struct Case {
    const char* text;
    uint16_t error;
    bool allowed;
    bool box;
  } cases[] = {
      {"c", 9406, false, true}, {"C", 9406, true, false},   {"Cx", 9406, true, false}, {"cX", 9406, false, true},
      {"", 9406, false, true},  {"c", 0, false, false},     {"", 0, false, false},     {"Ä", 9406, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' error " + std::to_string(c.error));
    modal::Reset();
    if (c.box) modal::PressButton("button_ok");
    EXPECT_EQ(FirstCharAllowed(c.text, CharRange('A', 'Z'), 0, c.error), c.allowed);
    EXPECT_EQ(modal::Seen(), c.box ? 1 : 0);
    if (c.box) {
      EXPECT_EQ(modal::SeenTitles()[0], "Fehler  (9406)");
      EXPECT_EQ(modal::SeenTexts()[0], "Laufwerk ungültig");
    }
  }
}

}  // namespace
