#include "check.h"

#include <png.h>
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
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "c_handles.h"
#include "folder_names.h"
#include "png_io.h"
#include "processors.h"
#include "resample.h"
#include "run_loop.h"
#include "run_settings.h"
#include "sampled_reads.h"
#include "tex_geometry.h"
#include "text_format.h"

// RunCheck prints this after the error line in both cases where it returns 2. The text ends with
// its own newline, so the format strings that append it add none.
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
// Pairs spread over the walk whose pixels are read.
constexpr std::size_t kSampledPairs = 5;
// What the threads that check the cameras may hold beyond one thread's.
constexpr std::size_t kCameraThreadBytes = std::size_t{256} << 20;
// A sampled pair's files: high exposure, low exposure, reference.
constexpr std::size_t kFilesPerPair = 3;
// Exposure pixels compared must be this far above black in every channel of both exposures.
constexpr int kWellAboveBlack = 20;
// The measured ratio of the exposures may be this factor off expValHigh / expValLow.
constexpr double kExposureTolerance = 1.5;

// Every line the check prints, counted for the summary.
class Findings {
 public:
  // The stream is borrowed: it must stay open as long as this object is used, and it is not closed
  // here.
  explicit Findings(std::FILE* pOut) : pOut_(pOut) {}
  void Error(const std::string& strLine) {
    Print("error", strLine);
    ++iErrors;
  }
  void Warning(const std::string& strLine) {
    Print("warning", strLine);
    ++iWarnings;
  }
  // RunCheck reads both counters for the summary line, and only iErrors affects the exit status.
  // They count printed lines, not faulty files: a Tally that saw 10 bad files adds 4 here.
  int iErrors = 0;
  int iWarnings = 0;

 private:
  void Print(const char* strLevel, const std::string& strLine) {
    std::fprintf(pOut_, "warpsmith-check: %s: %s\n", strLevel, strLine.c_str());
  }
  std::FILE* pOut_;
};

// Lines found on another thread, kept to be printed in their order.
class HeldFindings {
 public:
  void Error(std::string strLine) { lines_.emplace_back(true, std::move(strLine)); }
  void Warning(std::string strLine) { lines_.emplace_back(false, std::move(strLine)); }
  void PrintTo(Findings* pFindings) const {
    for (const auto& [bError, strLine] : lines_) {
      if (bError) {
        pFindings->Error(strLine);
      } else {
        pFindings->Warning(strLine);
      }
    }
  }

 private:
  std::vector<std::pair<bool, std::string>> lines_;
};

// Findings of one kind, of which the first few are printed and the rest counted in one more
// line: a capture of 6,400 pairs with one fault in all of them gets four lines, not 6,400.
class Tally {
 public:
  // strMore is kept as a pointer, not copied, so it must outlive the Tally; the callers pass
  // string literals. It follows a number and the word "more", as in "7 more files of the walk
  // cannot be read".
  Tally(Findings* pFindings, bool bError, const char* strMore)
      : pFindings_(pFindings), bError_(bError), strMore_(strMore) {}
  void Add(const std::string& strLine) {
    // The count goes on past the printed lines, because Close needs the full total to say how many
    // were left out.
    if (++nCount_ <= kNamedFiles) Emit(strLine);
  }
  // The line for those not printed; once, after the last Add.
  void Close() {
    // With 10 calls of Add, three lines are already out and this one says "7 more ...". With three
    // or fewer nothing was held back, so nothing is printed.
    if (nCount_ > kNamedFiles) Emit(FormatText("%lld more %s", nCount_ - kNamedFiles, strMore_));
    nCount_ = 0;
  }

 private:
  void Emit(const std::string& strLine) {
    if (bError_) {
      pFindings_->Error(strLine);
    } else {
      pFindings_->Warning(strLine);
    }
  }
  Findings* pFindings_;
  bool bError_;
  const char* strMore_;
  long long nCount_ = 0;
};

// Command-line text as one line: control characters would start another.
std::string Printable(const std::string& strText) {
  std::string strOut;
  for (const char c : strText) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test below
    // 0x20. As an unsigned value it is 195 and is copied unchanged, so accented folder names stay
    // readable.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      // A newline inside an argument comes out as the four characters \x0A, which keeps each
      // finding on one line.
      strOut += FormatText("\\x%02X", b);
    } else {
      strOut += c;
    }
  }
  return strOut;
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 errors".
std::string Plural(long long nCount, const char* strOne, const char* strMany) {
  return FormatText("%lld %s", nCount, nCount == 1 ? strOne : strMany);
}

// "a, b, c and 5 more".
std::string NameSome(const std::vector<std::string>& names, long long nAll) {
  std::string strOut;
  for (std::size_t n = 0; n < names.size(); ++n) strOut += (n ? ", " : "") + names[n];
  // names may be just the first few of nAll items. When the list is complete, the two numbers
  // match and the tail is left off.
  if (nAll > static_cast<long long>(names.size())) {
    strOut += FormatText(" and %lld more", nAll - static_cast<long long>(names.size()));
  }
  return strOut;
}

// ---- The numbers of the command line ----

struct NumberArgument {
  // An index into argv, where 0 is the program, so it equals the argument's place in the usage
  // text. Positions 1 to 4 are folders and have no entry in the table.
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
    // The two skips may be absent, and argv has no text to read at those positions then.
    if (number.iPosition >= argc) continue;
    const char* strArg = argv[number.iPosition];
    char* pEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would otherwise be taken for ERANGE below.
    errno = 0;
    bool bOutOfRange = false;
    std::string strRead;
    if (number.bReal) {
      // Only the end position is wanted from this call; the value shown in the message comes from
      // ParseLeadingDouble.
      std::strtod(strArg, &pEnd);
      strRead = FormatText("%g", ParseLeadingDouble(strArg));
    } else {
      const long lValue = std::strtol(strArg, &pEnd, 10);
      // Both tests are needed. Where long has 64 bits, "3000000000" converts without ERANGE but is
      // above INT_MAX, 2147483647; where long has 32 bits the same text is caught by ERANGE
      // instead.
      bOutOfRange = errno == ERANGE || lValue > INT_MAX || lValue < INT_MIN;
      strRead = FormatText("%d", ParseLeadingInt(strArg));
    }
    // Trailing blanks are accepted, so "20 " passes as a plain number. For "2O" the pointer stops
    // at the letter O and the argument is reported.
    const char* pRest = pEnd;
    while (*pRest == ' ' || *pRest == '\t') ++pRest;
    const std::string strSaid = FormatText("%s \"%s\" is read as %s", number.strName,
                                           Printable(strArg).c_str(), strRead.c_str());
    // The order of the cases matters: text without a leading number also leaves characters behind,
    // and would get the wrong advice if the next case came first. An argument gets at most one of
    // the three lines.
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
  // Lights and cameras count from 0, so valid indices end one below iLights and iCameras. The two
  // first values apply at the start of the walk only; from the second camera on, each camera
  // begins again at light 0.
  int iLights = 0;
  int iCameras = 0;
  int iFirstCamera = 0;
  int iFirstLight = 0;

