#include "folder_names.h"

#include <dirent.h>

#include <cerrno>

int ReadFolderNames(const std::string& strDir, std::vector<std::string>* pNames) {
  pNames->clear();
  DIR* pDir = opendir(strDir.c_str());
  if (!pDir) return -1;
  int iError = 0;
  for (;;) {
    errno = 0;  // readdir returns nullptr both at the end and on an error
    const dirent* pEntry = readdir(pDir);
    if (!pEntry) {
      iError = errno;
      break;
    }
    pNames->emplace_back(pEntry->d_name);
  }
  closedir(pDir);
  errno = iError;
  return iError == 0 ? 0 : -1;
}
