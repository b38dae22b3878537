/*
 * Reuses the running QApplication or makes one, under the offscreen platform unless
 * QT_QPA_PLATFORM is already set.
 */
#include "support/application.h"

#include <QApplication>
#include <cstdlib>
#include <cstring>

namespace support {

QApplication& App(const char* programName) {
  if (auto* running = qobject_cast<QApplication*>(QCoreApplication::instance())) return *running;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Static, because Qt keeps argc and argv for the application's whole life.
  static int argc = 1;
  static char name[64];
  std::strncpy(name, programName, sizeof name - 1);
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

}  // namespace support
