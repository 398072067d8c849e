// Listing a folder: what a tool that looks for many files of a capture does instead of one stat
// per file.
#pragma once

#include <string>
#include <vector>

// The names in a folder, from one directory read and no per-file stat. 0, or -1 with errno set
// as opendir or readdir left it.
int ReadFolderNames(const std::string& strDir, std::vector<std::string>* pNames);
