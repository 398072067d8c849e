#include "viewer_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "layout.h"
#include "text_format.h"

namespace {

constexpr int kFloatsPerTexel = 3;
constexpr long long kTexelBytes = kFloatsPerTexel * 4;

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// strRelative below the folder open as fdRoot. openat2 refuses any step out of it, through
// ".." or a symlink, as the path is resolved. It also refuses an absolute symlink, even one
// that leads back into the folder, and a kernel before 5.6 has no openat2: both go the way of
// OpenBelowResolved. So does a path with ".." (a relative symlink) that the kernel cannot
// resolve safely because something on the machine was renamed meanwhile (EAGAIN), which a
// loaded machine whose tools write beside a name and rename does often.
int OpenBelowRoot(int fdRoot, const std::string& strRoot, const std::string& strRelative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not hang a thread
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  constexpr int kTries = 4;
  for (int iTry = 0; iTry < kTries; ++iTry) {
    const long lFd = syscall(SYS_openat2, fdRoot, strRelative.c_str(), &how, sizeof how);
    if (lFd >= 0) return static_cast<int>(lFd);
    if (errno != EAGAIN) break;
  }
  if (errno != ENOSYS && errno != EXDEV && errno != EAGAIN) return -1;
  return OpenBelowResolved(strRoot, strRelative);
}

// Whether strPath lies below the folder strRoot.
bool IsBelow(const std::string& strPath, const std::string& strRoot) {
  return strPath.size() > strRoot.size() + 1 &&
         strPath.compare(0, strRoot.size() + 1, strRoot + "/") == 0;
}

// What the page reads as a number: %.9g gives every float back exactly.
std::string FormatValue(float f) {
  if (std::isnan(f)) return "\"NaN\"";
  if (std::isinf(f)) return f > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  return FormatText("%.9g", static_cast<double>(f));
}

// A whole non-negative decimal number, nothing around it; -1 for anything else.
long long ParseQueryNumber(const std::string& strValue) {
  if (strValue.empty() || strValue.size() > 9) return -1;
  long long lValue = 0;
  for (const char c : strValue) {
    if (c < '0' || c > '9') return -1;
    lValue = lValue * 10 + (c - '0');
  }
  return lValue;
}

// The path below the page's folder of a texture of time step iTime.
std::string RelativePath(const ServedCapture& capture, int iTime, const std::string& strName) {
  if (capture.strTimeFolders.empty()) return strName;
  return capture.strTimeFolders[static_cast<size_t>(iTime)] + "/" + kTexturesFolder + "/" + strName;
}

// The texture a request path names: 0 and the path below the page's folder, or the status to
// answer with.
int ResolveRequest(const ServedCapture& capture, const std::string& strPath,
                   std::string* pstrRelative, const char** pstrType) {
  if (strPath.empty() || strPath[0] != '/') return 400;
  std::vector<std::string> parts;
  size_t n = 1;
  for (;;) {
    const size_t nSlash = strPath.find('/', n);
    parts.push_back(strPath.substr(n, nSlash == std::string::npos ? nSlash : nSlash - n));
    if (nSlash == std::string::npos) break;
    n = nSlash + 1;
  }
  for (size_t iPart = 0; iPart < parts.size(); ++iPart) {
    const std::string& strPart = parts[iPart];
    // A folder's trailing "/" is no texture (404 below); an empty part elsewhere is no path.
    if ((strPart.empty() && iPart + 1 < parts.size()) || strPart == "." || strPart == "..")
      return 400;
    for (const char c : strPart) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return 400;
    }
  }
  // Only what the page links: the texture files of the capture, at the places it found them.
  int iTime = 0;
  const std::string& strName = parts.back();
  if (capture.strTimeFolders.empty()) {
    if (parts.size() != 1) return 404;
  } else {
    if (parts.size() != 3 || parts[1] != kTexturesFolder) return 404;
    const std::vector<std::string>& folders = capture.strTimeFolders;
    const auto it = std::find(folders.begin(), folders.end(), parts[0]);
    if (it == folders.end()) return 404;
    iTime = static_cast<int>(it - folders.begin());
  }
  int iLight = 0, iView = 0;
  const char* strStem = capture.textures.strStem.c_str();
  if (ParseTextureName(strName, strStem, kPngExt, &iLight, &iView)) {
    *pstrType = "image/png";
  } else if (capture.textures.strStem == kNormalizedStem &&
             ParseTextureName(strName, strStem, kFloatExt, &iLight, &iView)) {
    *pstrType = "application/octet-stream";
  } else {
    return 404;
  }
  *pstrRelative = RelativePath(capture, iTime, strName);
  return 0;
}

