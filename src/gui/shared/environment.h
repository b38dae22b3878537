// Environment start-up and the I/O error stop.
#pragma once
#include <cstdint>

#include "platform/shorttext.h"

using Procedure = void (*)();
void NoOp();

extern int32_t ioCode;
extern bool runOk;
extern ShortText<2> programDrive;
extern Procedure fatalExitProc;
extern bool restoreBySetup;

void StartEnvironment(Procedure exitProc);
// The shared variables' start values of the start-up (insertion texts, help topic, the viewer's
// settings, the report list count; reportTextFaults on); StartEnvironment gives them once the
// catalog is loaded, and so does the uninstaller's start-up, which loads its catalog itself.
void GiveStartValues();
void CheckIo(int32_t site);
[[noreturn]] void FatalIoStop(int32_t site, int32_t code);
void ReportProgramError(int32_t number);

// The shared variables of this file at their start values (tests).
void ResetEnvironmentState();
