// What Warpsmith's standard output says of each pair beyond its files: how many texels fell
// outside the image and how many are saturated in both exposures.
#pragma once

#include <string>
#include <vector>

// One pair that Warpsmith finished (its last output was reported saved).
struct LoggedPair {
  int iCamera = 0;
  int iLight = 0;
  std::string strImage;   // the "File" line: the photograph read
  std::string strSaved;   // the first output reported saved
  long long lTexels = 0;  // N x N, when a count line said it; else 0
  long long lOutside = 0;
  long long lSaturated = 0;
};

// The pairs of one run's lines, in order. A pair without a saved line (the one an error stopped)
// is left out; so are lines of anything else. Never fails: a log is free text.
std::vector<LoggedPair> ParseWarpsmithLog(const std::string& strText);

// Reads strPath: a file of Warpsmith's standard output (a serial run, or warpsmith-parallel's),
// or the folder that warpsmith-parallel keeps beside its job log (FILE.shards), whose shard
// outputs "<job>.out" are read in job order. Appends the pairs to *pPairs. 0, or -1 with the
// reason in *pstrError.
int ReadWarpsmithLog(const std::string& strPath, std::vector<LoggedPair>* pPairs,
                     std::string* pstrError);
