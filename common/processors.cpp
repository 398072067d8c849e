/*
 * Counts processors from the affinity mask, else from the hardware.
 */
#include "processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

int UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // hardware_concurrency may return 0, meaning unknown.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
