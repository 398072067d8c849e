#include "viewer_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "html_text.h"
#include "layout.h"
#include "page_template.h"
#include "png_io.h"
#include "run_output.h"
#include "tex_geometry.h"
#include "text_format.h"
#include "viewer_server.h"
#include "web_page.h"

namespace {

const char kUsage[] =
    "usage : btf-viewer <sampleID> [title] | btf-viewer --textures <dir> [title]\n"
    "        btf-viewer --serve [--port <port>] [--points <texPointsDir>] (<sampleID> | --textures "
    "<dir>) [title]\n";

// Whether a title is one of the options given after what it titles: "S --textures" is a
// mistake far more often than a page meant to be headed "--textures".
bool IsMisplacedOption(const char* strTitle) {
  for (const char* strOption : {"--serve", "--textures", "--port", "--points"}) {
    if (std::strcmp(strTitle, strOption) == 0) return true;
  }
  return false;
}

// The edge N of the capture's textures, from the first one: its float file's size, or its
// PNG's header. 0 when neither can be read.
int TextureEdgeOf(const CaptureTextures& textures) {
  for (const CaptureTexture& texture : textures.textures) {
    struct stat info;
    if (texture.bFloat && stat(CaptureTexturePath(textures, texture, true).c_str(), &info) == 0) {
      const long long lTexels = static_cast<long long>(info.st_size) / 12;
      const int iEdge = static_cast<int>(std::llround(std::sqrt(static_cast<double>(lTexels))));
      if (static_cast<long long>(iEdge) * iEdge == lTexels) return iEdge;
    }
    PngHeader header;
    if (texture.bPng &&
        ReadPngHeader(CaptureTexturePath(textures, texture, false).c_str(), &header) == 0) {
      return header.iWidth;
    }
  }
  return 0;
}

// Each view's direction seen from the centre of the grid in strTexPointsDir, as Warpsmith's
// geometry gives it. 0, or -1 with the line naming the file that failed in *pstrError.
int FindDirections(const CaptureTextures& textures, int iViews, const std::string& strTexPointsDir,
                   std::vector<std::vector<double>>* pDirections, std::string* pstrError) {
  const int iEdge = TextureEdgeOf(textures);
  if (iEdge < 2) {
    *pstrError = "--points needs the textures' size, and no texture of the capture tells it";
    return -1;
  }
  GridFrame frame;
  if (ReadGridFrame(strTexPointsDir, iEdge, &frame, pstrError) != 0) return -1;
  pDirections->clear();
  for (int v = 0; v < iViews; ++v) {
    ViewDirection direction;
    if (ReadViewDirection(strTexPointsDir, v, frame, &direction, pstrError) != 0) return -1;
    pDirections->push_back({direction.dZenith, direction.dAzimuth});
  }
  return 0;
}

// btf-viewer --serve [--port P] (<sampleID> | --textures <dir>) [title].
int RunServe(int argc, char** argv, std::FILE* pOut) {
  int iArg = 2;
  int iPort = 0;
  std::string strTexPointsDir;
  // The options, in any order, before what is served.
  for (; iArg + 1 < argc; iArg += 2) {
    const std::string strValue = argv[iArg + 1];
    if (std::strcmp(argv[iArg], "--points") == 0) {
      strTexPointsDir = strValue;
      if (strTexPointsDir.empty()) {
        std::fputs(kUsage, pOut);
        return -1;
      }
      continue;
    }
    if (std::strcmp(argv[iArg], "--port") != 0) break;
    long lPort = 0;
    for (const char c : strValue) {
      lPort = c >= '0' && c <= '9' && lPort <= 65535 ? lPort * 10 + (c - '0') : 65536;
    }
    if (lPort < 1 || lPort > 65535) {
      std::fprintf(pOut, "btf-viewer: --port takes a port number from 1 to 65535, not \"%s\"\n",
                   strValue.c_str());
      return -1;
    }
    iPort = static_cast<int>(lPort);
  }
  const bool bFolder = iArg < argc && std::strcmp(argv[iArg], "--textures") == 0;
  const int iWhat = bFolder ? iArg + 1 : iArg;
  if ((argc != iWhat + 1 && argc != iWhat + 2) || argv[iWhat][0] == '\0' ||
      (!bFolder && argv[iWhat][0] == '-') ||
      (argc == iWhat + 2 && IsMisplacedOption(argv[iWhat + 1]))) {
    std::fputs(kUsage, pOut);
    return -1;
  }
  ServedCapture served;
  std::string strError;
  if (PrepareServedCapture(argv[iWhat], bFolder, argc == iWhat + 2 ? argv[iWhat + 1] : nullptr,
                           strTexPointsDir, &served, &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  return ServeUntilSignal(served, iPort, pOut);
}

// Lights and views span the textures shown; every time step 0 .. iTimeSteps-1 gets its lists.
// The page from disk shows PNGs only; served, it shows float textures too.
void FillPresence(const CaptureTextures& found, ViewerCapture* pCapture) {
  const bool bServed = pCapture->bServed;
  const auto Shown = [&](const CaptureTexture& t) { return t.bPng || (bServed && t.bFloat); };
  pCapture->iLights = 0;
  pCapture->iViews = 0;
  for (const CaptureTexture& texture : found.textures) {
    if (!Shown(texture)) continue;
    pCapture->iLights = std::max(pCapture->iLights, texture.iLight + 1);
    pCapture->iViews = std::max(pCapture->iViews, texture.iView + 1);
  }
  pCapture->present.assign(found.strFolders.size(), {});
  pCapture->floats.assign(bServed ? found.strFolders.size() : 0, {});
  pCapture->iTextures = 0;
  for (const CaptureTexture& texture : found.textures) {
    if (!Shown(texture)) continue;
    // Sorted by time, light and view, so each list is ascending.
    const size_t t = static_cast<size_t>(texture.iTime);
    const int k = texture.iLight * pCapture->iViews + texture.iView;
    if (texture.bPng) pCapture->present[t].push_back(k);
    if (bServed && texture.bFloat) pCapture->floats[t].push_back(k);
    ++pCapture->iTextures;
  }
  // Time steps past the last one shown are none of the page's.
  while (!pCapture->present.empty() && pCapture->present.back().empty() &&
         (!bServed || pCapture->floats.back().empty())) {
    pCapture->present.pop_back();
    if (bServed) pCapture->floats.pop_back();
  }
}

// Base64 of a flag per pair, eight to a byte, the first pair in the lowest bit.
std::string EncodeFlags(const std::vector<int>& pairs, size_t iPairs) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes((iPairs + 7) / 8, 0);
  for (const int k : pairs) {
    const size_t n = static_cast<size_t>(k);
    bytes[n / 8] = static_cast<unsigned char>(bytes[n / 8] | (1u << (n % 8)));
  }
  std::string strResult;
  strResult.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t n = 0; n < bytes.size(); n += 3) {
    const size_t iLeft = bytes.size() - n;
    const unsigned int iGroup = (static_cast<unsigned int>(bytes[n]) << 16) |
                                (iLeft > 1 ? static_cast<unsigned int>(bytes[n + 1]) << 8 : 0u) |
                                (iLeft > 2 ? static_cast<unsigned int>(bytes[n + 2]) : 0u);
    strResult += kDigits[(iGroup >> 18) & 63];
    strResult += kDigits[(iGroup >> 12) & 63];
    strResult += iLeft > 1 ? kDigits[(iGroup >> 6) & 63] : '=';
    strResult += iLeft > 2 ? kDigits[iGroup & 63] : '=';
  }
  return strResult;
}

// One time step's pairs for the script, in whichever form is shorter: a base64 string of a flag
// per pair (a full capture), or a JSON array of the pairs present (a sparse one, or a stray
// texture far beyond the others).
std::string FormatPresence(const std::vector<int>& pairs, size_t iPairs) {
  std::string strList = "[";
  const size_t iFlagsLength = ((iPairs + 7) / 8 + 2) / 3 * 4 + 2;
  for (size_t n = 0; n < pairs.size() && strList.size() < iFlagsLength; ++n) {
    strList += (n ? "," : "") + std::to_string(pairs[n]);
  }
  if (strList.size() < iFlagsLength) return strList + "]";
  return "\"" + EncodeFlags(pairs, iPairs) + "\"";
}

// The capture's data for the page's script. Every string in it is percent-encoded or fixed, so
// none needs JSON escaping and none can end the script element.
std::string FormatCaptureData(const ViewerCapture& capture) {
  std::string strData = FormatText("{\"lights\":%d,\"views\":%d,\"timeSteps\":%s,", capture.iLights,
                                   capture.iViews, capture.bTimeSteps ? "true" : "false");
  // The script names a texture as printf would with these, its light first: it keeps no copy
  // of the names. Float files exist only under the normalised stem.
  strData += "\"names\":{\"png\":\"" + PairFileFormat(capture.strStem.c_str(), kPngExt) + "\"";
  if (capture.bServed) {
    strData += ",\"float\":\"" + PairFileFormat(kNormalizedStem, kFloatExt) + "\"";
  }
  strData += "},\"folders\":[";
  for (size_t n = 0; n < capture.strFolders.size(); ++n) {
    strData += (n ? ",\"" : "\"") + capture.strFolders[n] + "\"";
  }
  strData += "],\"present\":[";
  for (size_t n = 0; n < capture.present.size(); ++n) {
    strData += (n ? "," : "") +
               FormatPresence(capture.present[n], static_cast<size_t>(capture.iLights) *
                                                      static_cast<size_t>(capture.iViews));
  }
  strData += "]";
  if (capture.bServed) {
    strData += ",\"served\":true,\"floats\":[";
    for (size_t n = 0; n < capture.floats.size(); ++n) {
      strData += (n ? "," : "") +
                 FormatPresence(capture.floats[n], static_cast<size_t>(capture.iLights) *
                                                       static_cast<size_t>(capture.iViews));
    }
    strData += "]";
    if (!capture.directions.empty()) {
      strData += ",\"directions\":[";
      for (size_t n = 0; n < capture.directions.size(); ++n) {
        strData += FormatText("%s[%.3f,%.3f]", n ? "," : "", capture.directions[n][0],
                              capture.directions[n][1]);
      }
      strData += "]";
    }
  }
  return strData + "}";
}

}  // namespace

