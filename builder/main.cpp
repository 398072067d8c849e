/*
 * Hands the arguments and stdout to RunBuilder, whose result becomes the exit status.
 */
#include <cstdio>

#include "run_loop.h"

int main(int argc, char** argv) { return RunBuilder(argc, argv, stdout); }
