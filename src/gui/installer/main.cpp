// kivro-setup: the guard, then the setup window as main window and the message loop. A run that
// was started with OK ends inside the setup window's handler; this returns only after Cancel.
#include <QApplication>

#include "gui/installer/setupfrm.h"
#include "gui/platform/app.h"

int main(int, char** argv) {
  // The setup reads no command line: the application object sees only the program's name.
  int argc = 1;
  char* args[] = {argv[0], nullptr};
  // Without a display this ends at once, with one line saying so and exit code 1, having made
  // nothing on the disk.
  app::BeginStart(argv[0]);
  QApplication application(argc, args);

  // The places are checked before anything is shown (the notes Qt made while starting are held
  // back until then, so a refusal is the only line).
  if (PlacesRefused("kivro-setup")) return 1;
  app::EndStart();

  StartSetup();
  application.exec();
  EndSetup();
  return 0;
}
