/*
 * Parses the command line, finds the capture's float textures and writes them either as one EXR
 * image per texture or as one HDF5 cube. RunExport drives the steps in order: ParseCommandLine,
 * then FindFloatTextures, then FindDirections when --points is given, and last ExportExr or
 * ExportCube. A step that fails hands its text back in a string, and RunExport or the exporter
 * that called it prints the line. ExportExr runs its own worker threads over a shared index, while
 * ExportCube sorts the files into a CubeSource and leaves bands and reading to PlanCube and
 * WriteCube.
 */
#include "export_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "c_handles.h"
#include "capture_textures.h"
#include "cube_export.h"
#include "exr_export.h"
#include "layout.h"
#include "tex_geometry.h"
#include "text_format.h"

#ifndef BTF_VERSION
// A definition from the build must be a quoted string literal too, since it is joined to
// "btf-export " by literal concatenation.
#define BTF_VERSION "unknown"
#endif

namespace {

// Printed with fputs, which adds no newline, so the text carries its own.
const char kUsage[] =
    "usage : btf-export exr  <sampleID> OUTDIR [--half] [--points DIR] [--threads N]\n"
    "        btf-export exr  --textures DIR OUTDIR [--half] [--points DIR] [--threads N]\n"
    "        btf-export cube <sampleID> FILE.h5 [--memory BYTES] [--points DIR] [--threads N]\n"
    "        btf-export cube --textures DIR FILE.h5 [--memory BYTES] [--points DIR] "
    "[--threads N]\n";

// 1 GiB, the memory for a cube when --memory is not given.
constexpr std::size_t kDefaultMemory = std::size_t{1} << 30;
// 12 bytes a texel. TextureSizeOf writes the same 12 as a plain number, so the two must change
// together.
constexpr std::size_t kTexelBytes = 3 * sizeof(float);

// Filled by ParseCommandLine, which refuses an option of the other format, so bHalf stays false
// for a cube and nMemory keeps its default for exr.
struct ExportSettings {
  bool bCube = false;
  bool bFolder = false;        // --textures DIR instead of a sampleID
  std::string strWhat;         // the sampleID or DIR
  std::string strDestination;  // OUTDIR or FILE.h5
  std::string strPointsDir;    // --points, empty without
  bool bHalf = false;
  std::size_t nMemory = kDefaultMemory;
  // 0 stands for "not given" until ParseCommandLine puts a count in its place.
  int iThreads = 0;
};

// A byte count, plain or with K, M or G (KiB, MiB, GiB) after it.
bool ParseBytes(const char* str, std::size_t* pnBytes) {
  // strtoull would skip leading spaces and accept a sign, turning "-5" into a huge number, so the
  // first character must be a digit.
  if (*str < '0' || *str > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a failure here.
  errno = 0;
  char* pEnd = nullptr;
  const unsigned long long lValue = std::strtoull(str, &pEnd, 10);
  if (errno != 0) return false;
  // The suffix becomes a shift: "2G" is 2 << 30 = 2147483648. After the suffix the text must end,
  // so "1GB" and "1T" are both refused.
  unsigned iShift = 0;
  if (*pEnd == 'K' || *pEnd == 'k') iShift = 10;
  if (*pEnd == 'M' || *pEnd == 'm') iShift = 20;
  if (*pEnd == 'G' || *pEnd == 'g') iShift = 30;
  if (iShift != 0) ++pEnd;
  // The limit is tested before the shift, as a shifted value that has lost its top bits could look
  // small again. The second test matters where size_t is narrower than unsigned long long.
  if (*pEnd != '\0' || lValue > (ULLONG_MAX >> iShift) ||
      (lValue << iShift) > static_cast<unsigned long long>(SIZE_MAX)) {
    return false;
  }
  *pnBytes = static_cast<std::size_t>(lValue << iShift);
  return true;
}

// Takes a plain decimal count from 1 to 1024. The first digit must be 1 to 9, which rules out 0,
// signs, spaces and leading zeros such as "08".
bool ParseCount(const char* str, int* piCount) {
  if (*str < '1' || *str > '9') return false;
  errno = 0;
  char* pEnd = nullptr;
  const long lValue = std::strtol(str, &pEnd, 10);
  if (errno != 0 || *pEnd != '\0' || lValue > 1024) return false;
  *piCount = static_cast<int>(lValue);
  return true;
}

// Reads the command line into *pSettings. Returns 0, or -1 with the line to print.
int ParseCommandLine(int argc, char** argv, ExportSettings* pSettings, std::string* pstrError) {
  // RunExport has already checked that argv[1] exists and is exr or cube.
  const std::string strFormat = argv[1];
  pSettings->bCube = strFormat == "cube";
  // The option that belongs to the other format, so that it gets a clearer message than an unknown
  // option does.
  const char* strOther = pSettings->bCube ? "--half" : "--memory";
  std::vector<std::string> positional;
  for (int n = 2; n < argc; ++n) {
    const std::string strArg = argv[n];
    // With exr, --memory is not counted as taking a value, so even as the last argument it is
    // reported as an option of the wrong format.
    const bool bValue = strArg == "--textures" || strArg == "--points" || strArg == "--threads" ||
                        (pSettings->bCube && strArg == "--memory");
    if (bValue && n + 1 == argc) {
      *pstrError = "btf-export: " + strArg + " needs a value after it";
      return -1;
    }
    // The check above guarantees an argument after these options, so ++n stays below argc. The
    // value is taken even if it starts with a dash, and a repeated option replaces the earlier
    // value.
    if (strArg == "--textures") {
      pSettings->bFolder = true;
      pSettings->strWhat = argv[++n];
    } else if (strArg == "--points") {
      pSettings->strPointsDir = argv[++n];
    } else if (strArg == "--threads") {
      if (!ParseCount(argv[++n], &pSettings->iThreads)) {
        *pstrError =
            FormatText("btf-export: --threads takes a count from 1 to 1024, not \"%s\"", argv[n]);
        return -1;
      }
    } else if (strArg == "--memory" && pSettings->bCube) {
      if (!ParseBytes(argv[++n], &pSettings->nMemory)) {
        *pstrError = FormatText(
            "btf-export: --memory takes a number of bytes, such as 1073741824 or 1G (also K "
            "and M), not \"%s\"",
            argv[n]);
        return -1;
      }
    } else if (strArg == "--half" && !pSettings->bCube) {
      pSettings->bHalf = true;
    } else if (strArg == strOther) {
      *pstrError = FormatText("btf-export: %s is an option of btf-export %s, not of %s", strOther,
                              pSettings->bCube ? "exr" : "cube", strFormat.c_str());
      return -1;
    } else if (strArg.size() > 1 && strArg[0] == '-') {
      *pstrError = "btf-export: unknown option " + strArg + "; see man btf-export";
      return -1;
    } else {
      // A lone "-" and an empty string land here too. The empty one counts as an argument and is
      // refused below.
      positional.push_back(strArg);
    }
  }
  // --textures already names the input, which leaves the destination as the one positional
  // argument.
  const std::size_t nWanted = pSettings->bFolder ? 1 : 2;
  const char* strDestination = pSettings->bCube ? "FILE.h5" : "OUTDIR";
  if (positional.size() != nWanted) {
    *pstrError =
        FormatText("btf-export: %s takes %s %s, and was given %zu argument%s besides the options",
                   strFormat.c_str(), pSettings->bFolder ? "--textures DIR and" : "<sampleID> and",
                   strDestination, positional.size(), positional.size() == 1 ? "" : "s");
    return -1;
  }
  if (!pSettings->bFolder) pSettings->strWhat = positional[0];
  // The last argument is the destination in both forms, with one positional or with two.
  pSettings->strDestination = positional.back();
  if (pSettings->strWhat.empty() || pSettings->strDestination.empty()) {
    *pstrError = "btf-export: an empty argument names no file; give the " +
                 std::string(pSettings->strWhat.empty() ? "sampleID or folder" : strDestination);
    return -1;
  }
  // hardware_concurrency may return 0 when the number is unknown, which the clamp raises to 1. A
  // machine of 64 threads gets 8; more must be asked for with --threads.
  if (pSettings->iThreads == 0) {
    pSettings->iThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  }
  return 0;
}

// The float textures found, by time step, light and view.
struct FloatTextures {
  CaptureTextures capture;
  // These point into capture.textures, so that vector must not change once they are set, and a
  // copy of this struct would still point into the original.
  std::vector<const CaptureTexture*> textures;  // those with a float file
  // Sorted and without duplicates once FindFloatTextures is done; an index's place in its list is
  // its position along that axis of the cube.
  std::vector<int> times, lights, views;
  int iTextureSize = 0;
};

// Sorting comes first because std::unique drops only neighbours that are equal: {4, 1, 4, 2}
// becomes {1, 2, 4}.
std::vector<int> Sorted(std::vector<int> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
}

// N from a float file's size: 12 x N x N bytes.
int TextureSizeOf(const std::string& strFile, int* piTextureSize, std::string* pstrError) {
  struct stat status;
  if (stat(strFile.c_str(), &status) != 0) {
    *pstrError =
        FormatText("Error reading float File %s: %s", strFile.c_str(), std::strerror(errno));
    return -1;
  }
  const long long lTexels = static_cast<long long>(status.st_size) / 12;
  // The root is taken in floating point and may be off by one for a large count, so the two loops
  // settle it in whole numbers.
  long long lSide = static_cast<long long>(std::sqrt(static_cast<double>(lTexels)));
  while (lSide * lSide > lTexels) --lSide;
  while ((lSide + 1) * (lSide + 1) <= lTexels) ++lSide;
  // 300 bytes are 25 texels, so N is 5. 144 bytes are 12 texels, whose whole root 3 gives only 9,
  // so they are refused, as is an empty file.
  if (status.st_size == 0 || status.st_size % 12 != 0 || lSide * lSide != lTexels ||
      lSide > 65535) {
    *pstrError = FormatText(
        "Error reading float File %s: its %lld bytes are not 12 x N x N for any textureSize N",
        strFile.c_str(), static_cast<long long>(status.st_size));
    return -1;
  }
  *piTextureSize = static_cast<int>(lSide);
  return 0;
}

// Lists the capture by sampleID or by folder, keeps the textures that have a float file and
// derives the three index lists and N. Finding none is an error, so the exporters can count on at
// least one texture.
int FindFloatTextures(const ExportSettings& settings, FloatTextures* pFound,
                      std::string* pstrError) {
  CaptureTextures& capture = pFound->capture;
  const int iListed = settings.bFolder
                          ? ListFolderTextures(settings.strWhat, &capture, pstrError)
                          : ListTimeStepTextures(settings.strWhat, &capture, pstrError);
  if (iListed != 0) return -1;
  for (const CaptureTexture& texture : capture.textures) {
    if (!texture.bFloat) continue;
    pFound->textures.push_back(&texture);
    pFound->times.push_back(texture.iTime);
    pFound->lights.push_back(texture.iLight);
    pFound->views.push_back(texture.iView);
  }
  if (pFound->textures.empty()) {
    const std::string strFolders =
        settings.bFolder ? settings.strWhat : TimeStepTexturesShown(settings.strWhat);
    *pstrError = "No float texture found as " +
                 JoinPath(strFolders, PairFilesShown(kNormalizedStem, true)) + "." + kFloatExt;
    // The usual slip: a time-step folder given for the sampleID or for --textures.
    const std::string strTextures = JoinPath(settings.strWhat, kTexturesFolder);
    struct stat status;
    // This stat only decides whether the hint is added; if it fails, the message stands without
    // it.
    if (stat(strTextures.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      *pstrError += "; for one time step's textures give --textures " + strTextures;
    }
    return -1;
  }
  pFound->times = Sorted(pFound->times);
  pFound->lights = Sorted(pFound->lights);
  pFound->views = Sorted(pFound->views);
  // Only the first texture is measured. ExportExr holds each further file against this N when it
  // reads it, in ReadFloatFile.
  return TextureSizeOf(CaptureTexturePath(capture, *pFound->textures[0], true),
                       &pFound->iTextureSize, pstrError);
}

// One direction per view, from the grid and the camera files.
int FindDirections(const std::string& strPointsDir, const FloatTextures& found,
                   std::vector<ViewDirection>* pDirections, std::string* pstrError) {
  // The grid is read once, for N x N points, and serves every view.
  GridFrame frame;
  if (ReadGridFrame(strPointsDir, found.iTextureSize, &frame, pstrError) != 0) return -1;
  for (int iView : found.views) {
    ViewDirection direction;
    if (ReadViewDirection(strPointsDir, iView, frame, &direction, pstrError) != 0) return -1;
    // Pushed in the order of found.views, so directions[n] belongs to views[n]. ExportExr and
    // CubeSource both rely on this.
    pDirections->push_back(direction);
  }
  return 0;
}

// The absolute path of a folder, for attributes that must still mean something once the file
// has moved; the folder as given when it cannot be resolved.
std::string AbsoluteFolder(const std::string& strDir) {
  // With a null buffer realpath allocates the result, which the unique_ptr then frees. An empty
  // path would fail to resolve, so "." takes its place.
  std::unique_ptr<char, FreeDeleter> pPath(
      realpath(strDir.empty() ? "." : strDir.c_str(), nullptr));
  return pPath ? std::string(pPath.get()) : strDir;
}

// The folder part with its slash kept, so "/S" gives "/" rather than an empty string. A bare "S"
// gives ".".
std::string FolderOf(const std::string& strPath) {
  const std::size_t nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1);
}

// Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole string. A
// path that ends in a slash gives an empty name.
std::string BaseName(const std::string& strPath) { return strPath.substr(strPath.rfind('/') + 1); }

// A progress line rewritten in place on a terminal, nothing elsewhere.
class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* pOut) : pOut_(pOut), bShown_(isatty(fileno(pOut)) != 0) {}
  // Called from several worker threads at once in ExportExr; the mutex guards the last percentage
  // and keeps the lines from mixing.
  void Show(std::size_t nDone, std::size_t nAll, const char* strWhat) {
    if (!bShown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const int iPercent = static_cast<int>(nAll ? 100 * nDone / nAll : 100);
    // Redraws only when the whole percentage changes, so 1000 textures cause about 100 redraws.
    // The final call always draws.
    if (iPercent == iLastPercent_ && nDone != nAll) return;
    iLastPercent_ = iPercent;
    std::fprintf(pOut_, "\rbtf-export: %zu of %zu %s, %d%%", nDone, nAll, strWhat, iPercent);
    std::fflush(pOut_);
    bOpen_ = true;
  }
  // Ends the line, so what follows starts on a line of its own.
  void End() {
    // Takes no lock, so it must be called after the workers are joined. If no line was shown it
    // prints nothing.
    if (bOpen_) std::fputc('\n', pOut_);
    bOpen_ = false;
  }

 private:
  std::FILE* pOut_;
  bool bShown_;
  bool bOpen_ = false;
  // -1 equals no percentage, so the first call draws even at 0%.
  int iLastPercent_ = -1;
  std::mutex mutex_;
};

// Succeeds if the folder is already there. It makes one level only: a missing parent is an error.
int MakeFolder(const std::string& strDir, std::string* pstrError) {
  if (mkdir(strDir.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat status;
    if (stat(strDir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return 0;
    // Something other than a folder has this name. The EEXIST from mkdir would hide that, so the
    // message says "Not a directory" instead.
    errno = ENOTDIR;
  }
  *pstrError = FormatText("Error making folder %s: %s", strDir.c_str(), std::strerror(errno));
  return -1;
}

// Reads a whole float file of N x N texels into pfTexels.
int ReadFloatFile(const std::string& strFile, int iTextureSize, float* pfTexels,
                  std::string* pstrError) {
  // Both factors are widened before multiplying, since N may be up to 65535 and N x N x 12 would
  // overflow an int.
  const std::size_t nBytes =
      static_cast<std::size_t>(iTextureSize) * static_cast<std::size_t>(iTextureSize) * kTexelBytes;
  FilePtr pFile(std::fopen(strFile.c_str(), "rb"));
  struct stat status;
  if (!pFile || fstat(fileno(pFile.get()), &status) != 0) {
    *pstrError =
        FormatText("Error reading float File %s: %s", strFile.c_str(), std::strerror(errno));
    return -1;
  }
  // Checked before reading, because pfTexels has room for exactly nBytes.
  if (static_cast<std::size_t>(status.st_size) != nBytes) {
    *pstrError = FormatText(
        "Error reading float File %s: it holds %lld bytes, a texture of %d x %d texels as the "
        "others holds %zu",
        strFile.c_str(), static_cast<long long>(status.st_size), iTextureSize, iTextureSize,
        nBytes);
    return -1;
  }
  if (std::fread(pfTexels, 1, nBytes, pFile.get()) != nBytes) {
    *pstrError = FormatText("Error reading float File %s: %s", strFile.c_str(),
                            std::ferror(pFile.get()) ? std::strerror(errno) : "it ended early");
    return -1;
  }
  return 0;
}

// Makes all folders first, then lets the threads take textures one at a time until none is left or
// one fails. Files finished before a failure stay.
int ExportExr(const ExportSettings& settings, const FloatTextures& found,
              const std::vector<ViewDirection>& directions, std::FILE* pOut) {
  std::string strError;
  if (MakeFolder(settings.strDestination, &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  const CaptureTextures& capture = found.capture;
  const std::string strName = BaseName(settings.strWhat);
  // The folder of each time step's EXR files, and the absolute folder of its float files.
  std::map<int, std::string> outFolders, sourceFolders;
  // Done before any thread starts, so the workers only read these maps and need no lock for them.
  // With --textures the files go straight into OUTDIR.
  for (int iTime : found.times) {
    std::string strOut = settings.strDestination;
    if (!settings.bFolder) {
      strOut = JoinPath(strOut, TimeStepFolderName(strName, iTime));
      if (MakeFolder(strOut, &strError) != 0) {
        std::fprintf(pOut, "%s\n", strError.c_str());
        return -1;
      }
    }
    outFolders[iTime] = strOut;
    sourceFolders[iTime] = AbsoluteFolder(capture.strFolders[static_cast<std::size_t>(iTime)]);
  }
  // From view index to place in directions: with views 1, 2 and 4, view 4 is at 2.
  std::map<int, std::size_t> viewPosition;
  for (std::size_t n = 0; n < found.views.size(); ++n) viewPosition[found.views[n]] = n;

  ProgressLine progress(pOut);
  // next hands out textures and done counts finished ones; they differ while files are in work.
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<bool> bFailed{false};
  std::mutex mutex;
  std::string strFirstError;
  const std::size_t nTexels =
      static_cast<std::size_t>(found.iTextureSize) * static_cast<std::size_t>(found.iTextureSize);
  const auto Work = [&] {
    // One buffer per thread, reused for each texture it takes.
    std::vector<float> texels(nTexels * 3);
    std::string strWhy;
    // A failure stops each thread before its next texture. Each n is handed out once, and a thread
    // that draws one past the end leaves the loop.
    for (std::size_t n; !bFailed && (n = next++) < found.textures.size();) {
      const CaptureTexture& texture = *found.textures[n];
      const std::string strSource = CaptureTexturePath(capture, texture, true);
      ExrTextureInfo info;
      info.iLight = texture.iLight;
      info.iView = texture.iView;
      // -1 marks that no time step is known, as a folder of textures does not tell one.
      info.iTime = settings.bFolder ? -1 : texture.iTime;
      info.iTextureSize = found.iTextureSize;
      info.strSourceFile = JoinPath(sourceFolders.at(texture.iTime), BaseName(strSource));
      info.strSoftware = "btf-export " BTF_VERSION;
      if (!directions.empty()) {
        info.bDirection = true;
        info.direction = directions[viewPosition.at(texture.iView)];
      }
      const std::string strExr =
          JoinPath(outFolders.at(texture.iTime),
                   PairFileName(kNormalizedStem, texture.iLight, texture.iView, kExrExt));
      int iResult = ReadFloatFile(strSource, found.iTextureSize, texels.data(), &strWhy);
      if (iResult == 0 &&
          WriteExrTexture(strExr, texels.data(), info, settings.bHalf, &strWhy) != 0) {
        strWhy = FormatText("Error writing EXR File %s: %s", strExr.c_str(), strWhy.c_str());
        iResult = -1;
      }
      if (iResult != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        // exchange returns the former value, so only the first thread to fail stores its message
        // and later ones drop theirs.
        if (!bFailed.exchange(true)) strFirstError = strWhy;
        return;
      }
      progress.Show(++done, found.textures.size(), "textures");
    }
  };
  std::vector<std::thread> threads;
  const std::size_t nThreads =
      std::min(static_cast<std::size_t>(settings.iThreads), found.textures.size());
  // Starts at 1 because the calling thread runs Work as well.
  for (std::size_t n = 1; n < nThreads; ++n) threads.emplace_back(Work);
  Work();
  for (std::thread& thread : threads) thread.join();
  progress.End();
  // All threads are joined by now, so strFirstError is read without the lock.
  if (bFailed) {
    std::fprintf(pOut, "%s\n", strFirstError.c_str());
    return -1;
  }
  std::fprintf(pOut, "Wrote %zu EXR files (%s, %d x %d) in %s\n", found.textures.size(),
               settings.bHalf ? "half" : "float", found.iTextureSize, found.iTextureSize,
               settings.strDestination.c_str());
  return 0;
}

// Lays the textures out on a full grid of times, lights and views, plans the bands within the
// memory allowed and has the cube written.
int ExportCube(const ExportSettings& settings, const FloatTextures& found,
               const std::vector<ViewDirection>& directions, std::FILE* pOut) {
  CubeSource source;
  const CaptureTextures& capture = found.capture;
  // A folder is resolved first so that "dir/" or "." still yields a name.
  source.strSampleID =
      settings.bFolder ? BaseName(AbsoluteFolder(settings.strWhat)) : BaseName(settings.strWhat);
  source.strSourceDir =
      AbsoluteFolder(settings.bFolder ? settings.strWhat : FolderOf(settings.strWhat));
  source.iTextureSize = found.iTextureSize;
  source.times = found.times;
  source.lights = found.lights;
  source.views = found.views;
  source.directions = directions;
  std::map<int, std::size_t> timePosition, lightPosition, viewPosition;
  for (std::size_t n = 0; n < found.times.size(); ++n) timePosition[found.times[n]] = n;
  for (std::size_t n = 0; n < found.lights.size(); ++n) lightPosition[found.lights[n]] = n;
  for (std::size_t n = 0; n < found.views.size(); ++n) viewPosition[found.views[n]] = n;
  const std::size_t nLights = found.lights.size(), nViews = found.views.size();
  // Every slot starts empty, which is how a missing texture is marked; the loop below fills those
  // that exist.
  source.strFiles.assign(found.times.size() * nLights * nViews, std::string());
  for (const CaptureTexture* pTexture : found.textures) {
    // With 2 lights and 3 views, time position 1, light position 1 and view position 2 give (1 * 2
    // + 1) * 3 + 2 = 11, the last of 12 slots.
    const std::size_t n =
        (timePosition.at(pTexture->iTime) * nLights + lightPosition.at(pTexture->iLight)) * nViews +
        viewPosition.at(pTexture->iView);
    source.strFiles[n] = CaptureTexturePath(capture, *pTexture, true);
  }
  const std::size_t nMissing = source.strFiles.size() - found.textures.size();

  CubePlan plan;
  std::string strError;
  if (PlanCube(source, settings.nMemory, settings.iThreads, &plan, &strError) != 0) {
    // PlanCube's text gets the program name put before it; WriteCube's is printed as it comes.
    std::fprintf(pOut, "btf-export: %s\n", strError.c_str());
    return -1;
  }
  ProgressLine progress(pOut);
  const int iResult = WriteCube(
      source, plan, settings.iThreads, settings.strDestination, "btf-export " BTF_VERSION,
      [&](std::size_t nDone, std::size_t nAll) { progress.Show(nDone, nAll, "bands"); }, &strError);
  // Before either outcome is printed, so that it starts on a new line.
  progress.End();
  if (iResult != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  std::fprintf(pOut,
               "Wrote %s: %zu time step%s x %d x %d texels x %zu light%s x %zu view%s, %zu "
               "missing, in %zu band%s\n",
               settings.strDestination.c_str(), found.times.size(),
               found.times.size() == 1 ? "" : "s", found.iTextureSize, found.iTextureSize, nLights,
               nLights == 1 ? "" : "s", nViews, nViews == 1 ? "" : "s", nMissing, plan.bands.size(),
               plan.bands.size() == 1 ? "" : "s");
  return 0;
}

}  // namespace

int RunExport(int argc, char** argv, std::FILE* pOut) {
  if (argc < 2 || (std::strcmp(argv[1], "exr") != 0 && std::strcmp(argv[1], "cube") != 0)) {
    const bool bHelp =
        argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (argc >= 2 && !bHelp) {
      std::fprintf(pOut, "btf-export: the format comes first, exr or cube, not \"%s\"\n", argv[1]);
    }
    std::fputs(kUsage, pOut);
    // Asking for help counts as success, while a missing or unknown format prints the same usage
    // and fails.
    return bHelp ? 0 : -1;
  }
  ExportSettings settings;
  std::string strError;
  if (ParseCommandLine(argc, argv, &settings, &strError) != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  FloatTextures found;
  std::vector<ViewDirection> directions;
  // The order matters: FindDirections needs the texture size and the views that FindFloatTextures
  // stores in found.
  if (FindFloatTextures(settings, &found, &strError) != 0 ||
      (!settings.strPointsDir.empty() &&
       FindDirections(settings.strPointsDir, found, &directions, &strError) != 0)) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  return settings.bCube ? ExportCube(settings, found, directions, pOut)
                        : ExportExr(settings, found, directions, pOut);
}