// The whole of an open regular file; false if it is none or cannot be read.
bool ReadWhole(int fd, std::string* pstrBytes) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  pstrBytes->resize(static_cast<size_t>(info.st_size));
  size_t nDone = 0;
  while (nDone < pstrBytes->size()) {
    const ssize_t nGot =
        pread(fd, &(*pstrBytes)[nDone], pstrBytes->size() - nDone, static_cast<off_t>(nDone));
    if (nGot < 0 && errno == EINTR) continue;
    if (nGot <= 0) break;
    nDone += static_cast<size_t>(nGot);
  }
  pstrBytes->resize(nDone);
  return true;
}

void SetText(httplib::Response& res, int iStatus, const std::string& strText) {
  res.status = iStatus;
  res.set_content(strText + "\n", "text/plain; charset=utf-8");
}

}  // namespace

int OpenBelowResolved(const std::string& strRoot, const std::string& strRelative) {
  char* pResolved = realpath((strRoot + "/" + strRelative).c_str(), nullptr);
  if (!pResolved) return -1;
  const std::string strResolved = pResolved;
  std::free(pResolved);
  if (!IsBelow(strResolved, strRoot)) {
    errno = EXDEV;
    return -1;
  }
  const int fd =
      open(strResolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  // A folder on the way may have become a symlink since realpath: what was opened decides.
  char strOpened[PATH_MAX];
  const ssize_t nLength =
      readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), strOpened, sizeof strOpened - 1);
  if (nLength <= 0 || !IsBelow(std::string(strOpened, static_cast<size_t>(nLength)), strRoot)) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

int OpenBelow(const ServedCapture& capture, const std::string& strRelative) {
  const int fdRoot = open(capture.strRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdRoot < 0) return -1;
  FdCloser rootCloser{fdRoot};
  return OpenBelowRoot(fdRoot, capture.strRoot, strRelative);
}

