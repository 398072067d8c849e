#include "check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "c_handles.h"
#include "folder_names.h"
#include "run_loop.h"
#include "run_settings.h"
#include "tex_geometry.h"
#include "text_format.h"

const char kCheckUsage[] =
    "usage: warpsmith-check <texPointsDir> <srcImagesDir> <destImagesDir> <gaussImgagesDir> "
    "<numLights> <numCameras> <output mode> <textureSize> <expValHigh> <expValLow> <expValSpec> "
    "<scale> [skip_to_camera skip_to_light]\n"
    "  Give it the arguments of the Warpsmith run to check; it reads the capture and writes "
    "nothing.\n"
    "  Exit status: 0 no error, 1 errors, 2 a wrong command line.\n";

namespace {

// Of a long list (missing files, bad photographs) this many are named.
constexpr int kNamedFiles = 3;

// Every line the check prints, counted for the summary.
class Findings {
 public:
  explicit Findings(std::FILE* pOut) : pOut_(pOut) {}
  void Error(const std::string& strLine) {
    Print("error", strLine);
    ++iErrors;
  }
  void Warning(const std::string& strLine) {
    Print("warning", strLine);
    ++iWarnings;
  }
  int iErrors = 0;
  int iWarnings = 0;

 private:
  void Print(const char* strLevel, const std::string& strLine) {
    std::fprintf(pOut_, "warpsmith-check: %s: %s\n", strLevel, strLine.c_str());
  }
  std::FILE* pOut_;
};

// Command-line text as one line: control characters would start another.
std::string Printable(const std::string& strText) {
  std::string strOut;
  for (const char c : strText) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      strOut += FormatText("\\x%02X", b);
    } else {
      strOut += c;
    }
  }
  return strOut;
}

std::string Plural(long long nCount, const char* strOne, const char* strMany) {
  return FormatText("%lld %s", nCount, nCount == 1 ? strOne : strMany);
}

// "a, b, c and 5 more".
std::string NameSome(const std::vector<std::string>& names, long long nAll) {
  std::string strOut;
  for (std::size_t n = 0; n < names.size(); ++n) strOut += (n ? ", " : "") + names[n];
  if (nAll > static_cast<long long>(names.size())) {
    strOut += FormatText(" and %lld more", nAll - static_cast<long long>(names.size()));
  }
  return strOut;
}

// ---- The numbers of the command line ----

struct NumberArgument {
  int iPosition;
  const char* strName;
  bool bReal;
};
const NumberArgument kNumberArguments[] = {
    {5, "numLights", false},     {6, "numCameras", false}, {7, "output mode", false},
    {8, "textureSize", false},   {9, "expValHigh", true},  {10, "expValLow", true},
    {11, "expValSpec", true},    {12, "scale", true},      {13, "skip_to_camera", false},
    {14, "skip_to_light", false}};

// Warpsmith reads each number from the argument's leading characters and ignores the rest, so a
// typo ("2O", "0.25,") changes the run without a word. Each such argument is one error.
void CheckNumbers(int argc, char** argv, Findings* pFindings) {
  for (const NumberArgument& number : kNumberArguments) {
    if (number.iPosition >= argc) continue;
    const char* strArg = argv[number.iPosition];
    char* pEnd = nullptr;
    errno = 0;
    bool bOutOfRange = false;
    std::string strRead;
    if (number.bReal) {
      std::strtod(strArg, &pEnd);
      strRead = FormatText("%g", ParseLeadingDouble(strArg));
    } else {
      const long lValue = std::strtol(strArg, &pEnd, 10);
      bOutOfRange = errno == ERANGE || lValue > INT_MAX || lValue < INT_MIN;
      strRead = FormatText("%d", ParseLeadingInt(strArg));
    }
    const char* pRest = pEnd;
    while (*pRest == ' ' || *pRest == '\t') ++pRest;
    const std::string strSaid = FormatText("%s \"%s\" is read as %s", number.strName,
                                           Printable(strArg).c_str(), strRead.c_str());
    if (pEnd == strArg) {
      pFindings->Error(strSaid + ": give a number");
    } else if (*pRest != '\0') {
      pFindings->Error(strSaid + ": type the number alone");
    } else if (bOutOfRange) {
      pFindings->Error(strSaid + ": give a number Warpsmith can count to");
    }
  }
}

