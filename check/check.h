// warpsmith-check: the whole capture checked against a Warpsmith command line before the run,
// without writing anything.
#pragma once

#include <cstdio>

// Checks the capture that Warpsmith would walk with the same arguments, printing each problem as
// one line ("warpsmith-check: error: ..." or "warpsmith-check: warning: ...") and then one summary
// line to pOut. Returns 0 with no error, 1 with errors, 2 for a wrong command line (after the
// usage text).
int RunCheck(int argc, char** argv, std::FILE* pOut);

extern const char kCheckUsage[];
