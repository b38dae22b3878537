// Acoustic signals of the boxes: the operating system's beep, or the PC speaker through the
// emulated timer and control ports.
#pragma once
#include <cstdint>

void SoundSignal(bool single);
void SignalTone(uint32_t frequency, uint32_t durationMs, bool force);
void Tone(uint32_t frequency, uint32_t durationMs);
void SpeakerOn(uint16_t frequency);
void SpeakerOff();
void PortWrite(uint16_t port, uint32_t value);
uint8_t PortRead(uint16_t port);

// Emulated speaker ports, for tests: every port write as it happens, and the speaker's state.
#include <functional>
using PortObserver = std::function<void(uint16_t port, uint8_t value)>;
void SetPortObserver(PortObserver observer);
// The ports as at the start: no observer, channel 2 and the control port cleared.
void ResetSpeakerPorts();
bool SpeakerSounding();
uint32_t SpeakerFrequency();
