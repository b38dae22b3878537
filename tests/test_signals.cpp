// The acoustic signals: the tone sequences through the beep service and through the emulated
// speaker ports, the soundOn switch, and that a signal blocks for its length.
#include <gtest/gtest.h>

#include <QApplication>
#include <utility>
#include <vector>

#include "gui/shared/dialogs.h"
#include "gui/shared/signals.h"
#include "platform/win.h"
#include "records/shared/catalog.h"
#include "records/shared/masterrecord.h"
#include "support/catalog_fixture.h"
#include "support/modal_driver.h"
#include "support/process_state.h"
#include "support/ticks.h"

namespace {

using Tones = std::vector<std::pair<uint32_t, uint32_t>>;
using Ports = std::vector<std::pair<uint16_t, uint8_t>>;

class Signals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { support::App(); }
  void SetUp() override {
    support::ResetProcessState();
    masterRecord[masterfield::soundOn] = 1;
    win::SetToneSink([this](uint32_t f, uint32_t ms) { tones.push_back({f, ms}); });
    SetPortObserver([this](uint16_t port, uint8_t v) {
      ports.push_back({port, v});
      if (heard.empty() || heard.back() != win::SpeakerSoundFrequency()) heard.push_back(win::SpeakerSoundFrequency());
    });
  }
  void TearDown() override { support::ResetProcessState(); }
  Tones tones;
  Ports ports;
  std::vector<uint32_t> heard;
};

TEST_F(Signals, BeepServiceSequences) {
  win::SetPlatformId(2);
  SoundSignal(true);
  EXPECT_EQ(tones, (Tones{{300, 100}}));
  tones.clear();
  SoundSignal(false);
  EXPECT_EQ(tones, (Tones{{100, 300}, {200, 300}, {300, 300}, {400, 300}, {500, 300}}));
  EXPECT_TRUE(ports.empty()) << "the beep service leaves the speaker ports alone";
}

TEST_F(Signals, SoundOnZeroSilencesBothPaths) {
  masterRecord[masterfield::soundOn] = 0;
  for (uint32_t id : {2u, 1u}) {
    SCOPED_TRACE(id);
    win::SetPlatformId(id);
    SoundSignal(false);
    EXPECT_TRUE(tones.empty());
  }
  // Only the switch-off of the speaker path touches a port: no tone was started on either path,
  // so none was waited for.
  EXPECT_EQ(ports, (Ports{{0x61, 0x00}}));
  // force sounds in spite of the switch
  win::SetPlatformId(2);
  SignalTone(440, 10, true);
  EXPECT_EQ(tones, (Tones{{440, 10}}));
}

TEST_F(Signals, SpeakerPathProgramsTheTimerOncePerSignal) {
  win::SetPlatformId(1);
  // Each tone sounds until the counter has moved on by its length: the tick at which each tone's
  // divisor was loaded in full, and the tick of the switch-off.
  std::vector<uint32_t> toneTicks;
  int divisorBytes = 0;
  SetPortObserver([&](uint16_t port, uint8_t v) {
    ports.push_back({port, v});
    if (heard.empty() || heard.back() != win::SpeakerSoundFrequency()) heard.push_back(win::SpeakerSoundFrequency());
    if ((port == 0x42 && ++divisorBytes % 2 == 0) || (port == 0x61 && v == 0)) toneTicks.push_back(win::GetTickCount());
  });
  {
    support::FastTicks ticks(50);
    SoundSignal(false);
  }
  ASSERT_EQ(toneTicks.size(), 6u);
  for (std::size_t i = 1; i < toneTicks.size(); ++i)
    EXPECT_GE(toneTicks[i] - toneTicks[i - 1], 300u) << "tone " << i << " held 300 ticks (the signal blocks for its length)";
  EXPECT_TRUE(tones.empty()) << "the speaker path does not use the beep service";
  Ports expected{{0x61, 0x03}, {0x43, 0xB6}};
  for (uint16_t divisor : {11931, 5965, 3977, 2982, 2386}) {
    expected.push_back({0x42, uint8_t(divisor & 0xFF)});
    expected.push_back({0x42, uint8_t(divisor >> 8)});
  }
  expected.push_back({0x61, 0x00});
  EXPECT_EQ(ports, expected);
  EXPECT_FALSE(SpeakerSounding());
  // What the speaker's output played, change by change: the five tones, then silence. (It may
  // first replay the divisor an earlier signal left loaded, as the hardware would.)
  ASSERT_GE(heard.size(), 6u);
  EXPECT_EQ(std::vector<uint32_t>(heard.end() - 6, heard.end()), (std::vector<uint32_t>{100, 200, 300, 400, 500, 0}));

  // The next signal programs the timer again.
  ports.clear();
  SoundSignal(true);
  EXPECT_EQ(ports, (Ports{{0x61, 0x03}, {0x43, 0xB6}, {0x42, 3977 & 0xFF}, {0x42, 3977 >> 8}, {0x61, 0x00}}));
}