// ---- The walk ----

// The pairs Warpsmith does: cameras outer from skip_to_camera, lights inner, the first camera from
// skip_to_light.
struct Walk {
  int iLights = 0;
  int iCameras = 0;
  int iFirstCamera = 0;
  int iFirstLight = 0;

  int FirstLightOf(int iCamera) const { return iCamera == iFirstCamera ? iFirstLight : 0; }
  bool Has(int iLight, int iCamera) const {
    return iCamera >= iFirstCamera && iCamera < iCameras && iLight >= FirstLightOf(iCamera) &&
           iLight < iLights;
  }
  long long Pairs() const {
    if (iCameras <= iFirstCamera || iLights <= 0) return 0;
    return std::max(0, iLights - iFirstLight) +
           static_cast<long long>(iCameras - iFirstCamera - 1) * iLights;
  }
  // Calls Visit(light, camera) in walk order until it returns false. Cameras without a light
  // cost nothing, so a caller that stops early never runs through a huge walk.
  template <typename Fn>
  void ForEach(Fn Visit) const {
    if (iLights <= 0) return;
    for (int iCamera = iFirstCamera; iCamera < iCameras; ++iCamera) {
      for (int iLight = FirstLightOf(iCamera); iLight < iLights; ++iLight) {
        if (!Visit(iLight, iCamera)) return;
      }
    }
  }
};

std::uint64_t PairKey(int iLight, int iCamera) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(iCamera)) << 32) |
         static_cast<std::uint32_t>(iLight);
}
int LightOf(std::uint64_t uKey) { return static_cast<int>(uKey & 0xFFFFFFFFu); }
int CameraOf(std::uint64_t uKey) { return static_cast<int>(uKey >> 32); }

// The index in strName from nBegin up to nEnd: digits only, within int.
bool ParseIndex(const std::string& strName, std::size_t nBegin, std::size_t nEnd, int* piIndex) {
  if (nEnd <= nBegin || nEnd - nBegin > 10) return false;
  long long nValue = 0;
  for (std::size_t n = nBegin; n < nEnd; ++n) {
    if (strName[n] < '0' || strName[n] > '9') return false;
    nValue = nValue * 10 + (strName[n] - '0');
  }
  if (nValue > INT_MAX) return false;
  *piIndex = static_cast<int>(nValue);
  return true;
}

// The files of one kind that a folder holds, by (light, camera): exactly the names the builder
// forms, so "refl1_3_0.png" or "refl1_0003_00.png" is no photograph of the walk.
struct PairFiles {
  const char* strStem = "";
  const char* strExt = "";
  std::unordered_set<std::uint64_t> keys;

  void Collect(const std::vector<std::string>& names) {
    const std::string strPrefix = std::string(strStem) + "_";
    for (const std::string& strName : names) {
      if (strName.compare(0, strPrefix.size(), strPrefix) != 0) continue;
      const std::size_t nUnderscore = strName.find('_', strPrefix.size());
      if (nUnderscore == std::string::npos) continue;
      const std::size_t nDot = strName.find('.', nUnderscore);
      int iLight = 0, iCamera = 0;
      if (nDot == std::string::npos ||
          !ParseIndex(strName, strPrefix.size(), nUnderscore, &iLight) ||
          !ParseIndex(strName, nUnderscore + 1, nDot, &iCamera)) {
        continue;
      }
      if (PairFileName(strStem, iLight, iCamera, strExt) == strName) {
        keys.insert(PairKey(iLight, iCamera));
      }
    }
  }
  bool Has(int iLight, int iCamera) const { return keys.count(PairKey(iLight, iCamera)) != 0; }
  long long CountIn(const Walk& walk) const {
    long long nIn = 0;
    for (const std::uint64_t uKey : keys) nIn += walk.Has(LightOf(uKey), CameraOf(uKey));
    return nIn;
  }
};

// A folder of the command line, listed once.
struct Folder {
  const char* strArgument;  // "srcImagesDir"
  std::string strDir;
  std::vector<std::string> names;
  bool bListed = false;
};

