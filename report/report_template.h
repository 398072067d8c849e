// The fixed parts of the report page: its start, style and script.
#pragma once

extern const char kReportPageStart[];
extern const char kReportStyle[];
extern const char kReportScript[];
