// A run's own output stream, checked: a tool whose standard output fails (a full disk, a closed
// pipe's reader gone) must not end as if its progress lines had been kept.
#pragma once

#include <cstdio>

// Whether everything written to pOut so far went out: flushes it and looks at its error flag.
// If not, says so in one line on standard error, naming strProgram and the reason, and returns
// false.
bool OutputWentOut(std::FILE* pOut, const char* strProgram);

// The exit status of a run that ended with iStatus: -1 when pOut failed at any point (said as
// OutputWentOut says it), else iStatus.
int FinishOutput(std::FILE* pOut, const char* strProgram, int iStatus);
