#include "tex_geometry.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "c_handles.h"
#include "decimal_float.h"
#include "number_blocks.h"
#include "projection.h"
#include "text_format.h"

namespace {

bool IsSpace(char c) {
  // One test for the six: blank, \t, \n, \v, \f and \r are bits of a mask.
  constexpr std::uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') |
                                    (1ull << '\v') | (1ull << '\f') | (1ull << '\r');
  const unsigned char b = static_cast<unsigned char>(c);
  return b <= ' ' && ((kSpaces >> b) & 1) != 0;
}

// Converts the number at the start of [pBegin, pEnd) as strtof would; returns where it ends,
// or pBegin when there is no number.
const char* ConvertFloat(const char* pBegin, const char* pEnd, float* pfValue) {
  const char* p = pBegin;
  if (*p == '+') {
    ++p;
    if (p == pEnd || *p == '-' || *p == '+') return pBegin;
  }
  float fValue = 0;
  const std::from_chars_result result = std::from_chars(p, pEnd, fValue);
  if (result.ec == std::errc::invalid_argument) return pBegin;
  // from_chars reads no hexadecimal and gives no value for overflow or underflow; strtof
  // does both as "%f" would. Both are rare, so the copy does not matter.
  const bool bHex = result.ptr < pEnd && (*result.ptr == 'x' || *result.ptr == 'X');
  if (bHex || result.ec == std::errc::result_out_of_range) {
    const std::string strToken(pBegin, pEnd);
    char* pStop = nullptr;
    *pfValue = std::strtof(strToken.c_str(), &pStop);
    return pStop == strToken.c_str() ? pBegin : pBegin + (pStop - strToken.c_str());
  }
  *pfValue = fValue;
  return result.ptr;
}

// The square textureSize a grid of nRecords records fits, or 0.
int FittingTextureSize(std::size_t nRecords) {
  std::size_t nSide = static_cast<std::size_t>(std::sqrt(static_cast<double>(nRecords)));
  while (nSide * nSide > nRecords) --nSide;
  while ((nSide + 1) * (nSide + 1) <= nRecords) ++nSide;
  return nSide > 0 && nSide * nSide == nRecords && nSide <= INT_MAX ? static_cast<int>(nSide) : 0;
}

// What a grid holds beyond the records of iTextureSize, as the reason of its error line.
std::string DescribeRest(std::size_t nNumbers, const ScanRest& rest, int iTextureSize) {
  const std::size_t nRecords = nNumbers / 3;
  if (rest.bNotNumber) {
    return FormatText(
        "after the %zu records textureSize %d needs, it holds something that is not a number",
        nRecords, iTextureSize);
  }
  const std::size_t nAll = nNumbers + rest.nNumbers;
  if (nAll % 3 != 0) {
    return FormatText("it holds %zu numbers, textureSize %d needs %zu (%zu records)", nAll,
                      iTextureSize, nNumbers, nRecords);
  }
  std::string strReason = FormatText("it holds %zu records, textureSize %d needs %zu", nAll / 3,
                                     iTextureSize, nRecords);
  const int iFits = FittingTextureSize(nAll / 3);
  if (iFits > 0) strReason += FormatText(" (the file fits textureSize %d)", iFits);
  return strReason;
}

// Reads exactly nNumbers numbers into pfOut, or sets *pstrError to the line to report. A grid
// (iTextureSize above 0) must hold nothing but white space after them; a camera file may hold
// more, as labs keep further calibration there.
int ReadNumberFile(const std::string& strFileName, float* pfOut, std::size_t nNumbers,
                   int iTextureSize, std::string* pstrError) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));  // text and binary are alike here
  if (!pFile) {
    *pstrError = FormatText("Error opening texture points File %s", strFileName.c_str());
    return -1;
  }
  bool bNotNumber = false;
  ScanRest rest;
  int iReadErrno = 0;
  const std::size_t nRead = ScanFloats(pFile.get(), pfOut, nNumbers, &bNotNumber,
                                       iTextureSize > 0 ? &rest : nullptr, &iReadErrno);
  if (iReadErrno != 0) {
    *pstrError = FormatText("Error reading texture points File %s: %s", strFileName.c_str(),
                            std::strerror(iReadErrno));
    return -1;
  }
  if (nRead == nNumbers) {
    if (iTextureSize > 0 && (rest.nNumbers != 0 || rest.bNotNumber)) {
      *pstrError = FormatText("Error reading texture points File %s: %s", strFileName.c_str(),
                              DescribeRest(nNumbers, rest, iTextureSize).c_str());
      return -1;
    }
    // "%f" reads nan, inf and numbers beyond a float's range (as inf) without complaint; any
    // of them turns every texel of the camera, or of the whole run, black.
    for (std::size_t n = 0; n < nNumbers; ++n) {
      if (std::isfinite(pfOut[n])) continue;
      *pstrError = FormatText(
          "Error reading texture points File %s: record %zu of %zu holds %s, not a finite number",
          strFileName.c_str(), n / 3 + 1, nNumbers / 3,
          std::isnan(pfOut[n]) ? "nan" : "inf or a number beyond a float's range");
      return -1;
    }
    return 0;
  }
  *pstrError = FormatText(
      "Error reading texture points File %s: record %zu of %zu %s", strFileName.c_str(),
      nRead / 3 + 1, nNumbers / 3,
      bNotNumber ? "holds something that is not a number" : "is missing: the file ends early");
  return -1;
}

}  // namespace