  int FirstLightOf(int iCamera) const { return iCamera == iFirstCamera ? iFirstLight : 0; }
  // Must agree with ForEach and Pairs on which pairs belong to the walk, because ReportMissing
  // subtracts a count made with Has from Pairs and then looks for the missing names with ForEach.
  bool Has(int iLight, int iCamera) const {
    return iCamera >= iFirstCamera && iCamera < iCameras && iLight >= FirstLightOf(iCamera) &&
           iLight < iLights;
  }
  long long Pairs() const {
    // With no camera left after the skip, the formula below would multiply by a negative number of
    // full cameras.
    if (iCameras <= iFirstCamera || iLights <= 0) return 0;
    // The first camera contributes what its skip leaves, the others all their lights. With 4
    // lights, 3 cameras, first camera 1 and first light 2, that is 2 + 1 * 4 = 6 pairs. The
    // maximum keeps a skip beyond the last light from subtracting pairs, and the cast makes the
    // product 64 bits wide.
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

// The camera goes into the upper half, so sorting keys as plain numbers gives walk order, on which
// InWalk relies. Light 3 of camera 1 becomes 0x0000000100000003. Each int passes through uint32_t
// first, so that a negative light could not spread sign bits over the camera's half.
std::uint64_t PairKey(int iLight, int iCamera) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(iCamera)) << 32) |
         static_cast<std::uint32_t>(iLight);
}
int LightOf(std::uint64_t uKey) { return static_cast<int>(uKey & 0xFFFFFFFFu); }
int CameraOf(std::uint64_t uKey) { return static_cast<int>(uKey >> 32); }

// The files of one kind that a folder holds, by (light, camera): exactly the names the builder
// forms, so "refl1_3_0.png" or "refl1_0003_00.png" is no photograph of the walk.
struct PairFiles {
  // The stem and extension pick the kind of file. They have to be set before Collect is called,
  // and both are held as pointers, not as copies.
  const char* strStem = "";
  const char* strExt = "";
  std::unordered_set<std::uint64_t> keys;

  void Collect(const std::vector<std::string>& names) {
    for (const std::string& strName : names) {
      int iLight = 0, iCamera = 0;
      // A name that does not parse is passed over without a finding, so other files may lie in the
      // same folder.
      if (ParsePairFileName(strName, strStem, strExt, &iLight, &iCamera)) {
        keys.insert(PairKey(iLight, iCamera));
      }
    }
  }
  bool Has(int iLight, int iCamera) const { return keys.count(PairKey(iLight, iCamera)) != 0; }
  long long CountIn(const Walk& walk) const {
    long long nIn = 0;
    // Each test adds 0 or 1. The loop runs over the files found rather than over the walk, so its
    // cost does not grow with a very large numLights or numCameras.
    for (const std::uint64_t uKey : keys) nIn += walk.Has(LightOf(uKey), CameraOf(uKey));
    return nIn;
  }
};

// A folder of the command line, listed once.
struct Folder {
  const char* strArgument;  // "srcImagesDir"
  std::string strDir;
  std::vector<std::string> names;
  // Tells a folder that could not be read from one that is empty. The later checks skip an
  // unlisted folder, since its own error is already printed and every file in it would otherwise
  // be called missing.
  bool bListed = false;
};

// Returns 0 when the names were read and -1 after printing an error. strHolds completes the advice
// "give the folder that holds ...".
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
  // Both numbers are found without visiting every pair of the walk. With 80 pairs and 75 of their
  // files present, 5 are missing and the search below stops at the third name.
  const long long nMissing = walk.Pairs() - files.CountIn(walk);
  if (nMissing <= 0) return;
  std::vector<std::string> named;
  walk.ForEach([&](int iLight, int iCamera) {
    if (!files.Has(iLight, iCamera)) {
      named.push_back(
          InFolder(folder.strDir, PairFileName(files.strStem, iLight, iCamera, files.strExt)));
    }
    // Returning false ends ForEach as soon as enough names are collected; NameSome turns the rest
    // into a number.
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
    // The argument is parsed again because the message has to show the negative number as it was
    // typed. Positions 13 and 14 are optional, hence the comparison with argc first.
    if (13 + n < argc && ParseLeadingInt(argv[13 + n]) < 0) {
      pFindings->Warning(
          FormatText("%s %d counts as 0", kSkipNames[n], ParseLeadingInt(argv[13 + n])));
    }
  }
  // When the camera skip already leaves nothing to do, the light skip is not looked at: it
  // concerns a camera that would not be reached.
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
  // A textureSize of 0 or less counts as 0 here, so a negative size cannot turn into a positive
  // area. CheckGrid reports the size itself.
  const long long nN = runSettings.iTextureSize > 0 ? runSettings.iTextureSize : 0;
  long long nPerPair = 0;
  if (plan.bWriteFloat) nPerPair += 12 * nN * nN;
  if (plan.bWritePng) {
    const long long nRaw = nN * (3 * nN + 1);
    nPerPair += nRaw + nRaw / 100 + 1024;
  }
  long long nAll = 0;
  // A product too large for 64 bits becomes LLONG_MAX instead of wrapping to a small or negative
  // number, so the comparison with the free space still sees a huge demand.
  if (__builtin_mul_overflow(nPerPair, walk.Pairs(), &nAll)) return LLONG_MAX;
  return nAll;
}

std::string DescribeBytes(long long nBytes) {
  const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
  double dValue = static_cast<double>(nBytes);
  int iUnit = 0;
  // Steps are powers of 1000, so 1,500,000 reads "1500000 bytes (1.5 MB)". The limit of 6 is the
  // last index of kUnits.
  while (dValue >= 1000 && iUnit < 6) {
    dValue /= 1000;
    ++iUnit;
  }
  if (iUnit == 0) return FormatText("%lld bytes", nBytes);
  return FormatText("%lld bytes (%.1f %s)", nBytes, dValue, kUnits[iUnit]);
}

// What one camera's projection of the grid says about the capture.
struct ProjectionFindings {
  std::size_t nInside = 0;    // texels that fall inside the photograph, as the builder samples
  std::size_t nBehind = 0;    // texels with h2 < 0: behind the camera
  std::size_t nCells = 0;     // texels inside with their right and lower neighbours
  std::size_t nMirrored = 0;  // ... whose cell turns the other way in the photograph
  // Photograph pixels per texel (the square root of a cell's area in pixels) over those cells.
  double dSmallestSpan = 0, dMedianSpan = 0, dLargestSpan = 0;
};