int ListFolder(Folder* pFolder, const char* strHolds, Findings* pFindings) {
  if (ReadFolderNames(pFolder->strDir, &pFolder->names) != 0) {
    pFindings->Error(FormatText("%s %s cannot be read: %s; give the folder that holds %s",
                                pFolder->strArgument, Printable(pFolder->strDir).c_str(),
                                std::strerror(errno), strHolds));
    return -1;
  }
  pFolder->bListed = true;
  return 0;
}

std::string InFolder(const std::string& strDir, const std::string& strName) {
  return strDir + "/" + strName;
}

// Missing files of one kind: the count, and the first few in walk order. The walk is followed
// only until those are found, so it costs at most the files present plus a few steps.
void ReportMissing(const Walk& walk, const PairFiles& files, const Folder& folder,
                   const char* strWhat, Findings* pFindings) {
  if (!folder.bListed) return;
  const long long nMissing = walk.Pairs() - files.CountIn(walk);
  if (nMissing <= 0) return;
  std::vector<std::string> named;
  walk.ForEach([&](int iLight, int iCamera) {
    if (!files.Has(iLight, iCamera)) {
      named.push_back(
          InFolder(folder.strDir, PairFileName(files.strStem, iLight, iCamera, files.strExt)));
    }
    return named.size() < static_cast<std::size_t>(kNamedFiles);
  });
  pFindings->Error(FormatText(
      "%lld of the %lld %s the walk needs are missing: %s; add them, or give the numLights and "
      "numCameras of the capture",
      nMissing, walk.Pairs(), strWhat, NameSome(named, nMissing).c_str()));
}

// numLights, numCameras and the skips: a walk that does nothing, and what the skips leave out.
void CheckWalk(int argc, char** argv, const Walk& walk, Findings* pFindings) {
  if (walk.iLights <= 0) {
    pFindings->Error(FormatText("numLights is %d: the walk does nothing; give the number of lights",
                                walk.iLights));
  }
  if (walk.iCameras <= 0) {
    pFindings->Error(FormatText(
        "numCameras is %d: the walk does nothing; give the number of cameras", walk.iCameras));
  }
  const char* kSkipNames[] = {"skip_to_camera", "skip_to_light"};
  for (int n = 0; n < 2; ++n) {
    if (13 + n < argc && ParseLeadingInt(argv[13 + n]) < 0) {
      pFindings->Warning(
          FormatText("%s %d counts as 0", kSkipNames[n], ParseLeadingInt(argv[13 + n])));
    }
  }
  if (walk.iCameras > 0 && walk.iFirstCamera >= walk.iCameras) {
    pFindings->Error(FormatText(
        "skip_to_camera %d is not below numCameras %d: nothing would be done; give a camera from "
        "0 to %d",
        walk.iFirstCamera, walk.iCameras, walk.iCameras - 1));
  } else if (walk.iLights > 0 && walk.iFirstLight >= walk.iLights) {
    pFindings->Error(FormatText(
        "skip_to_light %d is not below numLights %d: camera %02d would do no light; give a light "
        "from 0 to %d",
        walk.iFirstLight, walk.iLights, walk.iFirstCamera, walk.iLights - 1));
  }
}

// What the walk writes, at most: the float files exactly, the PNGs as if stored uncompressed
// (deflate's stored blocks and the chunks' framing added).
long long BytesWritten(const RunPlan& plan, const Walk& walk) {
  const long long nN = runSettings.iTextureSize > 0 ? runSettings.iTextureSize : 0;
  long long nPerPair = 0;
  if (plan.bWriteFloat) nPerPair += 12 * nN * nN;
  if (plan.bWritePng) {
    const long long nRaw = nN * (3 * nN + 1);
    nPerPair += nRaw + nRaw / 100 + 1024;
  }
  long long nAll = 0;
  if (__builtin_mul_overflow(nPerPair, walk.Pairs(), &nAll)) return LLONG_MAX;
  return nAll;
}