std::size_t ScanFloats(std::FILE* pStream, float* pfOut, std::size_t nCount, bool* pbNotNumber,
                       ScanRest* pRest, int* piReadErrno) {
  constexpr std::size_t kBufferSize = 1 << 16;
  // Zeros after the text read, where every scan stops: no scan needs to test for the end of
  // the buffer as it goes. The block scanner reads a little before and after the text too. On
  // the stack, so there is no allocation to fail.
  char arBuffer[kNumberBlockBefore + kBufferSize + kNumberBlockAfter];
  *pbNotNumber = false;
  if (piReadErrno) *piReadErrno = 0;
  if (pRest) *pRest = ScanRest();
  char* const pStart = arBuffer + kNumberBlockBefore;
  const char* pPos = pStart;
  const char* pEnd = pStart;
  std::memset(arBuffer, 0, kNumberBlockBefore + kNumberBlockAfter);
  bool bEof = false;
  // Moves what is left to the front of the buffer and reads more behind it.
  const auto Refill = [&]() {
    const std::size_t nKeep = static_cast<std::size_t>(pEnd - pPos);
    std::memmove(pStart, pPos, nKeep);
    const std::size_t nGot = std::fread(pStart + nKeep, 1, kBufferSize - nKeep, pStream);
    bEof = nGot < kBufferSize - nKeep;
    // A failed read ends the text like the end of the file, but it is reported as what it was
    // (a folder in the file's place reads as "Is a directory").
    if (bEof && std::ferror(pStream) && piReadErrno && *piReadErrno == 0) {
      *piReadErrno = errno != 0 ? errno : EIO;
    }
    pPos = pStart;
    pEnd = pStart + nKeep + nGot;
    std::memset(pStart + nKeep + nGot, 0, kNumberBlockAfter);
  };
  // Up to nWanted numbers into pfInto; returns how many, with *pbStopped set when something
  // that is not a number ended them.
  const auto Scan = [&](float* pfInto, std::size_t nWanted, bool* pbStopped) {
    std::size_t nDone = 0;
    // Numbers to read one at a time before the block scanner's next try, and after its next
    // try that takes none.
    std::size_t nBeforeBlocks = 0, nBackOff = 16;
    while (nDone < nWanted) {
      if (nBeforeBlocks == 0) {
        const std::size_t nBlockNumbers =
            ScanPlainNumbers(&pPos, pEnd, pfInto + nDone, nWanted - nDone);
        nDone += nBlockNumbers;
        if (nDone == nWanted) break;
        // It took none: most likely the numbers are of a kind it leaves, such as "1.5e-3", and
        // trying it on each of them would cost more than it brings; the more so the longer.
        if (nBlockNumbers == 0) {
          nBeforeBlocks = nBackOff;
          nBackOff = std::min<std::size_t>(2 * nBackOff, 4096);
        } else {
          nBackOff = 16;
        }
      } else {
        --nBeforeBlocks;
      }
      // One number the block scanner left, the usual way.
      while (IsSpace(*pPos)) ++pPos;
      if (pPos == pEnd) {
        if (bEof) return nDone;  // end of file
        Refill();
        continue;
      }
      // A number that reaches the end of the buffer may go on in the next block.
      const char* pNext = decimal_float::ConvertPlainFloat(pPos, &pfInto[nDone]);
      if (pNext && (pNext < pEnd || bEof)) {
        ++nDone;
        pPos = pNext;  // like "%f", "1.5-2" is two numbers
        continue;
      }
      const char* pTokenEnd = pPos;
      while (pTokenEnd < pEnd && !IsSpace(*pTokenEnd)) ++pTokenEnd;
      if (pTokenEnd == pEnd && !bEof) {
        // Keep the token and read more behind it.
        if (static_cast<std::size_t>(pEnd - pPos) == kBufferSize) {
          *pbStopped = true;  // no number is this long
          return nDone;
        }
        Refill();
        continue;
      }
      pNext = ConvertFloat(pPos, pTokenEnd, &pfInto[nDone]);
      if (pNext == pPos) {
        *pbStopped = true;
        return nDone;
      }
      ++nDone;
      pPos = pNext;
    }
    return nDone;
  };
  const std::size_t nDone = Scan(pfOut, nCount, pbNotNumber);
  if (pRest && nDone == nCount) {
    // Only counted: such a file is refused, so the values do not matter.
    constexpr std::size_t kScratch = 256;
    float arfScratch[kScratch];
    std::size_t nGot = kScratch;
    while (nGot == kScratch && !pRest->bNotNumber) {
      nGot = Scan(arfScratch, kScratch, &pRest->bNotNumber);
      pRest->nNumbers += nGot;
    }
  }
  return nDone;
}