// Walks the grid row by row, with i as the row and j as the column, over points that
// ProjectTexPoints has already filled from the same grid and camera. iWidth and iHeight are the
// size of that camera's photographs. If no cell lies fully inside, the three spans stay 0 and
// nCells tells the caller not to use them.
ProjectionFindings AnalyseProjection(const TexPoint3d* texPoints3d, const TexPoint2d* texPoints2d,
                                     const float arfCameraCentre[3], const float arfCameraProj[9],
                                     int iN, int iWidth, int iHeight) {
  ProjectionFindings found;
  const std::size_t nN = static_cast<std::size_t>(iN);
  std::vector<double> spans;
  for (std::size_t i = 0; i < nN; ++i) {
    for (std::size_t j = 0; j < nN; ++j) {
      const std::size_t n = i * nN + j;
      const TexPoint3d& p = texPoints3d[n];
      // The depth the projection divides by; the builder uses only its magnitude.
      const double dDepth = arfCameraProj[6] * (static_cast<double>(p.x) - arfCameraCentre[0]) +
                            arfCameraProj[7] * (static_cast<double>(p.y) - arfCameraCentre[1]) +
                            arfCameraProj[8] * (static_cast<double>(p.z) - arfCameraCentre[2]);
      // Counted before the texel is tested against the photograph, so this number is a share of
      // the whole grid, while the mirrored cells are a share of nCells.
      found.nBehind += dDepth < 0;
      if (!FallsInside(texPoints2d[n], iWidth, iHeight)) continue;
      ++found.nInside;
      // The last row and column have no lower or right neighbour. They count as inside but start
      // no cell.
      if (i + 1 == nN || j + 1 == nN) continue;
      const TexPoint2d& right = texPoints2d[n + 1];
      const TexPoint2d& down = texPoints2d[n + nN];
      if (!FallsInside(right, iWidth, iHeight) || !FallsInside(down, iWidth, iHeight)) continue;
      // Texture columns run along x and rows along y when the photograph is not mirrored.
      const double dArea = (static_cast<double>(right.x) - texPoints2d[n].x) *
                               (static_cast<double>(down.y) - texPoints2d[n].y) -
                           (static_cast<double>(right.y) - texPoints2d[n].y) *
                               (static_cast<double>(down.x) - texPoints2d[n].x);
      ++found.nCells;
      found.nMirrored += dArea < 0;
      spans.push_back(std::sqrt(std::fabs(dArea)));
    }
  }
  if (!spans.empty()) {
    const auto Middle = spans.begin() + static_cast<std::ptrdiff_t>(spans.size() / 2);
    // Finds the middle value without a full sort, which matters for a grid of millions of texels.
    // For an even number it takes the upper of the two middle values: index 2 of 4. The reordering
    // does not disturb the minimum and maximum that follow.
    std::nth_element(spans.begin(), Middle, spans.end());
    found.dMedianSpan = *Middle;
    found.dSmallestSpan = *std::min_element(spans.begin(), spans.end());
    found.dLargestSpan = *std::max_element(spans.begin(), spans.end());
  }
  return found;
}

std::string Percent(std::size_t nPart, std::size_t nAll) {
  // A total of 0 gives "0.0 %" rather than a division by zero.
  return FormatText("%.1f %%",
                    nAll ? 100.0 * static_cast<double>(nPart) / static_cast<double>(nAll) : 0.0);
}

// What the pixels of a sampled pair, or of a part of them, measure.
struct PairMeasures {
  std::uint64_t nSumHigh = 0;  // of the pixels compared, unsaturated and well above black
  std::uint64_t nSumLow = 0;
  long long nCompared = 0;
  std::size_t nInside = 0;  // texels inside the photograph
  std::size_t nSaturated = 0;
  std::size_t nDark = 0;
  void Add(const PairMeasures& part) {
    nSumHigh += part.nSumHigh;
    nSumLow += part.nSumLow;
    nCompared += part.nCompared;
    nInside += part.nInside;
    nSaturated += part.nSaturated;
    nDark += part.nDark;
  }
};

// The capture's folders, each listed once, and what they hold.
class Capture {
 public:
  // Reads runSettings to choose the file kinds, so the settings must be in place before a Capture
  // is built; RunCheck parses the command line first. The plan is held by reference and must
  // outlive the object. Without normalising, low_ and gauss_ stay without keys, and the loops over
  // them do nothing.
  explicit Capture(const RunPlan& plan) : plan_(plan) {
    points_ = {"texPointsDir", plan.strTexPointsDir, {}, false};
    photos_ = {"srcImagesDir", plan.strSrcImagesDir, {}, false};
    refs_ = {"gaussImgagesDir", plan.strGaussImagesDir, {}, false};
    dest_ = {"destImagesDir", plan.strDestImagesDir, {}, false};
    if (runSettings.bNormalize) {
      high_ = {kHighExposureStem, kPngExt, {}};
      low_ = {kLowExposureStem, kPngExt, {}};
      gauss_ = {kWhiteReferenceStem, kPngExt, {}};
    } else {
      high_ = {kPhotoStem, kPngExt, {}};
    }
    pngOut_ = {runSettings.bNormalize ? kNormalizedStem : kRectifiedStem, kPngExt, {}};
    floatOut_ = {kNormalizedStem, kFloatExt, {}};
  }