int FindTimeStepTextures(const std::string& strSampleID, ViewerCapture* pCapture,
                         std::string* pstrError) {
  CaptureTextures found;
  return FindPageTextures(strSampleID, false, &found, pCapture, pstrError);
}

int FindFolderTextures(const std::string& strDir, ViewerCapture* pCapture, std::string* pstrError) {
  CaptureTextures found;
  return FindPageTextures(strDir, true, &found, pCapture, pstrError);
}

int FindPageTextures(const std::string& strWhat, bool bFolder, CaptureTextures* pFound,
                     ViewerCapture* pCapture, std::string* pstrError) {
  if ((bFolder ? ListFolderTextures(strWhat, pFound, pstrError)
               : ListTimeStepTextures(strWhat, pFound, pstrError)) != 0) {
    return -1;
  }
  FillPresence(*pFound, pCapture);
  if (pCapture->iTextures == 0) {
    const std::string strPng = std::string(".") + kPngExt;
    const std::string strKinds = pCapture->bServed ? strPng + " or ." + kFloatExt : strPng;
    const std::string strNormalized = PairFilesShown(kNormalizedStem, !bFolder);
    *pstrError = "No texture found as " +
                 (bFolder ? JoinPath(strWhat, strNormalized) + strKinds + " or " +
                                JoinPath(strWhat, PairFilesShown(kRectifiedStem, false)) + strPng
                          : JoinPath(TimeStepTexturesShown(strWhat), strNormalized) + strKinds);
    return -1;
  }
  pCapture->strStem = pFound->strStem;
  pCapture->bTimeSteps = !bFolder;
  pCapture->strFolders.clear();
  if (bFolder) {
    pCapture->strFolders = {"./"};
    return 0;
  }
  // "data/S": the page goes into data/ and links its time steps as ./S-TT.
  const std::string strLinkName = PercentEncode(strWhat.substr(strWhat.rfind('/') + 1));
  for (size_t t = 0; t < pCapture->present.size(); ++t) {
    pCapture->strFolders.push_back("./" + TimeStepTexturesFolder(strLinkName, static_cast<int>(t)) +
                                   "/");
  }
  return 0;
}

