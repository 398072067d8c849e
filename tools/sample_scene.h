// The world of the sample capture: a flat woven sample on the plane z = 0 (millimetres, z up),
// pinhole cameras on a hemisphere above it looking at its centre, point lights, and a white
// target of known albedo that takes the sample's place for the reference photographs.
#pragma once

#include <cstdint>

// The texture grid covers [-kGridHalf, kGridHalf]^2; sample and white target are larger, so
// every texel's bilinear neighbourhood lies on them.
constexpr double kGridHalf = 25;
constexpr double kPanelHalf = 32;
constexpr double kThreadPitch = 2.5;  // one warp or weft thread
constexpr double kWhiteAlbedo = 0.95;
constexpr double kTableAlbedo = 0.06;  // around the panel

// Exposure times, in units of the white target's photo. They are also the exposure values
// handed to Warpsmith, so the sensor gain and the light cancel in its ratio:
//   q = (v / kExposureHigh) / (ref / kExposureWhite) = albedo / kWhiteAlbedo.
constexpr double kExposureHigh = 2;
constexpr double kExposureLow = 0.5;
constexpr double kExposureWhite = 1;
constexpr double kScale = 200;  // 8-bit texel = round(200 q)
// The brightest white-target pixel before noise, over every light; the high exposure is
// then kExposureHigh times brighter and clips on the brighter threads.
constexpr double kWhitePeak = 235;

constexpr double kCameraDistance = 220;
constexpr double kLightDistance = 150;

// A pinhole camera as Warpsmith's camera file states it, h = M (P - C) with M = K R, pixels
// counted from 1; the renderer uses the float values written, so both sides agree.
struct SceneCamera {
  float arfCentre[3];
  float arfProj[9];     // row by row
  double arInvProj[9];  // inverse of arfProj, for the rays through the pixels
  double arAxis[3];     // viewing direction, the third row of R
};

struct SceneLight {
  double arPosition[3];
};

// Camera iCamera of iCameras for photos of iWidth x iHeight pixels: camera 0 straight above,
// the others further down, to 55 degrees from the zenith, each at its own azimuth. The frontal
// view fills 97% of the photo's height with the grid; oblique ones may cut off a corner.
SceneCamera MakeCamera(int iCamera, int iCameras, int iWidth, int iHeight);

// Light iLight of iLights, 25 to 60 degrees from the zenith at kLightDistance.
SceneLight MakeLight(int iLight, int iLights);

// The surface point of texel (i, j) of an N x N texture: row 0 is at +y, column 0 at -x.
void GridPoint(int i, int j, int iN, float arfPoint[3]);

// Where the camera's ray through image position (dX, dY), counted from 1, meets z = 0, and the
// lens's cos^4 fall-off there. Returns false when the ray does not go down to the plane.
bool TracePixel(const SceneCamera& camera, double dX, double dY, double* pdSurfX, double* pdSurfY,
                double* pdVignetting);

// Warpsmith's projection of a surface point, in double: x = h0 / h2, y = h1 / h2. Returns false
// when the point is not in front of the camera.
bool ProjectPoint(const SceneCamera& camera, const double arPoint[3], double* pdX, double* pdY);

// The woven sample's RGB albedo at (dX, dY) at time step iStep: indigo warp and ochre weft in
// a plain weave with twisted fibres, a slow dye variation, and a coffee stain that spreads
// from one step to the next.
void SampleAlbedo(double dX, double dY, int iStep, double arAlbedo[3]);

// The albedo of whatever lies at (dX, dY): the sample or the white target inside the panel,
// the table outside it.
void SurfaceAlbedo(bool bWhiteTarget, double dX, double dY, int iStep, double arAlbedo[3]);

// Irradiance on z = 0 at (dX, dY) from the light, 1 for a light kLightDistance straight above.
double Irradiance(const SceneLight& light, double dX, double dY);

// The sensor's gain, levels per unit of albedo x irradiance x exposure, such that the white
// target's brightest pixel under any of the lights is kWhitePeak.
double SensorGain(const SceneLight* pLights, int iLights);

// Seeded Gaussian noise of unit deviation, the same for the same arguments on every machine.
double SensorNoise(std::uint64_t nSeed, std::uint64_t nImage, std::uint64_t nSample);

// One 8-bit sample: the signal in levels plus read and shot noise, rounded and clipped.
unsigned char ExposeSample(double dSignal, double dNoise);
