// Built with -mavx2 on x86-64 (see CMakeLists.txt); elsewhere only reports that it is not.
#include "texel_loop.h"

#if defined(__AVX2__)
#define TEXEL_LOOP_ENTRY RunTexelLoopAvx2
#include "texel_loop_body.h"

bool TexelLoopAvx2Built() { return true; }
#else
TexelCounts RunTexelLoopAvx2(const TexelJob& job) { return RunTexelLoopBaseline(job); }

bool TexelLoopAvx2Built() { return false; }
#endif
