// btf-export: a capture's float textures as files other tools read, OpenEXR images with their
// light, view and time step, or one HDF5 cube ordered texel by texel.
#pragma once

#include <cstdio>

// The whole run:
//   btf-export exr  <sampleID> | --textures DIR  OUTDIR   [--half] [--points DIR] [--threads N]
//   btf-export cube <sampleID> | --textures DIR  FILE.h5  [--memory BYTES] [--points DIR]
//                                                          [--threads N]
// Options may stand anywhere after the format. Prints the outcome, or the one line of what
// failed, to pOut; on a terminal also a progress line. Returns 0, or -1 (a shell sees 255);
// then no partial file is left under a final name.
int RunExport(int argc, char** argv, std::FILE* pOut);
