// The fixed parts of the viewer page, in the order the page holds them: the start of the head,
// the style, the controls, and the script that reads the capture's data block.
#pragma once

extern const char kViewerPageStart[];
extern const char kViewerStyle[];
extern const char kViewerBody[];
extern const char kViewerScript[];

// Served only, after the others: the style and script of values, plots, A/B and directions.
extern const char kServedStyle[];
extern const char kServedScript[];
