// How the application configures its debugger copy: where lines go, which exceptions matter.
#pragma once

#include <Diagnostics/ParentProcessDebug.h>

void ConfigureDebugger(ParentProcessDebug& Settings);
bool IsExceptionOfInterest(const ParentProcessDebug::ExceptionData& Data);