std::string FormatViewerPage(const ViewerCapture& capture) {
  std::string strPage = PageStart(capture.strHeading);
  strPage += kViewerStyle;
  if (capture.bServed) strPage += kServedStyle;
  strPage += "</head>\n<body>\n<h1>" + EscapeHtmlText(capture.strHeading) + "</h1>\n";
  strPage += kViewerBody;
  strPage += DataElement("capture", FormatCaptureData(capture));
  strPage += ScriptElement(kViewerScript);
  if (capture.bServed) strPage += ScriptElement(kServedScript);
  strPage += "</body>\n</html>\n";
  return strPage;
}

int PrepareServedCapture(const std::string& strWhat, bool bFolder, const char* strTitle,
                         const std::string& strTexPointsDir, ServedCapture* pServed,
                         std::string* pstrError) {
  ViewerCapture capture;
  capture.bServed = true;
  if (FindPageTextures(strWhat, bFolder, &pServed->textures, &capture, pstrError) != 0) return -1;
  if (!strTexPointsDir.empty() && FindDirections(pServed->textures, capture.iViews, strTexPointsDir,
                                                 &capture.directions, pstrError) != 0) {
    return -1;
  }
  capture.strHeading = PageHeading(strWhat, bFolder, strTitle ? strTitle : "");
  // The folder the page would be written to, with its time-step folders below it by name.
  const size_t nSlash = strWhat.rfind('/');
  const std::string strRoot =
      bFolder ? strWhat : (nSlash == std::string::npos ? "." : strWhat.substr(0, nSlash + 1));
  char* pRoot = realpath(strRoot.c_str(), nullptr);
  if (!pRoot) {
    *pstrError = "Error reading folder " + strRoot + ": " + std::strerror(errno);
    return -1;
  }
  pServed->strRoot = pRoot;
  std::free(pRoot);
  pServed->strTimeFolders.clear();
  if (!bFolder) {
    for (size_t t = 0; t < capture.present.size(); ++t) {
      pServed->strTimeFolders.push_back(
          TimeStepFolderName(strWhat.substr(nSlash + 1), static_cast<int>(t)));
    }
  }
  pServed->strPage = FormatViewerPage(capture);
  return 0;
}

