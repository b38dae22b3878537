// kivro-setup: the guard, then the setup window as main window and the message loop. A run that
// was started with OK ends inside the setup window's handler; this returns only after Cancel.
#include <QApplication>
#include <cstdio>

#include "installer/setupfrm.h"
#include "platform/app.h"
#include "platform/drives.h"
#include "platform/win.h"

int main(int, char** argv) {
  // The setup reads no command line: the application object sees only the program's name.
  int argc = 1;
  char* args[] = {argv[0], nullptr};
  // Without a display this ends at once, with one line saying so and exit code 1, having made
  // nothing on the disk.
  app::BeginStart(argv[0]);
  QApplication application(argc, args);

  // A drive table or a lock folder that others could change is no place for the data set or the
  // guard: one line says which, before anything is shown (the notes Qt made while starting are
  // held back until then, so the refusal is the only line).
  for (const std::string& problem : {rtl::DriveTableProblem(), win::MutexFolderProblem()}) {
    if (problem.empty()) continue;
    std::fprintf(stderr, "kivro-setup: %s\n", problem.c_str());
    return 1;
  }
  app::EndStart();

  StartSetup();
  application.exec();
  EndSetup();
  return 0;
}
