// Instantiates the shared projection loop as ProjectPointsBaseline; the macro must precede the
// include.
#define PROJECTION_ENTRY ProjectPointsBaseline
#include "projection_body.h"
