#include "tex_geometry.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "c_handles.h"
#include "text_format.h"

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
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

// Reads exactly nNumbers numbers into pfOut, or sets *pstrError to the line to report.
int ReadNumberFile(const std::string& strFileName, float* pfOut, std::size_t nNumbers,
                   std::string* pstrError) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));  // text and binary are alike here
  if (!pFile) {
    *pstrError = FormatText("Error opening texture points File %s", strFileName.c_str());
    return -1;
  }
  bool bNotNumber = false;
  const std::size_t nRead = ScanFloats(pFile.get(), pfOut, nNumbers, &bNotNumber);
  if (nRead == nNumbers) return 0;
  *pstrError = FormatText(
      "Error reading texture points File %s: record %zu of %zu %s", strFileName.c_str(),
      nRead / 3 + 1, nNumbers / 3,
      bNotNumber ? "holds something that is not a number" : "is missing: the file ends early");
  return -1;
}

}  // namespace

std::size_t ScanFloats(std::FILE* pStream, float* pfOut, std::size_t nCount, bool* pbNotNumber) {
  constexpr std::size_t kBufferSize = 1 << 16;
  CArray<char> pBuffer = AllocateArray<char>(kBufferSize);
  *pbNotNumber = false;
  if (!pBuffer) return 0;
  char* const pStart = pBuffer.get();
  const char* pPos = pStart;
  const char* pEnd = pStart;
  bool bEof = false;
  std::size_t nDone = 0;
  while (nDone < nCount) {
    while (pPos < pEnd && IsSpace(*pPos)) ++pPos;
    const char* pTokenEnd = pPos;
    while (pTokenEnd < pEnd && !IsSpace(*pTokenEnd)) ++pTokenEnd;
    if (pTokenEnd == pEnd && !bEof) {
      // The token may go on in the next block: keep it and read more behind it.
      const std::size_t nKeep = static_cast<std::size_t>(pEnd - pPos);
      if (nKeep == kBufferSize) {
        *pbNotNumber = true;  // no number is this long
        return nDone;
      }
      std::memmove(pStart, pPos, nKeep);
      const std::size_t nGot = std::fread(pStart + nKeep, 1, kBufferSize - nKeep, pStream);
      bEof = nGot < kBufferSize - nKeep;
      pPos = pStart;
      pEnd = pStart + nKeep + nGot;
      continue;
    }
    if (pPos == pEnd) return nDone;  // end of file
    const char* pNext = ConvertFloat(pPos, pTokenEnd, &pfOut[nDone]);
    if (pNext == pPos) {
      *pbNotNumber = true;
      return nDone;
    }
    ++nDone;
    pPos = pNext;  // like "%f", "1.5-2" is two numbers
  }
  return nDone;
}

std::string TexPoints3dFileName(const std::string& strTexPointsDir) {
  return strTexPointsDir + "/texturePoints3d.txt";
}

std::string CameraFileName(const std::string& strTexPointsDir, int iCamera) {
  return FormatText("%s/texturePoints2d_%02d.txt", strTexPointsDir.c_str(), iCamera);
}

int ReadTexPoints3d(const std::string& strTexPointsDir, int iTextureSize, TexPoint3d* texPoints3d,
                    std::string* pstrError) {
  static_assert(sizeof(TexPoint3d) == 3 * sizeof(float), "points are read as packed floats");
  const std::size_t nPoints =
      static_cast<std::size_t>(iTextureSize) * static_cast<std::size_t>(iTextureSize);
  return ReadNumberFile(TexPoints3dFileName(strTexPointsDir), &texPoints3d[0].x, nPoints * 3,
                        pstrError);
}

int ReadCameraFile(const std::string& strTexPointsDir, int iCamera, float arfCameraCentre[3],
                   float arfCameraProj[9], std::string* pstrError) {
  float arfRecords[12];
  if (ReadNumberFile(CameraFileName(strTexPointsDir, iCamera), arfRecords, 12, pstrError) != 0) {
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
  double arM[9];
  for (int k = 0; k < 9; ++k) arM[k] = arfCameraProj[k];
  for (std::size_t n = 0; n < nPoints; ++n) {
    // Translate to the camera centre first, then apply the matrix.
    const double dx = static_cast<double>(texPoints3d[n].x) - arfCameraCentre[0];
    const double dy = static_cast<double>(texPoints3d[n].y) - arfCameraCentre[1];
    const double dz = static_cast<double>(texPoints3d[n].z) - arfCameraCentre[2];
    float arfTexPoint2d[3];
    for (int k = 0; k < 3; ++k) {
      arfTexPoint2d[k] =
          static_cast<float>(arM[3 * k] * dx + arM[3 * k + 1] * dy + arM[3 * k + 2] * dz);
    }
    // h2 = 0 gives an infinite or NaN position, which the sampler treats as outside.
    texPoints2d[n].x = arfTexPoint2d[0] / arfTexPoint2d[2];
    texPoints2d[n].y = arfTexPoint2d[1] / arfTexPoint2d[2];
  }
}
