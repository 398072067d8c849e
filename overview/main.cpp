/*
 * Passes the arguments and stdout to RunOverview and returns its result.
 */
#include "page.h"

int main(int argc, char** argv) { return RunOverview(argc, argv, stdout); }
