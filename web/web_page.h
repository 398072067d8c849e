// What the tools' HTML pages share: how one starts, how it carries its data and its scripts,
// its heading, and the line a tool prints when a page cannot be written.
#pragma once

#include <string>

// The first lines of a page, through its <title>: strTitle escaped, so the lines are ASCII.
// The page's <style> and the end of its head follow.
std::string PageStart(const std::string& strTitle);

// A script element holding strScript, one of the scripts built in from their .js files.
std::string ScriptElement(const char* strScript);

// The element that hands a page's script its data: strJson, which must hold no "</" (every
// string in it percent-encoded or fixed), as the script element named strId.
std::string DataElement(const char* strId, const std::string& strJson);

// The heading of a page about strWhat, a <sampleID> or with bFolder a destination folder: a
// sampleID without the folder it lies in ("data/S" is "S"), a folder as given, then " - " and
// strTitle unless that is empty.
std::string PageHeading(const std::string& strWhat, bool bFolder, const std::string& strTitle);

// The line a page writer prints when WriteStreamAtomically or WriteFileAtomically failed:
// "  -- Error opening file <page>" when its partial file could not be created, else
// "  -- Error writing file <page>: <reason>".
std::string PageErrorLine(const std::string& strPageFileName, bool bCreated,
                          const std::string& strReason);
