/*
 * Passes the command line and stdout to RunCheck and exits with its result.
 */
#include "check.h"

int main(int argc, char** argv) { return RunCheck(argc, argv, stdout); }