int ReadTexPoints3d(const std::string& strTexPointsDir, int iTextureSize, TexPoint3d* texPoints3d,
                    std::string* pstrError) {
  static_assert(sizeof(TexPoint3d) == 3 * sizeof(float), "points are read as packed floats");
  const std::size_t nPoints =
      static_cast<std::size_t>(iTextureSize) * static_cast<std::size_t>(iTextureSize);
  return ReadNumberFile(TexPoints3dFileName(strTexPointsDir), &texPoints3d[0].x, nPoints * 3,
                        iTextureSize, pstrError);
}

int ReadCameraFile(const std::string& strTexPointsDir, int iCamera, float arfCameraCentre[3],
                   float arfCameraProj[9], std::string* pstrError) {
  float arfRecords[12];
  if (ReadNumberFile(CameraFileName(strTexPointsDir, iCamera), arfRecords, 12, 0, pstrError) != 0) {
    return -1;
  }
  std::memcpy(arfCameraCentre, arfRecords, 3 * sizeof(float));
  std::memcpy(arfCameraProj, arfRecords + 3, 9 * sizeof(float));
  return 0;
}

void ProjectTexPoints(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                      const float arfCameraProj[9], int iTextureSize, TexPoint2d* texPoints2d) {
  const std::size_t nPoints =
      static_cast<std::size_t>(iTextureSize) * static_cast<std::size_t>(iTextureSize);
  static const bool bAvx2 = ProjectionAvx2Runs();
  (bAvx2 ? ProjectPointsAvx2 : ProjectPointsBaseline)(texPoints3d, arfCameraCentre, arfCameraProj,
                                                      nPoints, texPoints2d);
}

namespace {

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Cross(const double a[3], const double b[3], double arOut[3]) {
  arOut[0] = a[1] * b[2] - a[2] * b[1];
  arOut[1] = a[2] * b[0] - a[0] * b[2];
  arOut[2] = a[0] * b[1] - a[1] * b[0];
}

// Scales arV to unit length; false when it has none to scale.
bool Normalise(double arV[3]) {
  const double dLength = std::sqrt(Dot(arV, arV));
  if (!(dLength > 0) || !std::isfinite(dLength)) return false;
  for (int k = 0; k < 3; ++k) arV[k] /= dLength;
  return true;
}

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

}  // namespace

