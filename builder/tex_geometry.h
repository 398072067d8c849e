// The texture-point grid on the sample surface and its projection into one camera.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "layout.h"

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
// opened (the fixed line "Error opening texture points File <path>", with no reason), cannot be
// read (the system's reason), ends early, holds something that is not a number or a
// number that is not finite (nan, inf, or beyond a float's range such as 1e39), or holds more
// than white space after the N * N records (most often a grid made for another textureSize).
int ReadTexPoints3d(const std::string& strTexPointsDir, int iTextureSize, TexPoint3d* texPoints3d,
                    std::string* pstrError);

// Reads the centre and the 3 x 3 matrix (row by row) of
// <strTexPointsDir>/texturePoints2d_<camera>.txt. Returns 0, or -1 as ReadTexPoints3d.
int ReadCameraFile(const std::string& strTexPointsDir, int iCamera, float arfCameraCentre[3],
                   float arfCameraProj[9], std::string* pstrError);

// The surface the grid lies on, in world coordinates: its centre (the mean of its points) and a
// right-handed frame of unit vectors. X runs along a texture row (j increasing), the normal is
// the cross product of the grid's i and j axes, Y = normal x X. Each axis is the sum of the
// grid's edges in that direction, so a slightly curved or uneven grid still gets one frame.
struct GridFrame {
  double arCentre[3];
  double arX[3];
  double arY[3];
  double arNormal[3];
};

// Fills *pFrame from the N * N points. Returns 0, or -1 with the reason in *pstrError when the
// rows and columns span no surface (N below 2, all points on one line or on one spot).
int MakeGridFrame(const TexPoint3d* texPoints3d, int iTextureSize, GridFrame* pFrame,
                  std::string* pstrError);

// Reads <strTexPointsDir>/texturePoints3d.txt as ReadTexPoints3d and makes its frame. Returns 0,
// or -1 with the error line (without newline) in *pstrError, naming the grid file.
int ReadGridFrame(const std::string& strTexPointsDir, int iTextureSize, GridFrame* pFrame,
                  std::string* pstrError);

// A camera's direction seen from the grid's centre, against the grid's normal turned toward
// that camera, so the zenith runs from 0 (straight above) to 90 degrees (in the plane of the
// grid). The azimuth, 0 to below 360 degrees, starts along the grid's rows (j increasing) and
// grows counter-clockwise seen from the camera's side: when the texture shows the surface the
// right way round, as from a camera straight above with row 0 at the top, 90 degrees points to
// row 0. arUnit is the unit vector in that frame: (sin z cos a, sin z sin a, cos z). Turning
// the normal turns Y with it, so cameras on one side of the surface share one frame.
struct ViewDirection {
  double dZenith = 0;   // degrees
  double dAzimuth = 0;  // degrees
  double arUnit[3] = {0, 0, 1};
};

// The direction of the camera at arfCameraCentre. Returns 0, or -1 with the reason in
// *pstrError when the centre lies on the grid's centre, where no direction exists.
int ViewDirectionOf(const GridFrame& frame, const float arfCameraCentre[3],
                    ViewDirection* pDirection, std::string* pstrError);

// Reads camera iCamera's file in strTexPointsDir and gives its direction against the grid's
// frame. Returns 0, or -1 with the error line (without newline) in *pstrError: the camera file
// as ReadCameraFile says, or a centre on the grid's centre, naming the camera file.
int ReadViewDirection(const std::string& strTexPointsDir, int iCamera, const GridFrame& frame,
                      ViewDirection* pDirection, std::string* pstrError);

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
