// The small routines: number texts, blanks, the first-character check, the busy cursor and the
// wait across the wrap of the tick counter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <climits>

#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/routines.h"
#include "platform/win.h"
#include "records/shared/masterrecord.h"
#include "support/catalog_fixture.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/ticks.h"

namespace {

// Each value is right-aligned in blanks up to the width, and a longer number is never cut: {7, 3}
// gives two blanks then "7", {-5, 3} counts the sign so only one blank goes before it, and
// {INT32_MIN, 20} puts nine blanks before its eleven characters.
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

// The count is capped at 162: counts up to 162 give exactly that many blanks, while 163, 200 and
// 255 all give 162, which still fits the ShortText<164>.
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

// Both ends of the range belong to it, so 'A' to 'Z' holds 26 characters and 0 to 255 holds every
// byte value.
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
  // The application is made once before the suite, and TearDown resets the process state after
  // each test so that one wait's state does not reach the next test.
  static void SetUpTestSuite() { support::App(); }
  void TearDown() override { support::ResetProcessState(); }
};

TEST_F(Waits, ZeroOrLessHandlesPendingMessagesOnceAndReturns) {
  for (int32_t ms : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(ms);
    bool handled = false;
    // The zero-delay timer is only queued here, so the check passes only if WaitMs still handles
    // pending messages once when the time is zero or negative, even INT32_MIN.
    QTimer::singleShot(0, [&] { handled = true; });
    WaitMs(ms);
    EXPECT_TRUE(handled);
  }
}

// A wait of 200 s that starts 100 s before the counter wraps: the counter is moved on through the
// seam, 5 s at each millisecond's timer, so the wait ends once its ticks have passed across the
// wrap, and it handles messages meanwhile.
TEST_F(Waits, WaitAcrossTheWrapOfTheTickCounter) {
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  // The offset puts the counter 100 000 ms below the wrap, and the wait of 200 000 then crosses
  // the wrap at its halfway point.
  support::FastTicks ticks(5000, 0u - win::GetTickCount() - 100'000u);
  const uint32_t start = win::GetTickCount();
  WaitMs(200'000);
  const uint32_t end = win::GetTickCount();
  EXPECT_LT(end, start) << "the counter did wrap during the wait";
  // Unsigned subtraction measures across the wrap: with start at 2^32 − 100 000 and end at 100 000
  // or more, end − start comes to at least 200 000.
  EXPECT_GE(end - start, 200'000u) << "the wait's ticks of a millisecond counter";
  EXPECT_TRUE(timerRan) << "the wait keeps handling messages";
}

TEST_F(Waits, BusyCursorPairDoesNotNest) {
  // The calls do not count: the second BeginBusy changes nothing, one EndBusy restores the arrow,
  // and an extra EndBusy leaves it as it is.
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
    // Every button queued by PressButton must have been used by a box, so a box that was expected
    // but never shown fails here.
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
    // The OK press is queued before the call because the box is modal and the call returns only
    // after the box is answered.
    if (c.box) modal::PressButton("button_ok");
    // An error number of 0 returns false without any box, and an empty text or a first byte
    // outside 'A' to 'Z' (as with "Ä") is refused.
    EXPECT_EQ(FirstCharAllowed(c.text, CharRange('A', 'Z'), 0, c.error), c.allowed);
    EXPECT_EQ(modal::Seen(), c.box ? 1 : 0);
    if (c.box) {
      EXPECT_EQ(modal::SeenTitles()[0], "Fehler  (9406)");
      EXPECT_EQ(modal::SeenTexts()[0], "Laufwerk ungültig");
    }
  }
}

}  // namespace