  // Must run before the other checks, which look up names in the sets filled here and do not list
  // a folder again. After a folder that cannot be read it goes on to the next, so one run reports
  // them all.
  void ListAll(Findings* pFindings) {
    const std::string strPointsHold = std::string(kGridFileName) + " and the camera files";
    if (ListFolder(&points_, strPointsHold.c_str(), pFindings) == 0) {
      for (const std::string& strName : points_.names) {
        int iCamera = 0;
        if (ParseCameraFileName(strName, &iCamera)) cameraFiles_.insert(iCamera);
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
      // Only kinds of output that this run writes are collected. A float file left by an earlier
      // run is therefore not counted as replaced when only PNGs are written.
      if (plan_.bWritePng) pngOut_.Collect(dest_.names);
      if (plan_.bWriteFloat) floatOut_.Collect(dest_.names);
    } else {
      // Kept at once, because later library calls may overwrite errno before CheckDestination
      // prints the reason.
      iDestErrno_ = errno;
    }
  }

  // Compares names only and opens no file; a file that is present but damaged is left to
  // CheckPhotographs and CheckCameras.
  void CheckFilesAgainstWalk(const Walk& walk, Findings* pFindings) {
    if (walk.Pairs() <= 0) return;
    // Swapped counts explain every missing file and every file beyond the walk at once.
    if (CheckSwappedCounts(walk, pFindings)) return;
    if (points_.bListed) {
      const long long nNeeded = walk.iCameras - walk.iFirstCamera;
      long long nPresent = 0;
      for (const int iCamera : cameraFiles_) {
        // Files of skipped cameras do not count as present, since nNeeded leaves those cameras out
        // as well. For cameras 0 to 5 with files for 0, 1 and 4, nNeeded is 6, nPresent is 3, and
        // cameras 2, 3 and 5 are named.
        nPresent += iCamera >= walk.iFirstCamera && iCamera < walk.iCameras;
      }
      if (nPresent < nNeeded) {
        std::vector<std::string> named;
        for (int iCamera = walk.iFirstCamera; iCamera < walk.iCameras && named.size() < kNamedFiles;
             ++iCamera) {
          if (!cameraFiles_.count(iCamera)) {
            named.push_back(CameraFileName(points_.strDir, iCamera));
          }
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
    // Without a skip there is nothing to compare. The destination's existing outputs are then
    // covered by CheckDestination alone.
    if (walk.Pairs() <= 0 || (walk.iFirstCamera == 0 && walk.iFirstLight == 0)) return;
    std::string strLeftOut;
    if (walk.iFirstCamera > 0) {
      // The skipped part is put into words in two steps. For skip_to_camera 2 and skip_to_light 3
      // it reads "cameras 00 to 01 and lights 000 to 002 of camera 02".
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
    // Which outputs exist is unknown here, so the line only says what is left out, without judging
    // the place of the resume.
    if (!dest_.bListed) {
      pFindings->Warning(strLine);
      return;
    }
    // The pairs from the start of the whole walk whose outputs are all there.
    Walk whole = walk;
    whole.iFirstCamera = whole.iFirstLight = 0;
    long long nDone = 0;
    // The starting values describe a finished walk: if every pair has its outputs, the callback
    // does not change them and iDoneCamera stays equal to numCameras, which the test further down
    // uses to tell that there is no gap.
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
    // The skips point exactly at the first pair without outputs, the normal case after a stop.
    // With 10 lights and 23 finished pairs that pair is camera 2, light 3. It stays a warning
    // because the run still covers less than the whole capture.
    if (iDoneCamera == walk.iFirstCamera && iDoneLight == walk.iFirstLight) {
      pFindings->Warning(strLine +
                         FormatText(", whose outputs %s holds", Printable(dest_.strDir).c_str()));
      return;
    }
    const std::string strResume =
        FormatText("skip_to_camera %d skip_to_light %d", iDoneCamera, iDoneLight);
    // Tested after the exact match, so equal skips such as 2 and 2 are not called swapped when
    // they are right. In the example above, skip_to_camera 3 skip_to_light 2 ends here.
    if (iDoneCamera == walk.iFirstLight && iDoneLight == walk.iFirstCamera) {
      pFindings->Error(FormatText(
          "skip_to_camera %d and skip_to_light %d look swapped: %s holds the outputs of every "
          "pair before camera %02d, light %03d; give %s",
          walk.iFirstCamera, walk.iFirstLight, Printable(dest_.strDir).c_str(), iDoneCamera,
          iDoneLight, strResume.c_str()));
      return;
    }
    // Counted, not walked: a skip near 2147483647 leaves out more pairs than there are files.
    const long long nLeftOut =
        static_cast<long long>(walk.iFirstCamera) * walk.iLights + walk.iFirstLight;
    long long nLeftOutDone = 0;
    // Going through one kind of output is enough even when both are written, because HasOutputs
    // asks for the other kind too. A pair counts when it belongs to the whole walk, is left out by
    // the skips and is finished.
    for (const std::uint64_t uKey : (plan_.bWritePng ? pngOut_ : floatOut_).keys) {
      const int iLight = LightOf(uKey), iCamera = CameraOf(uKey);
      nLeftOutDone +=
          whole.Has(iLight, iCamera) && !walk.Has(iLight, iCamera) && HasOutputs(iLight, iCamera);
    }
    // Only gaps among the skipped pairs are described. If those are all finished and the run
    // merely starts too early, the plain line is printed, and CheckDestination reports the outputs
    // that would be replaced.
    if (iDoneCamera < whole.iCameras && nLeftOutDone < nLeftOut) {
      strLine += FormatText(
          ", and %lld of those %lld pairs have no outputs in %s, the first camera %02d, light "
          "%03d; to do them, give %s",
          nLeftOut - nLeftOutDone, nLeftOut, Printable(dest_.strDir).c_str(), iDoneCamera,
          iDoneLight, strResume.c_str());
    }
    pFindings->Warning(strLine);
  }

  // Stops at the first obstacle, since free space and existing outputs say little about a folder
  // that cannot be read or written. nBytes is the upper estimate from BytesWritten.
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
    // Creating a file in a directory needs both write and search permission on it, so W_OK alone
    // would not do.
    if (access(dest_.strDir.c_str(), W_OK | X_OK) != 0) {
      pFindings->Error(
          FormatText("destImagesDir %s cannot be written: %s; give a folder you may "
                     "write to",
                     strDest.c_str(), std::strerror(errno)));
      return;
    }
    struct statvfs fs = {};
    // If the file system cannot be queried, the space check is left out without a finding.
    // f_bavail counts the blocks open to an ordinary user, in units of f_frsize; the
    // multiplication is done unsigned.
    if (statvfs(dest_.strDir.c_str(), &fs) == 0) {
      const unsigned long long nFree = static_cast<unsigned long long>(fs.f_bavail) *
                                       static_cast<unsigned long long>(fs.f_frsize);
      // Inside this branch nFree is below a positive long long, which is why the cast back for
      // DescribeBytes cannot overflow.
      if (nBytes > 0 && nFree < static_cast<unsigned long long>(nBytes)) {
        pFindings->Error(FormatText(
            "destImagesDir %s has %s free, the walk writes up to %s: free some space or give "
            "another folder",
            strDest.c_str(), DescribeBytes(static_cast<long long>(nFree)).c_str(),
            DescribeBytes(nBytes).c_str()));
      }
    }
    long long nReplaced = 0;
    // Files are counted, not pairs: a pair with both its PNG and its float file in the folder adds
    // 2.
    if (plan_.bWritePng) nReplaced += pngOut_.CountIn(walk);
    if (plan_.bWriteFloat) nReplaced += floatOut_.CountIn(walk);
    if (nReplaced > 0) {
      pFindings->Warning(
          FormatText("destImagesDir %s already holds %s of this walk, which the "
                     "run would replace",
                     strDest.c_str(), Plural(nReplaced, "output", "outputs").c_str()));
    }
  }

  // Leaves the grid in texPoints3d_, or a null pointer if the size, the folder, the memory or the
  // file does not serve. CheckCameras takes null as the sign to read the camera files without
  // projecting.
  void CheckGrid(Findings* pFindings) {
    const int iN = runSettings.iTextureSize;
    if (iN < 1) {
      pFindings->Error(FormatText("textureSize must be at least 1, not %d", iN));
      return;
    }
    if (!points_.bListed) return;  // its folder's line says why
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
      // A grid of another size: the reason says which textureSize it fits.
      const bool bOtherSize = strError.find("textureSize") != std::string::npos;
      pFindings->Error(FromBuilderLine(strError, bOtherSize
                                                     ? "give the textureSize of the grid, or the "
                                                       "grid of this textureSize"
                                                     : "correct the file"));
      // The array may be partly filled after a failed read, so it is dropped rather than
      // projected.
      texPoints3d_.reset();
    }
  }

  // Every photograph and reference of the walk, from its header: layout, sizes, interlacing. The
  // pairs whose files are all sound are sampled for their pixels afterwards.
  void CheckPhotographs(const Walk& walk, Findings* pFindings) {
    Tally unreadable(pFindings, true, "files of the walk cannot be read");
    Tally notRgb(pFindings, true, "files of the walk are not 8-bit RGB");
    Tally interlaced(pFindings, false, "files of the walk are interlaced");
    Tally lowSize(pFindings, true, "low exposures differ in size from their high exposures");
    Tally cameraSize(pFindings, true, "photographs differ in size from the others of their camera");
    Tally refSize(pFindings, true, "references are not textureSize x textureSize texels");
    const auto ReadHeader = [&](const std::string& strFile, PngHeader* pHeader) {
      if (ReadPngHeader(strFile.c_str(), pHeader) != 0) {
        unreadable.Add(
            FormatText("%s cannot be read: %s; replace it", strFile.c_str(), PngLastError()));
        return false;
      }
      if (pHeader->bInterlaced) {
        interlaced.Add(
            FormatText("%s is interlaced, which reads slowly: save it without "
                       "interlacing",
                       strFile.c_str()));
      }
      if (pHeader->iBitDepth != 8 || pHeader->iColorType != PNG_COLOR_TYPE_RGB) {
        const PngFileInfo info = {pHeader->iBitDepth, pHeader->iColorType};
        notRgb.Add(FormatText("%s is %d-bit %s, Warpsmith needs 8-bit RGB: save it so",
                              strFile.c_str(), pHeader->iBitDepth, DescribeLayout(info)));
        return false;
      }
      return true;
    };
    const int iN = runSettings.iTextureSize;
    for (const std::uint64_t uKey : InWalk(walk, high_)) {
      const int iLight = LightOf(uKey), iCamera = CameraOf(uKey);
      const PairFileNames names = NamePairFiles(plan_, iLight, iCamera);
      PngHeader high = {};
      bool bSound = ReadHeader(names.strImgFileName, &high);
      if (bSound) {
        const auto camera =
            cameraSizes_.emplace(iCamera, std::make_pair(high.iWidth, high.iHeight));
        const auto [iWidth, iHeight] = camera.first->second;
        if (high.iWidth != iWidth || high.iHeight != iHeight) {
          cameraSize.Add(FormatText(
              "%s is %d x %d pixels, the other photographs of camera %02d "
              "are %d x %d: take them all at one size",
              names.strImgFileName.c_str(), high.iWidth, high.iHeight, iCamera, iWidth, iHeight));
          bSound = false;
        }
      }
      if (runSettings.bNormalize) {
        PngHeader low = {}, ref = {};
        if (!low_.Has(iLight, iCamera) || !ReadHeader(names.strLowImgFileName, &low)) {
          bSound = false;
        } else if (bSound && (low.iWidth != high.iWidth || low.iHeight != high.iHeight)) {
          lowSize.Add(FormatText(
              "%s is %d x %d pixels, its high exposure is %d x %d: take both "
              "exposures at one size",
              names.strLowImgFileName.c_str(), low.iWidth, low.iHeight, high.iWidth, high.iHeight));
          bSound = false;
        }
        if (!gauss_.Has(iLight, iCamera) || !ReadHeader(names.strSpectralonFileName, &ref)) {
          bSound = false;
        } else if (ref.iWidth != iN || ref.iHeight != iN) {
          refSize.Add(
              FormatText("%s is %d x %d pixels, the texture is %d x %d: make the "
                         "references with textureSize %d",
                         names.strSpectralonFileName.c_str(), ref.iWidth, ref.iHeight, iN, iN, iN));
          bSound = false;
        }
      }
      if (bSound) soundPairs_.push_back(uKey);
    }
    for (Tally* pTally : {&unreadable, &notRgb, &interlaced, &lowSize, &cameraSize, &refSize}) {
      pTally->Close();
    }
    // A few pairs spread over the walk, for their pixels.
    const std::size_t nSound = soundPairs_.size();
    const std::size_t nSampled = std::min(nSound, kSampledPairs);
    for (std::size_t n = 0; n < nSampled; ++n) {
      const std::size_t nAt = nSampled == 1 ? nSound / 2 : n * (nSound - 1) / (nSampled - 1);
      sampledPairs_.push_back(soundPairs_[nAt]);
      projections_.emplace(CameraOf(soundPairs_[nAt]), std::vector<TexPoint2d>());
    }
    if (!runSettings.bNormalize || sampledPairs_.empty()) return;
    // Their files in walk order, each pair's high exposure, low exposure and reference, decoded
    // on as many threads as there are files or processors while the cameras are checked:
    // decoding is most of the check.
    for (const std::uint64_t uKey : sampledPairs_) {
      const PairFileNames names = NamePairFiles(plan_, LightOf(uKey), CameraOf(uKey));
      for (const std::string* pstrFile :
           {&names.strImgFileName, &names.strLowImgFileName, &names.strSpectralonFileName}) {
        sampledFiles_.push_back(*pstrFile);
      }
    }
    const int iThreads = static_cast<int>(
        std::min(sampledFiles_.size(), static_cast<std::size_t>(UsableProcessors())));
    // The pair measured, and one image more for each thread decoding ahead of it.
    sampledReads_ = std::make_unique<SampledReads>(
        sampledFiles_, iThreads,
        kFilesPerPair + (iThreads < 2 ? 0 : static_cast<std::size_t>(iThreads)));
  }

  // Each camera of the walk: its file, and the grid projected as the builder projects it.
  void CheckCameras(const Walk& walk, Findings* pFindings) {
    if (!points_.bListed) return;
    std::vector<int> cameras;
    for (const int iCamera : cameraFiles_) {
      if (iCamera >= walk.iFirstCamera && iCamera < walk.iCameras) cameras.push_back(iCamera);
    }
    std::sort(cameras.begin(), cameras.end());
    const int iN = runSettings.iTextureSize;
    const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
    // The cameras on threads of their own, their lines printed in order afterwards. Each thread
    // projects into a grid of its own and keeps a span per cell, 16 bytes a texel, so a large
    // texture gets fewer threads.
    const std::size_t nByMemory =
        std::max<std::size_t>(1, kCameraThreadBytes / 16 / std::max<std::size_t>(1, nTexels));
    int iThreads = static_cast<int>(
        std::min({cameras.size(), nByMemory, static_cast<std::size_t>(UsableProcessors())}));
    iThreads = std::max(1, iThreads);
    // The grid's size was allocated once already; without the grid only the files are read.
    std::vector<CArray<TexPoint2d>> texPoints2d(static_cast<std::size_t>(iThreads));
    for (CArray<TexPoint2d>& points : texPoints2d) {
      if (texPoints3d_) points = AllocateArray<TexPoint2d>(nTexels);
      if (!points) {
        texPoints2d.resize(1);  // as one thread does without the memory
        break;
      }
    }
    std::vector<HeldFindings> found(cameras.size());
    ForEachOnThreads(
        cameras.size(), static_cast<int>(texPoints2d.size()), [&](std::size_t n, int iThread) {
          CheckCamera(cameras[n], texPoints2d[static_cast<std::size_t>(iThread)].get(), &found[n]);
        });
    for (const HeldFindings& held : found) held.PrintTo(pFindings);
  }

  // One camera of the walk: its file, and the grid projected into pTexPoints2d (nullptr: only
  // the file is read).
  void CheckCamera(int iCamera, TexPoint2d* pTexPoints2d, HeldFindings* pFindings) {
    const int iN = runSettings.iTextureSize;
    const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
    float arfCameraCentre[3], arfCameraProj[9];
    std::string strError;
    if (ReadCameraFile(plan_.strTexPointsDir, iCamera, arfCameraCentre, arfCameraProj, &strError) !=
        0) {
      pFindings->Error(FromBuilderLine(strError, "correct the file"));
      return;
    }
    const std::string strMatrix = DescribeThreeByFourMatrix(iCamera);
    if (!strMatrix.empty()) {
      pFindings->Error(FormatText(
          "%s holds %s, which Warpsmith reads as records of 3 numbers: give the centre, then the "
          "3 rows of M, the first three columns of the 3 x 4 matrix",
          CameraFileName(plan_.strTexPointsDir, iCamera).c_str(), strMatrix.c_str()));
      return;
    }
    const auto size = cameraSizes_.find(iCamera);
    if (!pTexPoints2d || size == cameraSizes_.end()) return;  // nothing to project, or into
    const auto [iWidth, iHeight] = size->second;
    ProjectTexPoints(texPoints3d_.get(), arfCameraCentre, arfCameraProj, iN, pTexPoints2d);
    const ProjectionFindings found = AnalyseProjection(
        texPoints3d_.get(), pTexPoints2d, arfCameraCentre, arfCameraProj, iN, iWidth, iHeight);
    const std::string strCamera = FormatText(
        "camera %02d (%s)", iCamera, CameraFileName(plan_.strTexPointsDir, iCamera).c_str());
    if (found.nInside == 0) {
      pFindings->Error(FormatText(
          "%s: no texel falls inside its %d x %d photographs: the file must hold the centre, "
          "then the 3 rows (not the columns) of the 3 x 3 matrix M, for pixels counted from 1",
          strCamera.c_str(), iWidth, iHeight));
      return;
    }
    if (found.nInside < nTexels) {
      pFindings->Warning(FormatText(
          "%s: %zu of %zu texels (%s) fall outside its %d x %d photographs and will be black",
          strCamera.c_str(), nTexels - found.nInside, nTexels,
          Percent(nTexels - found.nInside, nTexels).c_str(), iWidth, iHeight));
    }
    if (2 * found.nBehind > nTexels) {
      pFindings->Warning(FormatText(
          "%s: the sample lies behind the camera (h2 < 0 for %s of the texels): check the sign "
          "of its matrix and its centre",
          strCamera.c_str(), Percent(found.nBehind, nTexels).c_str()));
    }
    if (2 * found.nMirrored > found.nCells) {
      pFindings->Warning(FormatText(
          "%s: the texture is mirrored against its photographs: check the order of the grid's "
          "records (row by row, i outer) and the rows of the matrix",
          strCamera.c_str()));
    }
    if (found.nCells > 0 && (found.dMedianSpan < 0.5 || found.dMedianSpan > 2)) {
      const long long nMatching =
          std::max(1LL, std::llround(static_cast<double>(iN) * found.dMedianSpan));
      pFindings->Warning(
          FormatText("%s: one texel spans %.2f to %.2f photograph pixels, %.2f on the median: "
                     "textureSize %lld would match its photographs",
                     strCamera.c_str(), found.dSmallestSpan, found.dLargestSpan, found.dMedianSpan,
                     nMatching));
    }
    const auto projection = projections_.find(iCamera);
    if (projection != projections_.end()) {
      projection->second.assign(pTexPoints2d, pTexPoints2d + nTexels);
    }
  }

  // The pixels of a few pairs: the exposures' ratio against expValHigh / expValLow, texels
  // saturated in both exposures, and dark reference texels.
  void CheckSampledPairs(Findings* pFindings) {
    if (!sampledReads_) return;
    SampledReads& reads = *sampledReads_;
    double dSumHigh = 0, dSumLow = 0;
    long long nCompared = 0;
    std::size_t nMeasured = 0;
    const int iThreads = UsableProcessors();
    Tally saturated(pFindings, false, "sampled pairs have texels saturated in both exposures");
    Tally dark(pFindings, false, "sampled references have texels at or below 1");
    for (std::size_t nPair = 0; nPair < sampledPairs_.size(); ++nPair) {
      const std::size_t nFirst = nPair * kFilesPerPair;
      reads.Release(nFirst);
      const int iCamera = CameraOf(sampledPairs_[nPair]);
      const PairFileNames names = NamePairFiles(plan_, LightOf(sampledPairs_[nPair]), iCamera);
      // Decoded whole: a sound header may still hide damaged image data. The first file that
      // fails is the pair's line, as when they were read one after another.
      const SampledImage* pImages[kFilesPerPair] = {};
      bool bRead = true;
      for (std::size_t n = 0; n < kFilesPerPair && bRead; ++n) {
        const SampledImage& image = reads.Take(nFirst + n);
        if (image.iResult != 0) {
          pFindings->Error(FormatText("%s cannot be read: %s; replace it",
                                      sampledFiles_[nFirst + n].c_str(), image.strError.c_str()));
          bRead = false;
        }
        pImages[n] = &image;
      }
      if (!bRead) continue;
      ++nMeasured;
      const int iWidth = pImages[0]->iWidth, iHeight = pImages[0]->iHeight;
      const unsigned char* pbHigh = pImages[0]->block.pData.get();
      const unsigned char* pbLow = pImages[1]->block.pData.get();
      const std::size_t nPixels =
          static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight);
      const std::vector<TexPoint2d>& points = projections_[iCamera];
      const unsigned char* pbRef = pImages[2]->block.pData.get();
      // A part of the pixels and of the texels on each thread. The sums are of whole numbers far
      // below 2^53, so they add up exactly, in any order, to those of one pass.
      std::vector<PairMeasures> parts(static_cast<std::size_t>(iThreads));
      ForEachOnThreads(parts.size(), iThreads, [&](std::size_t nPart, int) {
        PairMeasures& part = parts[nPart];
        for (std::size_t n = 3 * (nPart * nPixels / parts.size());
             n < 3 * ((nPart + 1) * nPixels / parts.size()); n += 3) {
          const int iHighMax = std::max({pbHigh[n], pbHigh[n + 1], pbHigh[n + 2]});
          const int iHighMin = std::min({pbHigh[n], pbHigh[n + 1], pbHigh[n + 2]});
          const int iLowMin = std::min({pbLow[n], pbLow[n + 1], pbLow[n + 2]});
          if (iHighMax >= kSaturationLevel || iHighMin < kWellAboveBlack ||
              iLowMin < kWellAboveBlack) {
            continue;
          }
          part.nSumHigh += pbHigh[n] + pbHigh[n + 1] + pbHigh[n + 2];
          part.nSumLow += pbLow[n] + pbLow[n + 1] + pbLow[n + 2];
          ++part.nCompared;
        }
        for (std::size_t n = nPart * points.size() / parts.size();
             n < (nPart + 1) * points.size() / parts.size(); ++n) {
          if (!FallsInside(points[n], iWidth, iHeight)) continue;
          ++part.nInside;
          // Warpsmith's own rule, so the share is that of the line such a pair gets in its run.
          part.nSaturated += SaturatedInBothExposures(pbHigh, pbLow, points[n].y - kPixelOrigin,
                                                      points[n].x - kPixelOrigin, iWidth);
          part.nDark +=
              std::max({pbRef[3 * n], pbRef[3 * n + 1], pbRef[3 * n + 2]}) <= kDarkReferenceLevel;
        }
      });
      PairMeasures all;
      for (const PairMeasures& part : parts) all.Add(part);
      dSumHigh += static_cast<double>(all.nSumHigh);
      dSumLow += static_cast<double>(all.nSumLow);
      nCompared += all.nCompared;
      if (points.empty()) continue;  // the camera's file did not read
      const std::size_t nInside = all.nInside, nSaturated = all.nSaturated, nDark = all.nDark;
      if (nSaturated > 0) {
        saturated.Add(FormatText(
            "%s: %zu of %zu texels (%s) are saturated in both exposures, so their reflectance is "
            "too low: take a shorter low exposure",
            names.strLowImgFileName.c_str(), nSaturated, nInside,
            Percent(nSaturated, nInside).c_str()));
      }
      if (nDark > 0) {
        dark.Add(FormatText(
            "%s: %zu of the %zu texels its camera sees (%s) are at or below 1 and "
            "give black texels: check the white target's photograph",
            names.strSpectralonFileName.c_str(), nDark, nInside, Percent(nDark, nInside).c_str()));
      }
    }
    sampledReads_.reset();  // the images, and the threads
    saturated.Close();
    dark.Close();
    if (nMeasured == 0) return;
    const double dGiven = runSettings.dExpValHigh / runSettings.dExpValLow;
    if (nCompared == 0) {
      pFindings->Warning(FormatText(
          "expValHigh / expValLow is not checked: the %zu sampled pairs have no pixel unsaturated "
          "and well above black in both exposures",
          nMeasured));
      return;
    }
    const double dMeasured = dSumHigh / dSumLow;
    const auto Fits = [](double dRatio) {
      return dRatio <= kExposureTolerance && dRatio >= 1 / kExposureTolerance;
    };
    if (Fits(dMeasured / dGiven)) return;
    const std::string strMeasured = FormatText(
        "the high exposures measure %.3g times the low ones on %zu sampled pairs, and "
        "expValHigh / expValLow is %.3g",
        dMeasured, nMeasured, dGiven);
    if (Fits(dMeasured * dGiven)) {
      pFindings->Error(
          FormatText("expValHigh and expValLow look swapped: %s; give expValHigh %g "
                     "expValLow %g",
                     strMeasured.c_str(), runSettings.dExpValLow, runSettings.dExpValHigh));
    } else {
      pFindings->Error(strMeasured + ": give the exposure values the photographs were taken with");
    }
  }

 private:
  // A camera file may hold further calibration after its records, but lines of 4 numbers where
  // the records are are a 3 x 4 projection matrix, which Warpsmith would read as a wrong centre
  // and M. Says which form, or nothing.
  std::string DescribeThreeByFourMatrix(int iCamera) const {
    std::ifstream file(CameraFileName(plan_.strTexPointsDir, iCamera));
    std::vector<std::size_t> counts;  // numbers on each of the first lines that hold any
    std::string strLine;
    while (counts.size() < 4 && std::getline(file, strLine)) {
      std::istringstream words(strLine);
      std::size_t nWords = 0;
      for (std::string strWord; words >> strWord;) ++nWords;
      if (nWords > 0) counts.push_back(nWords);
    }
    // Lines of 3, 4, 4 and 4 words are a centre followed by full rows. The expected form gives 3,
    // 3, 3, 3 and matches neither test. In the second test a fourth line may hold anything, as the
    // matrix is complete after three.
    if (counts == std::vector<std::size_t>{3, 4, 4, 4}) return "a centre and a 3 x 4 matrix";
    if (counts.size() >= 3 && counts[0] == 4 && counts[1] == 4 && counts[2] == 4) {
      return "a 3 x 4 matrix without the centre";
    }
    return "";
  }

  // A line of the builder's readers ("Error reading texture points File p/x.txt: record 2 of 4
  // ..."), said the check's way, with what to do about what was read.
  static std::string FromBuilderLine(const std::string& strLine, const char* strWhatToDo) {
    const std::string kReading = "Error reading texture points File ";
    const std::string kOpening = "Error opening texture points File ";
    if (strLine.compare(0, kReading.size(), kReading) == 0) {
      return strLine.substr(kReading.size()) + "; " + strWhatToDo;
    }
    if (strLine.compare(0, kOpening.size(), kOpening) == 0) {
      return strLine.substr(kOpening.size()) + " cannot be opened: check its name and permissions";
    }
    return strLine;
  }

  // A pair is finished only if each kind of file the run writes is there. In a run that writes
  // both, a PNG without its float file counts as undone.
  bool HasOutputs(int iLight, int iCamera) const {
    return (!plan_.bWritePng || pngOut_.Has(iLight, iCamera)) &&
           (!plan_.bWriteFloat || floatOut_.Has(iLight, iCamera));
  }

  // numLights and numCameras exchanged: the photographs fit the other way round and not as given.
  // True when it said so.
  bool CheckSwappedCounts(const Walk& walk, Findings* pFindings) {
    if (walk.iLights == walk.iCameras || !photos_.bListed) return false;
    const auto CountWithin = [&](int iLights, int iCameras) {
      long long nIn = 0;
      for (const std::uint64_t uKey : high_.keys) {
        nIn += LightOf(uKey) < iLights && CameraOf(uKey) < iCameras;
      }
      return nIn;
    };
    const long long nGiven = static_cast<long long>(walk.iLights) * walk.iCameras;
    // A complete capture as given rules a swap out, even if the other way round would fit too. For
    // 20 lights and 4 cameras typed as 4 and 20, nGiven is 80; as given only 16 photographs fit,
    // and exchanged all 80 do.
    if (CountWithin(walk.iLights, walk.iCameras) == nGiven) return false;
    if (CountWithin(walk.iCameras, walk.iLights) != nGiven) return false;
    pFindings->Error(FormatText(
        "numLights %d and numCameras %d look swapped: the photographs are of %d lights and %d "
        "cameras; give numLights %d numCameras %d",
        walk.iLights, walk.iCameras, walk.iCameras, walk.iLights, walk.iCameras, walk.iLights));
    return true;
  }

  // Files of cameras or lights beyond the walk: most often a count one too small.
  void CheckBeyondWalk(const Walk& walk, Findings* pFindings) {
    // A last index of -1 means that none was found; INT_MAX lets the first real index replace it
    // as the smallest.
    int iFirstCamera = INT_MAX, iLastCamera = -1, iFirstLight = INT_MAX, iLastLight = -1;
    const auto Note = [&](int iLight, int iCamera) {
      // A file beyond both counts is noted for its camera only, so it does not also widen the
      // range of lights. Files of skipped pairs lie below the counts and are not noted.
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
    // Light 0 lies within the walk, as the caller returns early for a walk without pairs, so a
    // camera file can only be noted for its camera.
    for (const int iCamera : cameraFiles_) Note(0, iCamera);
    if (iLastCamera >= 0) {
      WarnBeyond("camera", 2, "files", "numCameras", iFirstCamera, iLastCamera, walk.iCameras,
                 pFindings);
    }
    if (iLastLight >= 0) {
      WarnBeyond("light", 3, "photographs", "numLights", iFirstLight, iLastLight, walk.iLights,
                 pFindings);
    }
  }

  // "cameras 04 to 05 have files, but numCameras is 4: give numCameras 6 to include them".
  static void WarnBeyond(const char* strKind, int iDigits, const char* strWhat,
                         const char* strCount, int iFirst, int iLast, int iGiven,
                         Findings* pFindings) {
    const bool bOne = iFirst == iLast;
    const std::string strWhich =
        bOne ? FormatText("%s %0*d has", strKind, iDigits, iFirst)
             : FormatText("%ss %0*d to %0*d have", strKind, iDigits, iFirst, iDigits, iLast);
    // Indices start at 0, so the count that includes the last one is iLast + 1.
    pFindings->Warning(FormatText("%s %s, but %s is %d: give %s %d to include %s", strWhich.c_str(),
                                  strWhat, strCount, iGiven, strCount, iLast + 1,
                                  bOne ? "it" : "them"));
  }

  // The keys of files in walk order.
  static std::vector<std::uint64_t> InWalk(const Walk& walk, const PairFiles& files) {
    std::vector<std::uint64_t> keys;
    for (const std::uint64_t uKey : files.keys) {
      if (walk.Has(LightOf(uKey), CameraOf(uKey))) keys.push_back(uKey);
    }
    // The set yields keys in no useful order. Sorting them makes the findings repeatable and
    // decides which photograph comes first for its camera and which pairs are sampled.
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  const RunPlan& plan_;
  Folder points_, photos_, refs_, dest_;
  int iDestErrno_ = 0;
  PairFiles high_, low_, gauss_, pngOut_, floatOut_;
  std::unordered_set<int> cameraFiles_;
  CArray<TexPoint3d> texPoints3d_;
  std::map<int, std::pair<int, int>> cameraSizes_;  // of each camera's first photograph
  std::vector<std::uint64_t> soundPairs_;           // pairs whose files all have sound headers
  std::vector<std::uint64_t> sampledPairs_;
  std::map<int, std::vector<TexPoint2d>> projections_;  // of the sampled pairs' cameras
  std::vector<std::string> sampledFiles_;               // theirs, three a pair
  std::unique_ptr<SampledReads> sampledReads_;          // and their images
};

}  // namespace

// Returns 2 before any folder is read if the number of arguments or the output mode is wrong.
// Otherwise it goes through all the checks, even after errors, and returns 1 or 0. Warnings alone
// leave the status at 0.
int RunCheck(int argc, char** argv, std::FILE* pOut) {
  const int iArgs = argc - 1;
  if (iArgs < 12 || iArgs > 14) {
    std::fprintf(pOut, "warpsmith-check: error: %d arguments, Warpsmith takes 12 to 14\n%s", iArgs,
                 kCheckUsage);
    return 2;
  }
  // The count of arguments was tested first, so argv[7] and argv[12] exist from here on.
  const int iMode = ParseLeadingInt(argv[7]);
  if (iMode < 1 || iMode > 4) {
    std::fprintf(pOut,
                 "warpsmith-check: error: output mode \"%s\" is read as %d: give 1 (rectify), 2 "
                 "(8-bit), 3 (float) or 4 (both)\n%s",
                 Printable(argv[7]).c_str(), iMode, kCheckUsage);
    return 2;
  }

  Findings findings(pOut);
  // Runs before the parse, so typing errors are listed ahead of whatever ParseCommandLine refuses.
  CheckNumbers(argc, argv, &findings);
  RunPlan plan;
  std::string strError;
  if (ParseCommandLine(argc, argv, &plan, &strError) != 0) {
    // An exposure value Warpsmith refuses; its line, without its "Error: ".
    const std::string kPrefix = "Error: ";
    if (strError.compare(0, kPrefix.size(), kPrefix) == 0) strError.erase(0, kPrefix.size());
    // The check goes on after a refused value, so that the findings about the files appear in the
    // same run.
    findings.Error(strError);
  }
  // The normalised PNG holds reflectance times scale: Warpsmith takes any scale, but one that is
  // not above 0 makes every 8-bit texel 0.
  if (runSettings.bNormalize && plan.bWritePng &&
      !(std::isfinite(runSettings.dScale) && runSettings.dScale > 0)) {
    findings.Error(
        FormatText("scale \"%s\" is read as %g, which makes every 8-bit texel %s: give "
                   "the 8-bit value of the white target's reflectance, such as 200",
                   Printable(argv[12]).c_str(), runSettings.dScale,
                   runSettings.dScale > 0 ? "0 or 250" : "0"));
  }

  Walk walk;
  walk.iLights = plan.iNumLights;
  walk.iCameras = plan.iNumCameras;
  walk.iFirstCamera = plan.iSkipToCamera;
  walk.iFirstLight = plan.iSkipToLight;
  CheckWalk(argc, argv, walk, &findings);

  // CheckGrid and CheckPhotographs must come before CheckCameras, which needs the grid and the
  // photograph sizes, and CheckSampledPairs must come last because it uses the projected points.
  Capture capture(plan);
  capture.ListAll(&findings);
  capture.CheckFilesAgainstWalk(walk, &findings);
  capture.CheckResume(walk, &findings);
  const long long nBytes = BytesWritten(plan, walk);
  capture.CheckDestination(walk, nBytes, &findings);
  capture.CheckGrid(&findings);
  capture.CheckPhotographs(walk, &findings);
  capture.CheckCameras(walk, &findings);
  capture.CheckSampledPairs(&findings);

  // Printed even when there are no findings, so a reader of the output can tell a finished check
  // from one that broke off.
  std::fprintf(pOut, "warpsmith-check: %s, %s; the walk makes %s and writes up to %s\n",
               Plural(findings.iErrors, "error", "errors").c_str(),
               Plural(findings.iWarnings, "warning", "warnings").c_str(),
               Plural(walk.Pairs(), "pair", "pairs").c_str(), DescribeBytes(nBytes).c_str());
  return findings.iErrors > 0 ? 1 : 0;
}
