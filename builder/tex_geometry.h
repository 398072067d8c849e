// The texture-point grid on the sample surface and its projection into one camera.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

struct TexPoint3d {
  float x, y, z;
};

// An image position in pixels counted from 1: x is the column, y the row.
struct TexPoint2d {
  float x, y;
};

// Grids are one block of N * N points, row-major: [i][j] is element i * N + j.

// Reads N * N records "x y z" of <strTexPointsDir>/texturePoints3d.txt into texPoints3d.
// Returns 0, or -1 with the error line (without newline) in *pstrError: the file cannot be
// opened or read (the system's reason), ends early, holds something that is not a number or a
// number that is not finite (nan, inf, or beyond a float's range such as 1e39), or holds more
// than white space after the N * N records (most often a grid made for another textureSize).
int ReadTexPoints3d(const std::string& strTexPointsDir, int iTextureSize, TexPoint3d* texPoints3d,
                    std::string* pstrError);

// Reads the centre and the 3 x 3 matrix (row by row) of
// <strTexPointsDir>/texturePoints2d_<camera>.txt. Returns 0, or -1 as ReadTexPoints3d.
int ReadCameraFile(const std::string& strTexPointsDir, int iCamera, float arfCameraCentre[3],
                   float arfCameraProj[9], std::string* pstrError);

// Projects every point: h = M (P - C) in double, each h stored as float, x = h0/h2, y = h1/h2.
void ProjectTexPoints(const TexPoint3d* texPoints3d, const float arfCameraCentre[3],
                      const float arfCameraProj[9], int iTextureSize, TexPoint2d* texPoints2d);

// What follows the numbers a scan was asked for: how many more numbers up to the end of the
// file or to something that is not a number (then bNotNumber).
struct ScanRest {
  std::size_t nNumbers = 0;
  bool bNotNumber = false;
};

// Reads nCount numbers separated by any white space from pStream, as "%f" would read them.
// Returns nCount, or the count read before the file ended (*pbNotNumber false) or before
// something that is not a number (*pbNotNumber true). With pRest, a scan that read nCount goes
// on to the end of the file and says in *pRest what it found there. A read that failed ends the
// scan as the end of the file does; *piReadErrno, when given, is then its errno, else 0.
std::size_t ScanFloats(std::FILE* pStream, float* pfOut, std::size_t nCount, bool* pbNotNumber,
                       ScanRest* pRest = nullptr, int* piReadErrno = nullptr);

std::string TexPoints3dFileName(const std::string& strTexPointsDir);
std::string CameraFileName(const std::string& strTexPointsDir, int iCamera);
