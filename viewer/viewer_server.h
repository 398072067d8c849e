// btf-viewer --serve: the viewer page and the capture's textures over HTTP on 127.0.0.1, and the
// values of one texel across every light and view, read from the float textures.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture_textures.h"

// What is served: the capture's textures, the folder the page would be written to, the page.
struct ServedCapture {
  CaptureTextures textures;  // paths as found, from the current folder
  std::string strRoot;       // the page's folder, made absolute with every symlink resolved
  // The path of the texture folders below strRoot as the page links them: {"S-00", ...} one per
  // time step's folder name, or empty for a single destination folder (textures at the top).
  std::vector<std::string> strTimeFolders;
  std::string strPage;  // the whole page
};

// An HTTP server of one capture on 127.0.0.1, answering GET and HEAD only:
//   /                                   the page
//   /<S-TT>/normalizedBTF/<texture>     a texture's PNG or float file (a folder's: /<texture>)
//   /texel?t=T&i=I&j=J                  texel (I, J) of time step T in every float texture
// Anything else gets a status and no file: 400 for a path with "." or ".." parts, empty parts
// or a byte no texture name holds, 403 for a texture whose path leads out of the capture's
// folder, 404 for a name that is no texture of the capture, 405 for another method.
class CaptureServer {
 public:
  CaptureServer();
  ~CaptureServer();  // stops a server still running
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  // Binds 127.0.0.1:iPort (0: a free port) and answers from a thread of its own. 0, or -1 with
  // the reason in *pstrError.
  int Start(const ServedCapture& capture, int iPort, std::string* pstrError);
  int Port() const;  // the port bound
  void Stop();       // waits until the server's threads are done

 private:
  struct State;
  std::unique_ptr<State> pState_;
};

// The body of /texel for texel (i, j) of time step t: JSON with the lights, views and one entry
// per pair at light * views + view, [R, G, B] from its float file (non-finite values as the
// strings "Infinity", "-Infinity", "NaN"), or null where there is no float file or it holds no
// such texel. Each file is read with one pread of 12 bytes. A "note" says when the time step
// has no float file at all. *piStatus is 200, or 400 for a time step or texel no file can hold.
std::string FormatTexelValues(const ServedCapture& capture, int iTime, long long lRow,
                              long long lColumn, int* piStatus);

// Opens strRelative below the capture's folder for reading: every part resolved, symlinks
// included, must stay below it. The descriptor, or -1 with errno set (EXDEV: it leads out).
int OpenBelow(const ServedCapture& capture, const std::string& strRelative);

// The same by realpath, for what openat2 cannot do: strRoot absolute with no symlink in it.
// What was opened is checked to lie below strRoot, so a folder swapped for a symlink meanwhile
// leads nowhere.
int OpenBelowResolved(const std::string& strRoot, const std::string& strRelative);

// btf-viewer --serve: the address on pOut, then the server until SIGINT or SIGTERM. 0 when
// stopped by one, -1 with one line on pOut when it could not start.
int ServeUntilSignal(const ServedCapture& capture, int iPort, std::FILE* pOut);
