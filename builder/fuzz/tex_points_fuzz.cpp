// The texture point and camera readers on arbitrary bytes. ScanFloats must read, number by
// number, what strtof reads, both builds of the block scanner must take the same numbers and
// stop at the same place, and both builds of the projection must place those numbers alike;
// ReadCameraFile must accept a file exactly when it starts with the finite numbers it needs,
// ReadTexPoints3d exactly when it holds them and nothing else but white space, and otherwise
// each must name the record where it went wrong or what the grid holds.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "c_handles.h"
#include "fuzz_input.h"
#include "number_blocks.h"
#include "projection.h"
#include "tex_geometry.h"
#include "text_format.h"

namespace {

// The reader's block: inputs are moved across its end, where a number is split in two.
constexpr std::size_t kReaderBlock = 1 << 16;
constexpr std::size_t kMaxNumbers = 64;

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The plain way: strtof from one number's start to the next.
std::size_t ReferenceScan(const std::string& strText, float* pfOut, std::size_t nCount,
                          bool* pbNotNumber) {
  const char* p = strText.c_str();
  const char* const pEnd = p + strText.size();
  *pbNotNumber = false;
  std::size_t nDone = 0;
  while (nDone < nCount) {
    while (p < pEnd && IsSpace(*p)) ++p;
    if (p == pEnd) break;
    char* pStop = nullptr;
    const float fValue = std::strtof(p, &pStop);
    if (pStop == p) {
      *pbNotNumber = true;
      break;
    }
    pfOut[nDone++] = fValue;
    p = pStop;
  }
  return nDone;
}

bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) {
    return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;  // tells -0 from 0
}

// A projected position: the same bits, or NaN for both (a NaN's payload may follow the other
// operand of a product the compiler turned round).
bool SamePosition(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Made once and never destroyed, so the exit handler that removes it still finds its name.
const std::string& ScratchDir() {
  static const std::string* const pstrDir = [] {
    std::string* pstrNew = new std::string(MakeScratchDir("tex-points-fuzz"));
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(ScratchDir(), error);
    });
    return pstrNew;
  }();
  return *pstrDir;
}

void WriteFile(const std::string& strFileName, const std::string& strBytes) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "wb"));
  FUZZ_CHECK(pFile != nullptr);
  FUZZ_CHECK(std::fwrite(strBytes.data(), 1, strBytes.size(), pFile.get()) == strBytes.size());
  FUZZ_CHECK(std::fclose(pFile.release()) == 0);
}

// The error line of the file readers for a file whose scan stopped after nRead of nNumbers.
std::string ExpectedError(const std::string& strFileName, std::size_t nRead, std::size_t nNumbers,
                          bool bNotNumber) {
  return FormatText(
      "Error reading texture points File %s: record %zu of %zu %s", strFileName.c_str(),
      nRead / 3 + 1, nNumbers / 3,
      bNotNumber ? "holds something that is not a number" : "is missing: the file ends early");
}

// The error line of the grid reader for a 2 x 2 grid followed by more than white space: all
// nAll numbers the file holds, or something that is not a number after the 12 needed.
std::string ExpectedRestError(const std::string& strFileName, std::size_t nAll, bool bNotNumber) {
  const std::string strStart = "Error reading texture points File " + strFileName + ": ";
  if (bNotNumber) {
    return strStart +
           "after the 4 records textureSize 2 needs, it holds something that is not a number";
  }
  if (nAll % 3 != 0) {
    return strStart + FormatText("it holds %zu numbers, textureSize 2 needs 12 (4 records)", nAll);
  }
  std::string strLine =
      strStart + FormatText("it holds %zu records, textureSize 2 needs 4", nAll / 3);
  std::size_t nSide = 1;
  while ((nSide + 1) * (nSide + 1) <= nAll / 3) ++nSide;
  if (nSide * nSide == nAll / 3) strLine += FormatText(" (the file fits textureSize %zu)", nSide);
  return strLine;
}