std::string DescribeBytes(long long nBytes) {
  const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
  double dValue = static_cast<double>(nBytes);
  int iUnit = 0;
  while (dValue >= 1000 && iUnit < 6) {
    dValue /= 1000;
    ++iUnit;
  }
  if (iUnit == 0) return FormatText("%lld bytes", nBytes);
  return FormatText("%lld bytes (%.1f %s)", nBytes, dValue, kUnits[iUnit]);
}

// The capture's folders, each listed once, and what they hold.
class Capture {
 public:
  explicit Capture(const RunPlan& plan) : plan_(plan) {
    points_ = {"texPointsDir", plan.strTexPointsDir, {}, false};
    photos_ = {"srcImagesDir", plan.strSrcImagesDir, {}, false};
    refs_ = {"gaussImgagesDir", plan.strGaussImagesDir, {}, false};
    dest_ = {"destImagesDir", plan.strDestImagesDir, {}, false};
    if (runSettings.bNormalize) {
      high_ = {"refl1", "png", {}};
      low_ = {"refl0", "png", {}};
      gauss_ = {"gaussSpec", "png", {}};
    } else {
      high_ = {"refl", "png", {}};
    }
    pngOut_ = {runSettings.bNormalize ? "norm_btf" : "btf", "png", {}};
    floatOut_ = {"norm_btf", "float", {}};
  }

  void ListAll(Findings* pFindings) {
    if (ListFolder(&points_, "texturePoints3d.txt and the camera files", pFindings) == 0) {
      for (const std::string& strName : points_.names) {
        const std::size_t nPrefix = std::strlen("texturePoints2d_");
        int iCamera = 0;
        if (strName.size() > nPrefix + 4 &&
            ParseIndex(strName, nPrefix, strName.size() - 4, &iCamera) &&
            CameraFileName(points_.strDir, iCamera) == InFolder(points_.strDir, strName)) {
          cameraFiles_.insert(iCamera);
        }
      }
    }
    if (ListFolder(&photos_, "the photographs", pFindings) == 0) {
      high_.Collect(photos_.names);
      if (runSettings.bNormalize) low_.Collect(photos_.names);
    }
    if (runSettings.bNormalize && ListFolder(&refs_, "the references", pFindings) == 0) {
      gauss_.Collect(refs_.names);
    }
    // The destination's own errors come with its other checks.
    if (ReadFolderNames(dest_.strDir, &dest_.names) == 0) {
      dest_.bListed = true;
      if (plan_.bWritePng) pngOut_.Collect(dest_.names);
      if (plan_.bWriteFloat) floatOut_.Collect(dest_.names);
    } else {
      iDestErrno_ = errno;
    }
  }

  void CheckFilesAgainstWalk(const Walk& walk, Findings* pFindings) {
    if (walk.Pairs() <= 0) return;
    CheckSwappedCounts(walk, pFindings);
    if (points_.bListed) {
      const long long nNeeded = walk.iCameras - walk.iFirstCamera;
      long long nPresent = 0;
      for (const int iCamera : cameraFiles_)
        nPresent += iCamera >= walk.iFirstCamera && iCamera < walk.iCameras;
      if (nPresent < nNeeded) {
        std::vector<std::string> named;
        for (int iCamera = walk.iFirstCamera; iCamera < walk.iCameras && named.size() < kNamedFiles;
             ++iCamera) {
          if (!cameraFiles_.count(iCamera))
            named.push_back(CameraFileName(points_.strDir, iCamera));
        }
        pFindings->Error(FormatText(
            "%lld of the %lld camera files the walk needs are missing: %s; add them, or give the "
            "numCameras of the capture",
            nNeeded - nPresent, nNeeded, NameSome(named, nNeeded - nPresent).c_str()));
      }
    }
    ReportMissing(walk, high_, photos_, runSettings.bNormalize ? "high exposures" : "photographs",
                  pFindings);
    if (runSettings.bNormalize) {
      ReportMissing(walk, low_, photos_, "low exposures", pFindings);
      ReportMissing(walk, gauss_, refs_, "references", pFindings);
    }
    CheckBeyondWalk(walk, pFindings);
  }

