/*
 * Passes the arguments and stdout to RunExport and returns its result.
 */
#include "export_run.h"

int main(int argc, char** argv) { return RunExport(argc, argv, stdout); }