int MakeGridFrame(const TexPoint3d* texPoints3d, int iTextureSize, GridFrame* pFrame,
                  std::string* pstrError) {
  if (iTextureSize < 2) {
    *pstrError = FormatText("a grid of textureSize %d has no rows and columns to span a surface",
                            iTextureSize);
    return -1;
  }
  const std::size_t nSide = static_cast<std::size_t>(iTextureSize);
  const auto Point = [&](std::size_t i, std::size_t j) {
    const TexPoint3d& p = texPoints3d[i * nSide + j];
    return std::array<double, 3>{p.x, p.y, p.z};
  };
  double arSum[3] = {0, 0, 0}, arJ[3] = {0, 0, 0}, arI[3] = {0, 0, 0};
  for (std::size_t i = 0; i < nSide; ++i) {
    for (std::size_t j = 0; j < nSide; ++j) {
      const std::array<double, 3> p = Point(i, j);
      for (int k = 0; k < 3; ++k) arSum[k] += p[k];
    }
  }
  for (std::size_t n = 0; n < nSide; ++n) {
    const std::array<double, 3> rowStart = Point(n, 0), rowEnd = Point(n, nSide - 1);
    const std::array<double, 3> columnStart = Point(0, n), columnEnd = Point(nSide - 1, n);
    for (int k = 0; k < 3; ++k) {
      arJ[k] += rowEnd[k] - rowStart[k];
      arI[k] += columnEnd[k] - columnStart[k];
    }
  }
  const double dPoints = static_cast<double>(nSide * nSide);
  for (int k = 0; k < 3; ++k) pFrame->arCentre[k] = arSum[k] / dPoints;
  Cross(arI, arJ, pFrame->arNormal);
  // The normal is tested first: with both axes of some length, it has none when they are
  // parallel, which only a grid of points on one line gives.
  if (!Normalise(pFrame->arNormal) || !Normalise(arJ)) {
    *pstrError = "its rows and columns span no surface: the points lie on one line or one spot";
    return -1;
  }
  std::memcpy(pFrame->arX, arJ, sizeof arJ);
  Cross(pFrame->arNormal, pFrame->arX, pFrame->arY);
  return 0;
}

int ReadGridFrame(const std::string& strTexPointsDir, int iTextureSize, GridFrame* pFrame,
                  std::string* pstrError) {
  if (iTextureSize < 1) {
    *pstrError = FormatText("Error reading texture points File %s: textureSize %d holds no point",
                            TexPoints3dFileName(strTexPointsDir).c_str(), iTextureSize);
    return -1;
  }
  const std::size_t nSide = static_cast<std::size_t>(iTextureSize);
  std::vector<TexPoint3d> points(nSide * nSide);
  if (ReadTexPoints3d(strTexPointsDir, iTextureSize, points.data(), pstrError) != 0) return -1;
  std::string strReason;
  if (MakeGridFrame(points.data(), iTextureSize, pFrame, &strReason) != 0) {
    *pstrError = FormatText("Error reading texture points File %s: %s",
                            TexPoints3dFileName(strTexPointsDir).c_str(), strReason.c_str());
    return -1;
  }
  return 0;
}

int ViewDirectionOf(const GridFrame& frame, const float arfCameraCentre[3],
                    ViewDirection* pDirection, std::string* pstrError) {
  double arD[3];
  for (int k = 0; k < 3; ++k) arD[k] = arfCameraCentre[k] - frame.arCentre[k];
  if (!Normalise(arD)) {
    *pstrError = "the camera centre lies on the grid's centre, so it has no direction";
    return -1;
  }
  double dZ = Dot(arD, frame.arNormal);
  double dY = Dot(arD, frame.arY);
  const double dX = Dot(arD, frame.arX);
  if (dZ < 0) {
    // The camera's side: normal and Y turn together, X stays.
    dZ = -dZ;
    dY = -dY;
  }
  pDirection->arUnit[0] = dX;
  pDirection->arUnit[1] = dY;
  pDirection->arUnit[2] = dZ;
  pDirection->dZenith = std::acos(std::min(1.0, dZ)) * kDegreesPerRadian;
  double dAzimuth = std::atan2(dY, dX) * kDegreesPerRadian;
  if (dAzimuth < 0) dAzimuth += 360;
  // -1e-17 degrees turned into 360 is 360 in double: the range stays below 360.
  pDirection->dAzimuth = dAzimuth >= 360 ? 0 : dAzimuth;
  return 0;
}

int ReadViewDirection(const std::string& strTexPointsDir, int iCamera, const GridFrame& frame,
                      ViewDirection* pDirection, std::string* pstrError) {
  float arfCentre[3], arfProj[9];
  if (ReadCameraFile(strTexPointsDir, iCamera, arfCentre, arfProj, pstrError) != 0) return -1;
  std::string strReason;
  if (ViewDirectionOf(frame, arfCentre, pDirection, &strReason) != 0) {
    *pstrError = FormatText("Error reading texture points File %s: %s",
                            CameraFileName(strTexPointsDir, iCamera).c_str(), strReason.c_str());
    return -1;
  }
  return 0;
}
