/*
 * Passes the command line to RunSampleCapture, with progress going to standard output.
 */
#include <cstdio>

#include "capture.h"

int main(int argc, char** argv) { return RunSampleCapture(argc, argv, stdout); }
