#include "gui/shared/signals.h"

#include "gui/shared/routines.h"
#include "platform/win.h"
#include "records/shared/masterrecord.h"

namespace {

constexpr uint16_t pitControl = 0x43;
constexpr uint16_t pitChannel2 = 0x42;
constexpr uint16_t systemControl = 0x61;
constexpr uint32_t pitClock = 1193181;
constexpr uint8_t channel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3, binary

// The PC speaker as the ports show it: timer channel 2 of the 8254 and the system control port.
// Bit 0 of port 0x61 gates the channel, bit 1 connects its output to the speaker.
struct SpeakerPorts {
  uint8_t control61 = 0;
  uint8_t mode = 0;          // last control word for channel 2
  bool highBytePending = false;
  uint8_t lowByte = 0;
  uint16_t divisor = 0;
};
SpeakerPorts speaker;
PortObserver portObserver;

}  // namespace

void SetPortObserver(PortObserver observer) { portObserver = std::move(observer); }
void ResetSpeakerPorts() {
  speaker = SpeakerPorts{};
  portObserver = nullptr;
}

bool SpeakerSounding() { return (speaker.control61 & 0x03) == 0x03 && speaker.divisor != 0; }
uint32_t SpeakerFrequency() { return speaker.divisor ? pitClock / speaker.divisor : 0; }

void PortWrite(uint16_t port, uint32_t value) {
  uint8_t v = uint8_t(value & 0xFF);
  switch (port) {
    case pitControl:
      if ((v >> 6) == 2) {  // a control word for channel 2 restarts its byte sequence
        speaker.mode = v;
        speaker.highBytePending = false;
      }
      break;
    case pitChannel2:
      if ((speaker.mode & 0x30) == 0x30) {
        if (!speaker.highBytePending) {
          speaker.lowByte = v;
          speaker.highBytePending = true;
        } else {
          speaker.divisor = uint16_t(speaker.lowByte | (v << 8));
          speaker.highBytePending = false;
        }
      } else if ((speaker.mode & 0x30) == 0x10) {
        speaker.divisor = v;
      } else if ((speaker.mode & 0x30) == 0x20) {
        speaker.divisor = uint16_t(v << 8);
      }
      break;
    case systemControl:
      speaker.control61 = v;
      break;
    default:
      break;
  }
  // The speaker sounds while the channel is gated through to it with a divisor loaded.
  uint32_t sound = SpeakerSounding() ? SpeakerFrequency() : 0;
  if (sound != win::SpeakerSoundFrequency()) win::SpeakerSound(sound);
  if (portObserver) portObserver(port, v);
}

uint8_t PortRead(uint16_t port) {
  if (port == systemControl) return speaker.control61;
  return 0xFF;  // nothing else answers
}

void SpeakerOn(uint16_t frequency) {
  if (frequency <= 18) return;  // its divisor would not fit in 16 bits
  uint32_t divisor = pitClock / frequency;
  uint8_t v = PortRead(systemControl);
  if ((v & 0x03) == 0) {
    PortWrite(systemControl, v | 0x03);
    PortWrite(pitControl, channel2SquareWave);
  }
  PortWrite(pitChannel2, divisor & 0xFF);
  PortWrite(pitChannel2, (divisor >> 8) & 0xFF);
}

void SpeakerOff() {
  if (win::PlatformId() == 2) return;
  uint8_t v = PortRead(systemControl);
  PortWrite(systemControl, v & ~0x03u);
}

void Tone(uint32_t frequency, uint32_t durationMs) {
  if (win::PlatformId() == 2) {
    win::Beep(frequency, durationMs);
    return;
  }
  SpeakerOn(uint16_t(frequency > 0xFFFF ? 0xFFFF : frequency));
  WaitMs(int32_t(durationMs > 0x7FFFFFFF ? 0x7FFFFFFF : durationMs));
}

void SignalTone(uint32_t frequency, uint32_t durationMs, bool force) {
  if (force || SoundOn() != 0) Tone(frequency, durationMs);
}

void SoundSignal(bool single) {
  if (single) {
    SignalTone(300, 100, false);
  } else {
    for (uint32_t i = 1; i <= 5; ++i) SignalTone(100 * i, 300, false);
  }
  SpeakerOff();
}
