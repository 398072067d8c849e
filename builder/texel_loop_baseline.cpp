/*
 * Compiles the shared texel loop body as the baseline build.
 */
#include "texel_loop.h"

// The body names its entry function by this, so define it first.
#define TEXEL_LOOP_ENTRY RunTexelLoopBaseline
#include "texel_loop_body.h"
