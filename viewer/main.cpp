/*
 * Passes the command line to RunViewer, with stdout for its lines.
 */
#include "viewer_page.h"

int main(int argc, char** argv) { return RunViewer(argc, argv, stdout); }
