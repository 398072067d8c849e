#include "report_template.h"

// The page must work opened from disk: one file, nothing fetched, a plain inline script
// (report.js: no modules, no fetch or XHR, which file:// pages may not use) that draws on
// canvases.

const char kReportStyle[] = R"page(<style>
body { margin: 0; font-family: verdana, sans-serif; font-size: 13px; color: #222;
  background: #eceae6; }
h1 { margin: 0; padding: 10px 16px; font-size: 18px; font-weight: normal; background: #fff;
  border-bottom: 1px solid #c8c6c2; }
h2 { font-size: 15px; font-weight: normal; margin: 18px 0 6px; }
h3 { font-size: 13px; font-weight: bold; margin: 14px 0 4px; }
section { padding: 0 16px; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #c8c6c2; padding: 3px 8px; text-align: left; }
th { background: #f4f4f2; font-weight: normal; }
tr.total td { font-weight: bold; }
#flagged td:nth-child(-n+4) { font-family: monospace; }
.note { color: #666; font-size: 11px; }
.stat { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 12px; }
.map { background: #fff; padding: 6px; border: 1px solid #c8c6c2; }
.map canvas { display: block; cursor: pointer; }
.map div, .legend div { font-size: 11px; margin-bottom: 3px; }
.legend { padding: 6px; }
.legend canvas { display: block; border: 1px solid #999; }
.scale { display: flex; justify-content: space-between; width: 200px; font-size: 11px; }
</style>
)page";
