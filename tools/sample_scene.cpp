#include "sample_scene.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGoldenAngle = 137.50776405003785 * kPi / 180;

double Degrees(double d) { return d * kPi / 180; }

double SmoothStep(double dEdge0, double dEdge1, double d) {
  const double t = std::fmin(1.0, std::fmax(0.0, (d - dEdge0) / (dEdge1 - dEdge0)));
  return t * t * (3 - 2 * t);
}

void Cross(const double a[3], const double b[3], double arOut[3]) {
  arOut[0] = a[1] * b[2] - a[2] * b[1];
  arOut[1] = a[2] * b[0] - a[0] * b[2];
  arOut[2] = a[0] * b[1] - a[1] * b[0];
}

void Normalise(double a[3]) {
  const double dLength = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (int k = 0; k < 3; ++k) a[k] /= dLength;
}

// Inverse of a 3 x 3 matrix, row by row, by its adjugate.
void Invert3(const double m[9], double arOut[9]) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double dDet = m[0] * c00 + m[1] * c01 + m[2] * c02;
  arOut[0] = c00 / dDet;
  arOut[1] = (m[2] * m[7] - m[1] * m[8]) / dDet;
  arOut[2] = (m[1] * m[5] - m[2] * m[4]) / dDet;
  arOut[3] = c01 / dDet;
  arOut[4] = (m[0] * m[8] - m[2] * m[6]) / dDet;
  arOut[5] = (m[2] * m[3] - m[0] * m[5]) / dDet;
  arOut[6] = c02 / dDet;
  arOut[7] = (m[1] * m[6] - m[0] * m[7]) / dDet;
  arOut[8] = (m[0] * m[4] - m[1] * m[3]) / dDet;
}

// Position on a hemisphere around the origin.
void OnHemisphere(double dPolar, double dAzimuth, double dRadius, double arOut[3]) {
  arOut[0] = dRadius * std::sin(dPolar) * std::cos(dAzimuth);
  arOut[1] = dRadius * std::sin(dPolar) * std::sin(dAzimuth);
  arOut[2] = dRadius * std::cos(dPolar);
}

std::uint64_t SplitMix64(std::uint64_t n) {
  n += 0x9E3779B97F4A7C15ull;
  n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9ull;
  n = (n ^ (n >> 27)) * 0x94D049BB133111EBull;
  return n ^ (n >> 31);
}

}  // namespace

SceneCamera MakeCamera(int iCamera, int iCameras, int iWidth, int iHeight) {
  const double dPolar = iCameras > 1 ? Degrees(55) * iCamera / (iCameras - 1) : 0;
  const double dAzimuth = Degrees(90) + iCamera * kGoldenAngle;
  double arCentre[3];
  OnHemisphere(dPolar, dAzimuth, kCameraDistance, arCentre);
  // Rows of R: right, down, forward; image up follows world +y, so the frontal photo shows
  // the texture the right way round.
  double arForward[3] = {-arCentre[0], -arCentre[1], -arCentre[2]};
  Normalise(arForward);
  const double arUp[3] = {0, 1, 0};
  double arRight[3], arDown[3];
  Cross(arForward, arUp, arRight);
  Normalise(arRight);
  Cross(arForward, arRight, arDown);
  const double dFocal = 0.97 * iHeight * kCameraDistance / (2 * kGridHalf);
  const double dCx = (iWidth + 1) / 2.0;  // the middle of pixels 1 .. width
  const double dCy = (iHeight + 1) / 2.0;
  SceneCamera camera;
  for (int k = 0; k < 3; ++k) {
    camera.arfCentre[k] = static_cast<float>(arCentre[k]);
    camera.arAxis[k] = arForward[k];
    // M = K R with K = [f 0 cx; 0 f cy; 0 0 1].
    camera.arfProj[k] = static_cast<float>(dFocal * arRight[k] + dCx * arForward[k]);
    camera.arfProj[3 + k] = static_cast<float>(dFocal * arDown[k] + dCy * arForward[k]);
    camera.arfProj[6 + k] = static_cast<float>(arForward[k]);
  }
  double arProj[9];
  for (int k = 0; k < 9; ++k) arProj[k] = camera.arfProj[k];
  Invert3(arProj, camera.arInvProj);
  return camera;
}

