// kivro-uninstall: the setup's guard, then the uninstaller's window as main window and the message
// loop. A run started with Entfernen ends inside the window's handler; this returns only after
// Abbrechen, after no installation was found, or when the medium could not be read.
#include <QApplication>

#include "gui/installer/setupfrm.h"
#include "gui/platform/app.h"
#include "uninstall/deinst.h"

int main(int, char** argv) {
  // Like the setup it reads no command line: the application object sees only the program's name.
  int argc = 1;
  char* args[] = {argv[0], nullptr};
  // Without a display this ends at once, with one line saying so and exit code 1.
  app::BeginStart(argv[0]);
  QApplication application(argc, args);

  // The setup's start: the places are checked before anything is shown.
  if (PlacesRefused("kivro-uninstall")) return 1;
  app::EndStart();

  if (StartUninstall()) application.exec();

  delete deinstfrm;
  deinstfrm = nullptr;
  FinishSetupUnit();
  return 0;
}
