/*
 * Passes the arguments and stdout to RunReport, whose result becomes the exit status.
 */
#include "report_run.h"

int main(int argc, char** argv) { return RunReport(argc, argv, stdout); }
