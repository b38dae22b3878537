/*
 * Starts the program's environment and stops it on I/O or program errors. StartEnvironment checks
 * four things in order: the \WKIVROD folder, the text catalog, the start values and the free disk
 * space. Only when all of them pass does it set runOk, and each failure shows a message and
 * returns with runOk false. FatalIoStop and ReportProgramError show a box, record stop fields and
 * run fatalExitProc; only FatalIoStop then halts.
 */
#include "gui/shared/environment.h"

#include "gui/platform/app.h"
#include "gui/shared/catalogtexts.h"
#include "gui/shared/dialogs.h"
#include "gui/shared/routines.h"
#include "gui/shared/viewerstate.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/win.h"
#include "records/shared/masterrecord.h"

void NoOp() {}

int32_t ioCode = 0;
bool runOk = false;
ShortText<2> programDrive;
Procedure fatalExitProc = NoOp;
bool restoreBySetup = false;

namespace {
constexpr int64_t requiredFreeBytes = 35000000;
}

void GiveStartValues() {
  errorInsert.clear();
  questionInsert.clear();
  helpInsert.clear();
  infoInsert.clear();
  helpTopic = 0;
  keepTilde = false;
  dbHook = NoOp;
  mailHook = NoOp;
  lineHook = NoOp;
  dbForCorrespondence = true;
  lineHookOn = false;
  lineChosen = false;
  reportListCount = 0;
  extraButtonOn = false;
  extraButtonCaption.clear();
  currentMonth = 0;
  reportTextFaults = true;
}

void StartEnvironment(Procedure exitProc) {
  // A null exit procedure becomes NoOp, so the calls in FatalIoStop and ReportProgramError never
  // go through a null pointer.
  fatalExitProc = exitProc ? exitProc : NoOp;
  rtl::AddExitProc(fatalExitProc);
  runOk = false;
  programDrive = ShortText<2>::bytes(rtl::GetDir());

  rtl::SearchRec rec;
  ioCode = rtl::FindFirst((programDrive + "\\WKIVROD").view(), rtl::faDirectory, rec);
  rtl::FindClose(rec);
  if (ioCode != 0) {
    app::ShowMessage(QString::fromUtf8("Ordner \\WKIVROD gelöscht oder in einen Unterordner verschoben."));
    return;
  }

  // The catalog must load before GiveStartValues, which turns reportTextFaults on, and before any
  // text box can show.
  LoadTextCatalog("\\WKIVROD\\TDB");
  if (!catalogReady) {
    app::ShowMessage(QString::fromUtf8("DATEIEN fehlen; führen Sie bitte den SETUP-Lauf nochmals durch."));
    return;
  }

  GiveStartValues();

  const int64_t free = rtl::DiskFree(0);
  if (free < requiredFreeBytes) {  // a failed query (-1) counts as too little
    // The insertion 35 is the limit of requiredFreeBytes counted in millions of bytes.
    infoInsert = NumberText(35, 0);
    ShowInfoText(9601, 0, false);
    return;
  }
  runOk = true;
  restoreBySetup = false;
  closeKey = 0;
}

// Any nonzero I/O result ends the run through FatalIoStop.
void CheckIo(int32_t site) {
  ioCode = rtl::IOResult();
  if (ioCode != 0) FatalIoStop(site, ioCode);
}

void FatalIoStop(int32_t site, int32_t code) {
  // With site 12 and code 5, the padded numbers read "  12:  5" after the error text.
  ShortText<255> message = ErrorText(9603) + " " + NumberText(site, 4) + ":" + NumberText(code, 3);
  ShowPlainBox(LabelText(9929), message, 0);
  SetStopFields(2, uint16_t(code & 0xFFFF), site);
  fatalExitProc();
  // Halt comes only after the exit procedure has run, so that procedure sees the stop fields
  // already set.
  rtl::Halt();
}

void ReportProgramError(int32_t number) {
  ShortText<255> message = ErrorText(9602) + " " + NumberText(number, 0);
  ShowPlainBox("", message, 0);
  SetStopFields(4, 0, number);
  // Unlike FatalIoStop, this returns to its caller once the exit procedure has run.
  fatalExitProc();
}

// Every shared variable of this file at the value of its definition, for the next test of a test
// program (the program itself starts from those values).
void ResetEnvironmentState() {
  ioCode = 0;
  runOk = false;
  programDrive.clear();
  fatalExitProc = NoOp;
  restoreBySetup = false;
}