SceneLight MakeLight(int iLight, int iLights) {
  const double dPolar = Degrees(25) + (iLights > 1 ? Degrees(35) * iLight / (iLights - 1) : 0);
  SceneLight light;
  OnHemisphere(dPolar, Degrees(75) + iLight * kGoldenAngle, kLightDistance, light.arPosition);
  return light;
}

void GridPoint(int i, int j, int iN, float arfPoint[3]) {
  const double dStep = 2 * kGridHalf / iN;
  arfPoint[0] = static_cast<float>(-kGridHalf + (j + 0.5) * dStep);
  arfPoint[1] = static_cast<float>(kGridHalf - (i + 0.5) * dStep);
  arfPoint[2] = 0;
}

bool TracePixel(const SceneCamera& camera, double dX, double dY, double* pdSurfX, double* pdSurfY,
                double* pdVignetting) {
  const double* m = camera.arInvProj;
  const double arRay[3] = {m[0] * dX + m[1] * dY + m[2], m[3] * dX + m[4] * dY + m[5],
                           m[6] * dX + m[7] * dY + m[8]};
  if (!(arRay[2] < 0)) return false;
  const double dT = -camera.arfCentre[2] / arRay[2];
  *pdSurfX = camera.arfCentre[0] + dT * arRay[0];
  *pdSurfY = camera.arfCentre[1] + dT * arRay[1];
  const double dLength = std::sqrt(arRay[0] * arRay[0] + arRay[1] * arRay[1] + arRay[2] * arRay[2]);
  const double dCos =
      (arRay[0] * camera.arAxis[0] + arRay[1] * camera.arAxis[1] + arRay[2] * camera.arAxis[2]) /
      dLength;
  *pdVignetting = dCos * dCos * dCos * dCos;
  return true;
}

bool ProjectPoint(const SceneCamera& camera, const double arPoint[3], double* pdX, double* pdY) {
  double arH[3];
  for (int k = 0; k < 3; ++k) {
    arH[k] = 0;
    for (int n = 0; n < 3; ++n) {
      arH[k] += static_cast<double>(camera.arfProj[3 * k + n]) * (arPoint[n] - camera.arfCentre[n]);
    }
  }
  if (!(arH[2] > 0)) return false;
  *pdX = arH[0] / arH[2];
  *pdY = arH[1] / arH[2];
  return true;
}

void SampleAlbedo(double dX, double dY, int iStep, double arAlbedo[3]) {
  static const double kWarp[3] = {0.13, 0.22, 0.58};  // indigo, threads along y
  static const double kWeft[3] = {0.80, 0.60, 0.28};  // ochre, threads along x
  // Offsets keep the pattern from being symmetric about the grid's centre or diagonal.
  const double u = (dX + 101.3) / kThreadPitch;
  const double v = (dY + 57.8) / kThreadPitch;
  const double dSinU = std::sin(kPi * u), dSinV = std::sin(kPi * v);
  // Each thread is brightest along its middle; its fibres twist along it.
  const double dWarpShade =
      (0.55 + 0.45 * dSinU * dSinU) * (1 + 0.08 * std::sin(2 * kPi * (v + 0.35 * dSinU)));
  const double dWeftShade =
      (0.55 + 0.45 * dSinV * dSinV) * (1 + 0.08 * std::sin(2 * kPi * (u - 0.35 * dSinV)));
  // Plain weave: warp on top where sin(pi u) sin(pi v) > 0. The crossing is soft enough for
  // photos of a few pixels per thread to sample it.
  const double dWarpOnTop = 0.5 + 0.5 * std::tanh(1.5 * dSinU * dSinV) / std::tanh(1.5);
  // Slow dye variation across the sample.
  const double dDye = 1 + 0.08 * std::sin(2 * kPi * dX / 37 + 0.5) * std::cos(2 * kPi * dY / 23);
  // The stain spreads from (9, -6) with a ragged edge and a darker rim.
  const double dDx = dX - 9, dDy = dY + 6;
  const double dDistance = std::sqrt(dDx * dDx + dDy * dDy);
  const double dAngle = std::atan2(dDy, dDx);
  const double dRadius =
      (4 + 5 * iStep) * (1 + 0.12 * std::sin(3 * dAngle + 0.7) + 0.07 * std::sin(7 * dAngle + 2.1));
  const double dInside = 1 - SmoothStep(dRadius - 1.5, dRadius + 1.5, dDistance);
  const double dRimOffset = (dDistance - dRadius) / 1.2;
  const double dStain = 0.45 * dInside + 0.3 * std::exp(-dRimOffset * dRimOffset);
  static const double kStainAbsorption[3] = {0.3, 0.6, 0.85};  // brown: blue goes first
  for (int k = 0; k < 3; ++k) {
    const double dWoven =
        dWarpOnTop * kWarp[k] * dWarpShade + (1 - dWarpOnTop) * kWeft[k] * dWeftShade;
    arAlbedo[k] = dWoven * dDye * (1 - dStain * kStainAbsorption[k]);
  }
}