  // After a stop, the walk resumes at the first pair without its outputs. A resume elsewhere
  // leaves pairs undone, or does them again.
  void CheckResume(const Walk& walk, Findings* pFindings) {
    if (walk.Pairs() <= 0 || (walk.iFirstCamera == 0 && walk.iFirstLight == 0)) return;
    std::string strLeftOut;
    if (walk.iFirstCamera > 0) {
      strLeftOut = walk.iFirstCamera == 1 ? "camera 00"
                                          : FormatText("cameras 00 to %02d", walk.iFirstCamera - 1);
    }
    if (walk.iFirstLight > 0) {
      if (!strLeftOut.empty()) strLeftOut += " and ";
      strLeftOut += walk.iFirstLight == 1
                        ? FormatText("light 000 of camera %02d", walk.iFirstCamera)
                        : FormatText("lights 000 to %03d of camera %02d", walk.iFirstLight - 1,
                                     walk.iFirstCamera);
    }
    std::string strLine = FormatText("skip_to_camera %d skip_to_light %d: the walk leaves out %s",
                                     walk.iFirstCamera, walk.iFirstLight, strLeftOut.c_str());
    if (!dest_.bListed) {
      pFindings->Warning(strLine);
      return;
    }
    // The pairs from the start of the whole walk whose outputs are all there.
    Walk whole = walk;
    whole.iFirstCamera = whole.iFirstLight = 0;
    long long nDone = 0;
    int iDoneLight = 0, iDoneCamera = whole.iCameras;
    whole.ForEach([&](int iLight, int iCamera) {
      if (!HasOutputs(iLight, iCamera)) {
        iDoneLight = iLight;
        iDoneCamera = iCamera;
        return false;
      }
      ++nDone;
      return true;
    });
    if (iDoneCamera == walk.iFirstCamera && iDoneLight == walk.iFirstLight) {
      pFindings->Warning(strLine +
                         FormatText(", whose outputs %s holds", Printable(dest_.strDir).c_str()));
      return;
    }
    const std::string strResume =
        FormatText("skip_to_camera %d skip_to_light %d", iDoneCamera, iDoneLight);
    if (iDoneCamera == walk.iFirstLight && iDoneLight == walk.iFirstCamera) {
      pFindings->Error(FormatText(
          "skip_to_camera %d and skip_to_light %d look swapped: %s holds the outputs up to "
          "camera %02d, light %03d; give %s",
          walk.iFirstCamera, walk.iFirstLight, Printable(dest_.strDir).c_str(), iDoneCamera,
          iDoneLight, strResume.c_str()));
      return;
    }
    long long nLeftOut = 0, nLeftOutDone = 0;
    whole.ForEach([&](int iLight, int iCamera) {
      if (walk.Has(iLight, iCamera)) return false;
      ++nLeftOut;
      nLeftOutDone += HasOutputs(iLight, iCamera);
      return true;
    });
    if (iDoneCamera < whole.iCameras && nLeftOutDone < nLeftOut) {
      strLine += FormatText(
          ", and %lld of those %lld pairs have no outputs in %s, the first camera %02d, light "
          "%03d; to do them, give %s",
          nLeftOut - nLeftOutDone, nLeftOut, Printable(dest_.strDir).c_str(), iDoneCamera,
          iDoneLight, strResume.c_str());
    }
    pFindings->Warning(strLine);
  }

