// The fixed parts of the report page: its style, and its script (report.js, built in) that
// draws the heatmaps from the page's data block.
#pragma once

extern const char kReportStyle[];
extern const char kReportScript[];
