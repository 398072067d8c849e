// The fixed parts of the viewer page, in the order the page holds them after its start: the
// style, the controls, and the script that reads the capture's data block.
#pragma once

extern const char kViewerStyle[];
extern const char kViewerBody[];
// viewer.js, built in: the text of a script element of its own.
extern const char kViewerScript[];

// Served only, after the others: the style and script (viewer_served.js, built in) of values,
// plots, A/B and directions. The script builds on the first one's window.btfViewer and fetches
// float files and /texel, as only a served page may.
extern const char kServedStyle[];
extern const char kServedScript[];
