// How many processors this process may use, for the tools that spread work over threads.
#pragma once

// The processors this process may run on (its affinity, as taskset or a batch system sets it),
// at least 1.
int UsableProcessors();
