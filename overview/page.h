// The overview page: one table of thumbnails per light, views across, time steps down.
#pragma once

#include <cstdio>
#include <string>

// What one overview page shows: the command line, already parsed.
struct OverviewSettings {
  std::string sampleID;  // starts the page file name and every link directory
  std::string title;     // shown with sampleID in the title and the heading
  int numCam = 0;        // columns for views 0..numCam-1
  int lastFrame = 0;     // rows for time steps 0..lastFrame
  int targetLight = 0;   // the light whose textures are linked
};

// "<sampleID>_lightLL.html", from the raw sampleID.
std::string FormatPageFileName(const OverviewSettings& settings);

// Writes the whole page to pPage, flushing after every line so a full disk shows at once.
// Returns 0, or -1 on the first failed write or flush with the C library's reason in
// *pstrError. Does not close pPage.
int WriteOverviewPage(std::FILE* pPage, const OverviewSettings& settings, std::string* pstrError);

// The whole run: parses argv, writes the page into the current directory beside its name and
// renames it into place when complete, and prints the usage or error line to pOut. Returns 0,
// or -1 (a shell sees 255); then no partial file is left and an earlier page is as it was.
int RunOverview(int argc, char** argv, std::FILE* pOut);