// The error line of both readers for a file whose first nNeeded numbers are all there but
// one is nan or infinite, or "" when all are finite.
std::string ExpectedNotFiniteError(const std::string& strFileName, const float* pfNumbers,
                                   std::size_t nNeeded) {
  for (std::size_t n = 0; n < nNeeded; ++n) {
    if (std::isfinite(pfNumbers[n])) continue;
    return FormatText(
        "Error reading texture points File %s: record %zu of %zu holds %s, not a "
        "finite number",
        strFileName.c_str(), n / 3 + 1, nNeeded / 3,
        std::isnan(pfNumbers[n]) ? "nan" : "inf or a number beyond a float's range");
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (nSize == 0) return 0;
  // An odd first byte puts the text behind blanks that end up to 127 bytes before the reader's
  // block does, so its numbers straddle the block's end. (A single number longer than the block
  // is refused as not a number by design, so the padding is not digits.)
  const std::uint8_t bLayout = pbData[0];
  std::string strText(reinterpret_cast<const char*>(pbData) + 1, nSize - 1);
  if (bLayout & 1) strText.insert(0, kReaderBlock - (bLayout >> 1), ' ');

  float arfExpected[kMaxNumbers], arfGot[kMaxNumbers];
  bool bExpectedNotNumber = false, bNotNumber = false;
  const std::size_t nExpected =
      ReferenceScan(strText, arfExpected, kMaxNumbers, &bExpectedNotNumber);
  FilePtr pStream(fmemopen(&strText[0], strText.size(), "rb"));
  FUZZ_CHECK(pStream != nullptr);
  const std::size_t nGot = ScanFloats(pStream.get(), arfGot, kMaxNumbers, &bNotNumber);
  FUZZ_CHECK(nGot == nExpected);
  FUZZ_CHECK(bNotNumber == bExpectedNotNumber);
  for (std::size_t n = 0; n < nGot; ++n) FUZZ_CHECK(SameFloat(arfGot[n], arfExpected[n]));

  // Both builds of the block scanner from the start, for a count the input picks, with digits
  // around the text that must not count: the same numbers, bit for bit, and the same stop; and
  // what they take is what strtof reads.
  if (NumberBlocksRun() && NumberBlocksAvx2Runs()) {
    std::vector<char> buffer(kNumberBlockBefore + strText.size() + kNumberBlockAfter, '7');
    char* const pText = buffer.data() + kNumberBlockBefore;
    std::memcpy(pText, strText.data(), strText.size());
    const std::size_t nWanted = bLayout >> 1;
    float arfSsse3[128], arfAvx2[128];
    std::memset(arfSsse3, 0x55, sizeof arfSsse3);
    std::memset(arfAvx2, 0x55, sizeof arfAvx2);
    const char* pSsse3 = pText;
    const char* pAvx2 = pText;
    const char* const pEnd = pText + strText.size();
    const std::size_t nSsse3 = ScanPlainNumbersSsse3(&pSsse3, pEnd, arfSsse3, nWanted);
    const std::size_t nAvx2 = ScanPlainNumbersAvx2(&pAvx2, pEnd, arfAvx2, nWanted);
    FUZZ_CHECK(nSsse3 == nAvx2 && pSsse3 == pAvx2);
    FUZZ_CHECK(std::memcmp(arfSsse3, arfAvx2, sizeof arfSsse3) == 0);
    for (std::size_t n = 0; n < nAvx2 && n < nExpected; ++n) {
      FUZZ_CHECK(SameFloat(arfAvx2[n], arfExpected[n]));
    }
  }

  // The numbers as a camera (the first 12) and the points it projects (the rest): both builds
  // of the projection give the same positions, NaN for NaN.
  if (nExpected >= 15 && ProjectionAvx2Runs()) {
    const std::size_t nPoints = (nExpected - 12) / 3;
    TexPoint3d points[kMaxNumbers / 3];
    std::memcpy(points, arfExpected + 12, nPoints * sizeof(TexPoint3d));
    TexPoint2d baseline[kMaxNumbers / 3], avx2[kMaxNumbers / 3];
    ProjectPointsBaseline(points, arfExpected, arfExpected + 3, nPoints, baseline);
    ProjectPointsAvx2(points, arfExpected, arfExpected + 3, nPoints, avx2);
    for (std::size_t n = 0; n < nPoints; ++n) {
      FUZZ_CHECK(SamePosition(baseline[n].x, avx2[n].x) && SamePosition(baseline[n].y, avx2[n].y));
    }
  }

  // The same bytes as a 2 x 2 grid and as camera 0: both need 12 numbers. Padded texts are left
  // out: the readers scan them as above, and writing them would halve the rate.
  if (bLayout & 1) return 0;
  const std::string& strDir = ScratchDir();
  WriteFile(TexPoints3dFileName(strDir), strText);
  WriteFile(CameraFileName(strDir, 0), strText);
  const std::size_t kNeeded = 12;
  const bool bComplete = nExpected >= kNeeded;
  TexPoint3d texPoints3d[4];
  float arfCentre[3], arfProj[9];
  std::string strError, strCameraError;
  const int iGrid = ReadTexPoints3d(strDir, 2, texPoints3d, &strError);
  const int iCamera = ReadCameraFile(strDir, 0, arfCentre, arfProj, &strCameraError);
  if (bComplete) {
    const std::string strCameraNotFinite =
        ExpectedNotFiniteError(CameraFileName(strDir, 0), arfExpected, kNeeded);
    FUZZ_CHECK(iCamera == (strCameraNotFinite.empty() ? 0 : -1));
    FUZZ_CHECK(strCameraError == strCameraNotFinite);
    // Everything the file holds, to the end or to something that is not a number.
    std::vector<float> allNumbers(strText.size() + 1);
    bool bAllNotNumber = false;
    const std::size_t nAll =
        ReferenceScan(strText, allNumbers.data(), allNumbers.size(), &bAllNotNumber);
    const std::string strGridNotFinite =
        ExpectedNotFiniteError(TexPoints3dFileName(strDir), arfExpected, kNeeded);
    if (nAll == kNeeded && !bAllNotNumber) {
      FUZZ_CHECK(iGrid == (strGridNotFinite.empty() ? 0 : -1));
      FUZZ_CHECK(strError == strGridNotFinite);
    } else {
      FUZZ_CHECK(iGrid == -1);
      FUZZ_CHECK(strError == ExpectedRestError(TexPoints3dFileName(strDir), nAll, bAllNotNumber));
    }
    for (std::size_t n = 0; iGrid == 0 && n < 4; ++n) {
      FUZZ_CHECK(SameFloat(texPoints3d[n].x, arfExpected[3 * n]));
      FUZZ_CHECK(SameFloat(texPoints3d[n].y, arfExpected[3 * n + 1]));
      FUZZ_CHECK(SameFloat(texPoints3d[n].z, arfExpected[3 * n + 2]));
    }
    for (std::size_t n = 0; iCamera == 0 && n < 3; ++n)
      FUZZ_CHECK(SameFloat(arfCentre[n], arfExpected[n]));
    for (std::size_t n = 0; iCamera == 0 && n < 9; ++n)
      FUZZ_CHECK(SameFloat(arfProj[n], arfExpected[3 + n]));
  } else {
    FUZZ_CHECK(iGrid == -1 && iCamera == -1);
    FUZZ_CHECK(strError ==
               ExpectedError(TexPoints3dFileName(strDir), nExpected, kNeeded, bExpectedNotNumber));
    FUZZ_CHECK(strCameraError ==
               ExpectedError(CameraFileName(strDir, 0), nExpected, kNeeded, bExpectedNotNumber));
  }
  return 0;
}