namespace {

int RunViewerTo(int argc, char** argv, std::FILE* pOut) {
  if (argc >= 2 && std::strcmp(argv[1], "--serve") == 0) return RunServe(argc, argv, pOut);
  const bool bFolder = argc >= 2 && std::strcmp(argv[1], "--textures") == 0;
  const int iWhat = bFolder ? 2 : 1;
  if ((argc != iWhat + 1 && argc != iWhat + 2) ||
      (argc == iWhat + 2 && IsMisplacedOption(argv[iWhat + 1]))) {
    std::fputs(kUsage, pOut);
    return -1;
  }
  const std::string strWhat = argv[iWhat];
  ViewerCapture capture;
  std::string strError;
  const int iFound = bFolder ? FindFolderTextures(strWhat, &capture, &strError)
                             : FindTimeStepTextures(strWhat, &capture, &strError);
  if (iFound != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  capture.strHeading = PageHeading(strWhat, bFolder, argc == iWhat + 2 ? argv[iWhat + 1] : "");
  const std::string strPageFileName = CapturePageName(strWhat, bFolder, kViewerPage);
  const std::string strPage = FormatViewerPage(capture);

  // Written beside its name and renamed when complete, as the overview pages are.
  bool bCreated = true;
  if (WriteFileAtomically(strPageFileName, strPage.data(), strPage.size(), &strError, &bCreated) !=
      0) {
    std::fprintf(pOut, "%s\n", PageErrorLine(strPageFileName, bCreated, strError).c_str());
    return -1;
  }
  const long long lPairs = static_cast<long long>(capture.iLights) * capture.iViews *
                           static_cast<long long>(capture.present.size());
  std::string strShape =
      Counted(capture.iLights, "light") + " x " + Counted(capture.iViews, "view");
  if (capture.bTimeSteps) {
    strShape += " x " + Counted(static_cast<long long>(capture.present.size()), "time step");
  }
  std::fprintf(pOut, "Wrote %s: %s of %s, %lld missing\n", strPageFileName.c_str(),
               Counted(capture.iTextures, "texture").c_str(), strShape.c_str(),
               lPairs - capture.iTextures);
  return 0;
}

}  // namespace

// Its lines are all a lab sees of the run: a run that could not print them fails.
int RunViewer(int argc, char** argv, std::FILE* pOut) {
  return FinishOutput(pOut, "btf-viewer", RunViewerTo(argc, argv, pOut));
}
