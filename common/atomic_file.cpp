#include "atomic_file.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "text_format.h"

namespace {

// This machine's name, as partial files carry it.
std::string HostName() {
  char strHost[256] = {};
  if (gethostname(strHost, sizeof strHost - 1) != 0 || strHost[0] == '\0') return "localhost";
  return strHost;
}

constexpr std::size_t kPidDigits = 10;  // a pid_t in decimal takes no more

// The folder part of strFileName with its "/" ("" for none), and the start of the partial
// files' names: the last part, cut so that any pid still fits in NAME_MAX, then ".part.<host>.".
void PartialPrefix(const std::string& strFileName, std::string* pstrDir, std::string* pstrPrefix) {
  const std::size_t nSlash = strFileName.rfind('/');
  const std::size_t nBase = nSlash == std::string::npos ? 0 : nSlash + 1;
  *pstrDir = strFileName.substr(0, nBase);
  const std::string strTail = ".part." + HostName() + ".";
  std::string strBase = strFileName.substr(nBase);
  if (strBase.size() + strTail.size() + kPidDigits > NAME_MAX &&
      strTail.size() + kPidDigits < NAME_MAX) {
    strBase.resize(NAME_MAX - strTail.size() - kPidDigits);
  }
  *pstrPrefix = strBase + strTail;
}

// The partial files of this host in a folder, as listed at this process's first write there.
// A walk writes thousands of outputs into one folder, and listing it for each write cost 3 to
// 7 ms a write at 12800 files, against 85 ms a pair; so a process lists a folder once. A
// partial file that appears after that listing is left for the next run.
std::set<std::string>& PartialFilesIn(const std::string& strDir) {
  static std::map<std::string, std::set<std::string>> listed;
  const auto found = listed.find(strDir);
  if (found != listed.end()) return found->second;
  std::set<std::string>& names = listed[strDir];
  const std::string strMark = ".part." + HostName() + ".";
  DIR* pDir = opendir(strDir.empty() ? "." : strDir.c_str());
  if (!pDir) return names;  // the write reports why the folder cannot be used
  while (const dirent* pEntry = readdir(pDir)) {
    if (std::strstr(pEntry->d_name, strMark.c_str())) names.insert(pEntry->d_name);
  }
  closedir(pDir);
  return names;
}

// Removes the partial files of strFileName that processes of this host left when they died
// (killed, or the machine went down). A partial file of a live process, or of another host,
// which may be writing it now over a shared disk, stays.
void RemoveStalePartialFiles(const std::string& strFileName) {
  std::string strDir, strPrefix;
  PartialPrefix(strFileName, &strDir, &strPrefix);
  std::set<std::string>& names = PartialFilesIn(strDir);
  for (auto it = names.lower_bound(strPrefix);
       it != names.end() && it->compare(0, strPrefix.size(), strPrefix) == 0;) {
    const char* strPid = it->c_str() + strPrefix.size();
    char* pEnd = nullptr;
    const long lPid = std::strtol(strPid, &pEnd, 10);
    // Only ESRCH says the process is gone; EPERM is a live process of another user.
    if (*strPid >= '1' && *strPid <= '9' && std::strlen(strPid) <= 9 && *pEnd == '\0' &&
        kill(static_cast<pid_t>(lPid), 0) != 0 && errno == ESRCH) {
      std::remove((strDir + *it).c_str());
      it = names.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::string PartialFileName(const std::string& strFileName) {
  std::string strDir, strPrefix;
  PartialPrefix(strFileName, &strDir, &strPrefix);
  return strDir + strPrefix + FormatText("%ld", static_cast<long>(getpid()));
}

int ReplaceFile(const std::string& strFileName,
                const std::function<int(const std::string&, std::string*)>& Write,
                std::string* pstrError) {
  RemoveStalePartialFiles(strFileName);
  const std::string strPartial = PartialFileName(strFileName);
  if (Write(strPartial, pstrError) == 0) {
    if (std::rename(strPartial.c_str(), strFileName.c_str()) == 0) return 0;
    *pstrError = std::strerror(errno);
  }
  std::remove(strPartial.c_str());
  return -1;
}

int WriteStreamAtomically(const std::string& strFileName,
                          const std::function<int(std::FILE*, std::string*)>& WriteAndClose,
                          std::string* pstrError, bool* pbCreated) {
  if (pbCreated) *pbCreated = true;
  return ReplaceFile(
      strFileName,
      [&](const std::string& strPartial, std::string* pstrWhy) {
        std::FILE* pFile = std::fopen(strPartial.c_str(), "wb");
        if (!pFile) {
          if (pbCreated) *pbCreated = false;
          *pstrWhy = std::strerror(errno);
          return -1;
        }
        return WriteAndClose(pFile, pstrWhy);
      },
      pstrError);
}

int WriteFileAtomically(const std::string& strFileName, const void* pData, std::size_t nBytes,
                        std::string* pstrError, bool* pbCreated) {
  return WriteStreamAtomically(
      strFileName,
      [&](std::FILE* pFile, std::string* pstrWhy) {
        const bool bWritten = std::fwrite(pData, 1, nBytes, pFile) == nBytes;
        const int iErrno = errno;
        if (std::fclose(pFile) != 0 && bWritten) {
          *pstrWhy = std::strerror(errno);
          return -1;
        }
        if (bWritten) return 0;
        *pstrWhy = std::strerror(iErrno);
        return -1;
      },
      pstrError, pbCreated);
}
