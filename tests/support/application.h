// The one application object of a test or bench process, made on first use.
#pragma once

class QApplication;

namespace support {

// Made on the first call with the program name given there (what the platform's default title
// shows), under the offscreen platform unless $QT_QPA_PLATFORM names another.
QApplication& App(const char* programName = "kivro-setup");

}  // namespace support