void SurfaceAlbedo(bool bWhiteTarget, double dX, double dY, int iStep, double arAlbedo[3]) {
  if (std::fabs(dX) > kPanelHalf || std::fabs(dY) > kPanelHalf) {
    for (int k = 0; k < 3; ++k) arAlbedo[k] = kTableAlbedo;
  } else if (bWhiteTarget) {
    for (int k = 0; k < 3; ++k) arAlbedo[k] = kWhiteAlbedo;
  } else {
    SampleAlbedo(dX, dY, iStep, arAlbedo);
  }
}

double Irradiance(const SceneLight& light, double dX, double dY) {
  const double arTo[3] = {light.arPosition[0] - dX, light.arPosition[1] - dY, light.arPosition[2]};
  const double dSquared = arTo[0] * arTo[0] + arTo[1] * arTo[1] + arTo[2] * arTo[2];
  if (!(arTo[2] > 0)) return 0;
  // cos(incidence) / r^2 = z / r^3, normalised to a light kLightDistance straight above.
  return kLightDistance * kLightDistance * arTo[2] / (dSquared * std::sqrt(dSquared));
}

double SensorGain(const SceneLight* pLights, int iLights) {
  constexpr int kSteps = 64;
  double dMax = 0;
  for (int l = 0; l < iLights; ++l) {
    for (int a = 0; a <= kSteps; ++a) {
      for (int b = 0; b <= kSteps; ++b) {
        const double dX = kPanelHalf * (2.0 * a / kSteps - 1);
        const double dY = kPanelHalf * (2.0 * b / kSteps - 1);
        dMax = std::fmax(dMax, Irradiance(pLights[l], dX, dY));
      }
    }
  }
  return kWhitePeak / (kExposureWhite * kWhiteAlbedo * dMax);
}

double SensorNoise(std::uint64_t nSeed, std::uint64_t nImage, std::uint64_t nSample) {
  const std::uint64_t n = SplitMix64(SplitMix64(SplitMix64(nSeed) ^ nImage) ^ nSample);
  // Irwin-Hall: four 16-bit uniforms summed are close enough to a Gaussian for sensor noise.
  double dSum = 0;
  for (int k = 0; k < 4; ++k) dSum += static_cast<double>((n >> (16 * k)) & 0xFFFF) / 65536.0;
  return (dSum - 2) / std::sqrt(4.0 / 12.0);
}

unsigned char ExposeSample(double dSignal, double dNoise) {
  constexpr double kReadNoise = 0.5;    // levels
  constexpr double kShotNoise = 0.005;  // variance per level of signal
  const double dSigma = std::sqrt(kReadNoise * kReadNoise + kShotNoise * std::fmax(0.0, dSignal));
  const double v = std::floor(dSignal + dSigma * dNoise + 0.5);
  return static_cast<unsigned char>(std::fmin(255.0, std::fmax(0.0, v)));
}