std::string FormatTexelValues(const ServedCapture& capture, int iTime, long long lRow,
                              long long lColumn, int* piStatus) {
  const CaptureTextures& textures = capture.textures;
  if (iTime < 0 || static_cast<size_t>(iTime) >= textures.strFolders.size() || lRow < 0 ||
      lColumn < 0) {
    *piStatus = 400;
    return "{\"error\":\"no such time step or texel\"}";
  }
  *piStatus = 200;
  const size_t iPairs = static_cast<size_t>(textures.iLights) * textures.iViews;
  std::vector<std::string> values(iPairs, "null");
  int iFloatFiles = 0;
  const int fdRoot = open(capture.strRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FdCloser rootCloser{fdRoot};
  for (const CaptureTexture& texture : textures.textures) {
    if (texture.iTime != iTime || !texture.bFloat || fdRoot < 0) continue;
    ++iFloatFiles;
    const std::string strRelative =
        RelativePath(capture, iTime, CaptureTextureName(textures, texture, true));
    const int fd = OpenBelowRoot(fdRoot, capture.strRoot, strRelative);
    if (fd < 0) continue;
    FdCloser closer{fd};
    // N x N texels of 12 bytes: a file of another size holds no texture to read a texel of.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const long long lSize = static_cast<long long>(info.st_size);
    const long long lEdge = std::llround(std::sqrt(static_cast<double>(lSize / kTexelBytes)));
    if (lEdge * lEdge * kTexelBytes != lSize || lRow >= lEdge || lColumn >= lEdge) continue;
    float arfTexel[kFloatsPerTexel];
    if (pread(fd, arfTexel, sizeof arfTexel,
              static_cast<off_t>((lRow * lEdge + lColumn) * kTexelBytes)) !=
        static_cast<ssize_t>(sizeof arfTexel)) {
      continue;
    }
    values[static_cast<size_t>(texture.iLight) * textures.iViews + texture.iView] =
        "[" + FormatValue(arfTexel[0]) + "," + FormatValue(arfTexel[1]) + "," +
        FormatValue(arfTexel[2]) + "]";
  }
  std::string strBody = FormatText("{\"t\":%d,\"i\":%lld,\"j\":%lld,\"lights\":%d,\"views\":%d,",
                                   iTime, lRow, lColumn, textures.iLights, textures.iViews);
  if (iFloatFiles == 0) {
    strBody += FormatText(
        "\"note\":\"Time step %02d has no float texture (%s.%s, which Warpsmith writes in modes 3 "
        "and 4): values across lights and views need them; the PNGs hold only 8-bit values.\",",
        iTime, PairFilesShown(kNormalizedStem, true).c_str(), kFloatExt);
  }
  strBody += "\"values\":[";
  for (size_t n = 0; n < values.size(); ++n) strBody += (n ? "," : "") + values[n];
  return strBody + "]}";
}

struct CaptureServer::State {
  ServedCapture capture;
  httplib::Server server;
  std::thread thread;
  int iPort = 0;
};

CaptureServer::CaptureServer() = default;

CaptureServer::~CaptureServer() { Stop(); }

int CaptureServer::Start(const ServedCapture& capture, int iPort, std::string* pstrError) {
  Stop();
  pState_ = std::make_unique<State>();
  State* pState = pState_.get();
  pState->capture = capture;
  httplib::Server& server = pState->server;
  // Read-only: every other method is refused before its body is read.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Allow", "GET, HEAD");
    SetText(res, 405, "btf-viewer serves its capture read-only: GET and HEAD only");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
  });
  server.Get("/texel", [pState](const httplib::Request& req, httplib::Response& res) {
    const long long lTime = ParseQueryNumber(req.get_param_value("t"));
    const long long lRow = ParseQueryNumber(req.get_param_value("i"));
    const long long lColumn = ParseQueryNumber(req.get_param_value("j"));
    int iStatus = 400;
    const std::string strBody = FormatTexelValues(
        pState->capture, lTime > INT_MAX ? -1 : static_cast<int>(lTime), lRow, lColumn, &iStatus);
    res.status = iStatus;
    res.set_content(strBody, "application/json");
  });
  server.Get(".*", [pState](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/") {
      res.set_content(pState->capture.strPage, "text/html; charset=utf-8");
      return;
    }
    std::string strRelative;
    const char* strType = nullptr;
    const int iStatus = ResolveRequest(pState->capture, req.path, &strRelative, &strType);
    if (iStatus != 0) {
      SetText(res, iStatus, iStatus == 400 ? "Not a path of this capture" : "Not found");
      return;
    }
    const int fd = OpenBelow(pState->capture, strRelative);
    if (fd < 0) {
      if (errno == EXDEV || errno == ELOOP || errno == EACCES || errno == EPERM) {
        SetText(res, 403, "Leads out of the capture's folder, or may not be read");
      } else {
        SetText(res, 404, "Not found");
      }
      return;
    }
    FdCloser closer{fd};
    std::string strBytes;
    if (!ReadWhole(fd, &strBytes)) {
      SetText(res, 404, "Not found");
      return;
    }
    res.set_content(strBytes, strType);
  });
  // Address reuse only: the library's default also sets SO_REUSEPORT, which lets a second
  // server of the same user bind the same port and take half of the requests.
  server.set_socket_options([](int fd) {
    const int iYes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iYes, sizeof iYes);
  });
  // A browser keeps its connections open; a short wait lets a stop come soon after.
  server.set_keep_alive_timeout(1);
  pState->iPort = iPort == 0 ? server.bind_to_any_port("127.0.0.1")
                             : (server.bind_to_port("127.0.0.1", iPort) ? iPort : -1);
  if (pState->iPort <= 0) {
    *pstrError = iPort == 0 ? "Cannot listen on 127.0.0.1: no free port"
                            : FormatText(
                                  "Cannot listen on 127.0.0.1:%d: the port is taken or "
                                  "not allowed; choose another with --port, or leave it "
                                  "out for a free one",
                                  iPort);
    pState_.reset();
    return -1;
  }
  pState->thread = std::thread([pState] { pState->server.listen_after_bind(); });
  // A stop before the thread runs would be lost, and the thread would never end.
  for (int n = 0; n < 5000 && !server.is_running(); ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int CaptureServer::Port() const { return pState_ ? pState_->iPort : -1; }

void CaptureServer::Stop() {
  if (!pState_) return;
  pState_->server.stop();
  if (pState_->thread.joinable()) pState_->thread.join();
  pState_.reset();
}

int ServeUntilSignal(const ServedCapture& capture, int iPort, std::FILE* pOut) {
  // The signals wait for sigwait below: blocked before the server's threads exist, so none of
  // them takes one, and no handler of the process is replaced.
  sigset_t stopSignals, oldMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &oldMask);
  CaptureServer server;
  std::string strError;
  if (server.Start(capture, iPort, &strError) != 0) {
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  std::fprintf(pOut, "Serving %s at http://127.0.0.1:%d/ (Ctrl-C stops)\n", capture.strRoot.c_str(),
               server.Port());
  std::fflush(pOut);
  int iSignal = 0;
  while (sigwait(&stopSignals, &iSignal) != 0) {
  }
  server.Stop();
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  std::fprintf(pOut, "Stopped on %s\n", iSignal == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
