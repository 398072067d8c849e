// btf-report: the quality report of a whole capture, as a page and a table.
#pragma once

#include <cstdio>

// The whole run: "[options] <sampleID> [title]" or "[options] --textures <dir> [title]". Reads
// every texture on -j threads (every processor by default), with a progress line when pOut is
// a terminal, writes <sampleID>_report.html and <sampleID>_report.tsv (or report.html and
// report.tsv in the folder) each beside its name and renamed into place, and prints what they
// hold, the usage, or what failed. Returns 0, or -1 (a shell sees 255).
int RunReport(int argc, char** argv, std::FILE* pOut);