TEST_F(Signals, SpeakerPortsBehaveAsTheHardware) {
  win::SetPlatformId(1);
  SpeakerOn(1000);
  EXPECT_TRUE(SpeakerSounding());
  EXPECT_EQ(SpeakerFrequency(), 1193181u / (1193181u / 1000u));
  // A frequency of 18 Hz or less leaves the speaker as it was, but its time still passes.
  ports.clear();
  {
    support::FastTicks ticks(50);
    const uint32_t before = win::GetTickCount();
    Tone(18, 60);
    EXPECT_GE(win::GetTickCount() - before, 60u);
  }
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(SpeakerFrequency(), 1193181u / (1193181u / 1000u));
  SpeakerOff();
  EXPECT_FALSE(SpeakerSounding());
  // Bits other than the speaker's survive the switch-off.
  PortWrite(0x61, 0xF3);
  SpeakerOff();
  EXPECT_EQ(PortRead(0x61), 0xF0);
  EXPECT_EQ(PortRead(0x40), 0xFF);
  PortWrite(0x61, 0);
}

// The one real tone of the signals: on the sound device or, without one, as a wait of its length.
// The ticks it took on the counter: a lower bound, which a busy machine only lengthens (a sound
// device keeps a clock of its own, which may end the tone a fraction of a tick sooner).
TEST_F(Signals, BeepBlocksForItsLengthWithoutASink) {
  win::SetToneSink(nullptr);
  win::SetPlatformId(2);
  const uint32_t before = win::GetTickCount();
  SoundSignal(true);
  EXPECT_GE(win::GetTickCount() - before, 99u);
}

TEST_F(Signals, BoxesAnnounceThemselves) {
  catfix::CatalogWorld world;
  world.write(catfix::BaseRecords());
  world.load();
  win::SetPlatformId(2);
  struct Case {
    const char* name;
    std::function<void()> show;
    Tones expected;
  } cases[] = {
      {"plain box", [] { ShowPlainBox("x", "y", 0); }, {{300, 100}}},
      {"error box", [] { ShowErrorText(9406, 0); }, {{100, 300}, {200, 300}, {300, 300}, {400, 300}, {500, 300}}},
      {"information box", [] { ShowInfoText(32, 0, false); }, {{100, 300}, {200, 300}, {300, 300}, {400, 300}, {500, 300}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tones.clear();
    modal::Reset();
    modal::OnNext([this, &c](QWidget* w) {
      EXPECT_EQ(tones, c.expected) << "the signal has sounded before the box shows";
      modal::Click(w, "button_ok");
    });
    c.show();
    EXPECT_EQ(modal::Pending(), 0);
  }
  tones.clear();
  modal::PressButton("button_ja");
  AskQuestion(9910, 0, true, false);
  EXPECT_EQ(tones.size(), 5u);
  modal::Reset();
}

}  // namespace
