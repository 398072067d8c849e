// BuildTexture's texel loops, the baseline one and the best one the processor has, against
// BuildTextureTexelByTexel on arbitrary positions and pixels: every output byte, every float's
// bits and both counts must be the same.
//
// Input: a settings byte (bits 0-1: output mode - 1; bits 2-4: a row of kExposures; bits 5-7: the
// grid turned by that many tenths of a radian about the photograph's centre), width - 1
// and height - 1 (each mod 64), N - 1 (mod 40: up to 1,600 texels, several of the loop's chunks
// of 256), a seed for the pixels and a byte for how many high-exposure pixels are clipped. Then
// three bytes per texel, the texels after the input's end taking zeros: a kind and two jitters.
// Kinds below 192 put the texel on a grid that follows the photograph's rows, as a camera looking
// at the sample sees it, moved by the jitters (a 64th of a pixel each); kinds up to 223 put it
// on the grid's whole pixel; the others take the next 8 bytes as the bits of x and y (NaN,
// infinite, negative, huge).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fuzz_input.h"
#include "resample.h"
#include "run_settings.h"

namespace {

// expValHigh, expValLow, expValSpec, scale: the kinds of divisors the loops tell apart (powers
// of two, reciprocals that give the same quotients, ones that do not), then zero, negative,
// tiny and huge ones.
const double kExposures[8][4] = {
    {2, 0.5, 1, 200}, {4, 0.25, 0.5, 120}, {10, 0.1, 5, 200},           {3.7, 0.3, 1.3, 97.5},
    {0, 0, 0, 1},     {-2, 0.5, -1, 50},   {1e-30, 1e30, 1e-45, 1e300}, {1, 1, 1, 1},
};

struct Outputs {
  std::vector<unsigned char> bytes;
  std::vector<float> floats;
  std::size_t nOutside = 0, nSaturated = 0;
};

// The bytes of the input, and zeros after its end.
struct InputBytes {
  const std::uint8_t* pbData;
  std::size_t nSize;
  std::size_t nPos = 0;
  std::uint8_t Next() { return nPos < nSize ? pbData[nPos++] : 0; }
  float NextFloat() {
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u = u << 8 | Next();
    float f = 0;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  InputBytes input = {pbData, nSize};
  const int iSettings = input.Next();
  const int iWidth = input.Next() % 64 + 1;
  const int iHeight = input.Next() % 64 + 1;
  const int iN = input.Next() % 40 + 1;
  const unsigned uSeed = input.Next();
  const int iClipped = input.Next();
  const int iMode = (iSettings & 3) + 1;
  const double* pdExposures = kExposures[(iSettings >> 2) & 7];
  // A rolled camera: texture rows that cross the photograph's rows.
  const double dRoll = (iSettings >> 5) * 0.1;
  const float fCos = static_cast<float>(std::cos(dRoll)),
              fSin = static_cast<float>(std::sin(dRoll));

  const std::size_t nPixels = static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight);
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  std::vector<unsigned char> high(nPixels * 3), low(nPixels * 3), white(nTexels * 3);
  std::mt19937 random(uSeed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (unsigned char& b : high) {
    b = static_cast<unsigned char>(byte(random) < iClipped ? 240 + byte(random) % 16
                                                           : byte(random) % 240);
  }
  for (unsigned char& b : low) b = static_cast<unsigned char>(byte(random));
  // Some reference texels dark, which makes the texel black.
  for (unsigned char& b : white) {
    b = static_cast<unsigned char>(byte(random) < 30 ? byte(random) % 3 : byte(random));
  }
  std::vector<TexPoint2d> points(nTexels);
  for (std::size_t n = 0; n < nTexels; ++n) {
    const std::uint8_t bKind = input.Next();
    const int iRowJitter = static_cast<std::int8_t>(input.Next());
    const int iColumnJitter = static_cast<std::int8_t>(input.Next());
    if (bKind >= 224) {
      points[n].x = input.NextFloat();
      points[n].y = input.NextFloat();
      continue;
    }
    const std::size_t nRow = n / static_cast<std::size_t>(iN), nColumn = n % iN;
    float fX = 1 + static_cast<float>(nColumn) * static_cast<float>(iWidth - 1) /
                       static_cast<float>(iN > 1 ? iN - 1 : 1);
    float fY = 1 + static_cast<float>(nRow) * static_cast<float>(iHeight - 1) /
                       static_cast<float>(iN > 1 ? iN - 1 : 1);
    if (dRoll != 0) {
      const float fX0 = static_cast<float>(iWidth + 1) / 2,
                  fY0 = static_cast<float>(iHeight + 1) / 2;
      const float fDx = fX - fX0, fDy = fY - fY0;
      fX = fX0 + fDx * fCos - fDy * fSin;
      fY = fY0 + fDx * fSin + fDy * fCos;
    }
    if (bKind >= 192) {
      fX = static_cast<float>(static_cast<int>(fX));
      fY = static_cast<float>(static_cast<int>(fY));
    } else {
      fX += static_cast<float>(iColumnJitter) / 64;
      fY += static_cast<float>(iRowJitter) / 64;
    }
    points[n] = {fX, fY};
  }

  const RunSettings saved = runSettings;
  runSettings = {iMode,          iN,        pdExposures[0], pdExposures[1], pdExposures[2],
                 pdExposures[3], iMode != 1};
  const auto Build = [&](int iLoop) {
    Outputs out;
    out.bytes.assign(nTexels * 3, 0xA5);  // a byte no output leaves as it was
    out.floats.assign(nTexels * 3, -1.5f);
    if (iLoop < 0) {
      BuildTextureTexelByTexel(points.data(), high.data(), out.bytes.data(), iWidth, iHeight,
                               white.data(), low.data(), out.floats.data(), &out.nOutside,
                               &out.nSaturated);
    } else {
      ChooseTexelLoop(iLoop == 1);
      BuildTexture(points.data(), high.data(), out.bytes.data(), iWidth, iHeight, white.data(),
                   low.data(), out.floats.data(), &out.nOutside, &out.nSaturated);
      ChooseTexelLoop(true);
    }
    return out;
  };
  const Outputs reference = Build(-1);
  for (int iLoop : {0, 1}) {
    const Outputs out = Build(iLoop);
    FUZZ_CHECK(out.bytes == reference.bytes);
    FUZZ_CHECK(std::memcmp(out.floats.data(), reference.floats.data(),
                           out.floats.size() * sizeof(float)) == 0);
    FUZZ_CHECK(out.nOutside == reference.nOutside);
    FUZZ_CHECK(out.nSaturated == reference.nSaturated);
  }
  runSettings = saved;
  return 0;
}
