// The quality report's page: a summary per time step, the flagged pairs worst first with links
// into the viewer, the rules, and a heatmap of lights x views per statistic and time step.
#pragma once

#include <string>

#include "quality.h"

struct ReportPageInfo {
  std::string strHeading;  // raw: "sampleID - title" or "sampleID"
  // The viewer page as linked from the report, percent-encoded ("woven_viewer.html").
  std::string strViewerLink;
  bool bTimeSteps = true;  // false for one destination folder: no time step in the links
  std::string strTsvLink;  // the table beside the page, percent-encoded
  double dScale = 200;     // what a PNG's values were divided by
  int iLogs = 0;           // how many logs were read
};

// The link into the viewer at one pair: strViewerLink + "#l=2&v=1&t=0".
std::string ViewerLink(const ReportPageInfo& info, const QualityPair& pair);

// The whole page, self-contained: inline style, the data as one JSON block, and a script that
// draws the heatmaps on canvases; nothing is fetched.
std::string FormatReportPage(const QualityTable& table, const QualityRules& rules,
                             const ReportPageInfo& info);
