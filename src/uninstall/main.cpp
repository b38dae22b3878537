// kivro-uninstall: the setup's guard, then the uninstaller's window as main window and the message
// loop. A run started with Entfernen ends inside the window's handler; this returns only after
// Abbrechen, after no installation was found, or when the medium could not be read.
#include <QApplication>

#include "installer/setupfrm.h"
#include "platform/app.h"
#include "uninstall/deinst.h"

int main(int, char** argv) {
  // Like the setup it reads no command line: the application object sees only the program's name.
  int argc = 1;
  char* args[] = {argv[0], nullptr};
  QApplication application(argc, args);

  // The setup's own names: nothing is removed while the product or a setup runs, and no setup
  // starts while this runs.
  RunInstanceGuard();

  app::SetTitle(QString::fromUtf8(uninstallTitle));
  if (StartUninstall()) application.exec();

  delete deinstfrm;
  deinstfrm = nullptr;
  FinishSetupUnit();
  return 0;
}