  void CheckDestination(const Walk& walk, long long nBytes, Findings* pFindings) {
    const std::string strDest = Printable(dest_.strDir);
    if (!dest_.bListed) {
      if (iDestErrno_ == ENOENT) {
        pFindings->Error(FormatText("destImagesDir %s does not exist: create it before the run",
                                    strDest.c_str()));
      } else {
        pFindings->Error(
            FormatText("destImagesDir %s cannot be read: %s; give a folder for the "
                       "textures",
                       strDest.c_str(), std::strerror(iDestErrno_)));
      }
      return;
    }
    if (access(dest_.strDir.c_str(), W_OK | X_OK) != 0) {
      pFindings->Error(
          FormatText("destImagesDir %s cannot be written: %s; give a folder you may "
                     "write to",
                     strDest.c_str(), std::strerror(errno)));
      return;
    }
    struct statvfs fs = {};
    if (statvfs(dest_.strDir.c_str(), &fs) == 0) {
      const unsigned long long nFree = static_cast<unsigned long long>(fs.f_bavail) *
                                       static_cast<unsigned long long>(fs.f_frsize);
      if (nBytes > 0 && nFree < static_cast<unsigned long long>(nBytes)) {
        pFindings->Error(FormatText(
            "destImagesDir %s has %s free, the walk writes up to %s: free some space or give "
            "another folder",
            strDest.c_str(), DescribeBytes(static_cast<long long>(nFree)).c_str(),
            DescribeBytes(nBytes).c_str()));
      }
    }
    long long nReplaced = 0;
    if (plan_.bWritePng) nReplaced += pngOut_.CountIn(walk);
    if (plan_.bWriteFloat) nReplaced += floatOut_.CountIn(walk);
    if (nReplaced > 0) {
      pFindings->Warning(
          FormatText("destImagesDir %s already holds %s of this walk, which the "
                     "run would replace",
                     strDest.c_str(), Plural(nReplaced, "output", "outputs").c_str()));
    }
  }

  void CheckGrid(Findings* pFindings) {
    const int iN = runSettings.iTextureSize;
    if (iN < 1) {
      pFindings->Error(FormatText("textureSize must be at least 1, not %d", iN));
      return;
    }
    const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
    texPoints3d_ = AllocateArray<TexPoint3d>(nTexels);
    if (!texPoints3d_) {
      pFindings->Error(
          FormatText("textureSize %d: out of memory for its grid; give the texture's "
                     "size",
                     iN));
      return;
    }
    std::string strError;
    if (ReadTexPoints3d(plan_.strTexPointsDir, iN, texPoints3d_.get(), &strError) != 0) {
      pFindings->Error(FromBuilderLine(strError));
      texPoints3d_.reset();
    }
  }

 private:
  // A line of the builder's readers ("Error reading texture points File p/x.txt: record 2 of 4
  // ..."), said the check's way.
  static std::string FromBuilderLine(std::string strLine) {
    const std::string kReading = "Error reading texture points File ";
    const std::string kOpening = "Error opening texture points File ";
    if (strLine.compare(0, kReading.size(), kReading) == 0) return strLine.substr(kReading.size());
    if (strLine.compare(0, kOpening.size(), kOpening) == 0) {
      return strLine.substr(kOpening.size()) + ": cannot be opened; " +
             "check the name and its permissions";
    }
    return strLine;
  }

  bool HasOutputs(int iLight, int iCamera) const {
    return (!plan_.bWritePng || pngOut_.Has(iLight, iCamera)) &&
           (!plan_.bWriteFloat || floatOut_.Has(iLight, iCamera));
  }

  // numLights and numCameras exchanged: the photographs fit the other way round and not as given.
  void CheckSwappedCounts(const Walk& walk, Findings* pFindings) {
    if (walk.iLights == walk.iCameras || !photos_.bListed) return;
    const auto CountWithin = [&](int iLights, int iCameras) {
      long long nIn = 0;
      for (const std::uint64_t uKey : high_.keys) {
        nIn += LightOf(uKey) < iLights && CameraOf(uKey) < iCameras;
      }
      return nIn;
    };
    const long long nGiven = static_cast<long long>(walk.iLights) * walk.iCameras;
    if (CountWithin(walk.iLights, walk.iCameras) == nGiven) return;
    if (CountWithin(walk.iCameras, walk.iLights) != nGiven) return;
    pFindings->Error(FormatText(
        "numLights %d and numCameras %d look swapped: the photographs are of %d lights and %d "
        "cameras; give numLights %d numCameras %d",
        walk.iLights, walk.iCameras, walk.iCameras, walk.iLights, walk.iCameras, walk.iLights));
  }

