/*
 * Turns a failed write to a stream into an error line and a -1 exit status.
 */
#include "run_output.h"

#include <cerrno>
#include <cstring>

bool OutputWentOut(std::FILE* pOut, const char* strProgram) {
  errno = 0;
  const bool bFlushed = std::fflush(pOut) == 0;
  const int iErrno = errno;
  // An earlier failed write leaves the error flag set even when this flush succeeds.
  if (bFlushed && !std::ferror(pOut)) return true;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", strProgram,
               iErrno != 0 ? std::strerror(iErrno) : "a write failed");
  return false;
}

int FinishOutput(std::FILE* pOut, const char* strProgram, int iStatus) {
  return OutputWentOut(pOut, strProgram) ? iStatus : -1;
}