  // Files of cameras or lights beyond the walk: most often a count one too small.
  void CheckBeyondWalk(const Walk& walk, Findings* pFindings) {
    int iFirstCamera = INT_MAX, iLastCamera = -1, iFirstLight = INT_MAX, iLastLight = -1;
    const auto Note = [&](int iLight, int iCamera) {
      if (iCamera >= walk.iCameras) {
        iFirstCamera = std::min(iFirstCamera, iCamera);
        iLastCamera = std::max(iLastCamera, iCamera);
      } else if (iLight >= walk.iLights) {
        iFirstLight = std::min(iFirstLight, iLight);
        iLastLight = std::max(iLastLight, iLight);
      }
    };
    for (const PairFiles* pFiles : {&high_, &low_, &gauss_}) {
      for (const std::uint64_t uKey : pFiles->keys) Note(LightOf(uKey), CameraOf(uKey));
    }
    for (const int iCamera : cameraFiles_) Note(0, iCamera);
    if (iLastCamera >= 0) {
      pFindings->Warning(FormatText(
          "%s, but numCameras is %d: give numCameras %d to include %s",
          iFirstCamera == iLastCamera
              ? FormatText("camera %02d has files", iFirstCamera).c_str()
              : FormatText("cameras %02d to %02d have files", iFirstCamera, iLastCamera).c_str(),
          walk.iCameras, iLastCamera + 1, iFirstCamera == iLastCamera ? "it" : "them"));
    }
    if (iLastLight >= 0) {
      pFindings->Warning(FormatText(
          "%s, but numLights is %d: give numLights %d to include %s",
          iFirstLight == iLastLight
              ? FormatText("light %03d has photographs", iFirstLight).c_str()
              : FormatText("lights %03d to %03d have photographs", iFirstLight, iLastLight).c_str(),
          walk.iLights, iLastLight + 1, iFirstLight == iLastLight ? "it" : "them"));
    }
  }

  const RunPlan& plan_;
  Folder points_, photos_, refs_, dest_;
  int iDestErrno_ = 0;
  PairFiles high_, low_, gauss_, pngOut_, floatOut_;
  std::unordered_set<int> cameraFiles_;
  CArray<TexPoint3d> texPoints3d_;
};

}  // namespace

int RunCheck(int argc, char** argv, std::FILE* pOut) {
  const int iArgs = argc - 1;
  if (iArgs < 12 || iArgs > 14) {
    std::fprintf(pOut, "warpsmith-check: error: %d arguments, Warpsmith takes 12 to 14\n%s", iArgs,
                 kCheckUsage);
    return 2;
  }
  const int iMode = ParseLeadingInt(argv[7]);
  if (iMode < 1 || iMode > 4) {
    std::fprintf(pOut,
                 "warpsmith-check: error: output mode \"%s\" is read as %d: give 1 (rectify), 2 "
                 "(8-bit), 3 (float) or 4 (both)\n%s",
                 Printable(argv[7]).c_str(), iMode, kCheckUsage);
    return 2;
  }

  Findings findings(pOut);
  CheckNumbers(argc, argv, &findings);
  RunPlan plan;
  std::string strError;
  if (ParseCommandLine(argc, argv, &plan, &strError) != 0) {
    // An exposure value Warpsmith refuses; its line, without its "Error: ".
    const std::string kPrefix = "Error: ";
    if (strError.compare(0, kPrefix.size(), kPrefix) == 0) strError.erase(0, kPrefix.size());
    findings.Error(strError);
  }

  Walk walk;
  walk.iLights = plan.iNumLights;
  walk.iCameras = plan.iNumCameras;
  walk.iFirstCamera = plan.iSkipToCamera;
  walk.iFirstLight = plan.iSkipToLight;
  CheckWalk(argc, argv, walk, &findings);

  Capture capture(plan);
  capture.ListAll(&findings);
  capture.CheckFilesAgainstWalk(walk, &findings);
  capture.CheckResume(walk, &findings);
  const long long nBytes = BytesWritten(plan, walk);
  capture.CheckDestination(walk, nBytes, &findings);
  capture.CheckGrid(&findings);

  std::fprintf(pOut, "warpsmith-check: %s, %s; the walk makes %s and writes up to %s\n",
               Plural(findings.iErrors, "error", "errors").c_str(),
               Plural(findings.iWarnings, "warning", "warnings").c_str(),
               Plural(walk.Pairs(), "pair", "pairs").c_str(), DescribeBytes(nBytes).c_str());
  return findings.iErrors > 0 ? 1 : 0;
}
