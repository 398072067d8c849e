// Row filters of 8-bit RGB images, undone three bytes per pixel. Sub, average and Paeth depend
// on the pixel to the left, so the three channels are carried side by side in registers and
// every choice is a conditional move: one pixel at a time in vector lanes is slower, because
// each pixel waits on the one before.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "png_fast_read.h"

namespace {

using Byte = unsigned char;

inline Byte Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int iNear = pb <= pc ? b : c;  // b or c, whichever is nearer
  const int iNearDistance = pb <= pc ? pb : pc;
  return static_cast<Byte>(pa <= iNearDistance ? a : iNear);
}

void UnfilterSub(const Byte* pbIn, Byte* pbOut, std::size_t nBytes) {
  unsigned a0 = 0, a1 = 0, a2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    a0 = (pbIn[n] + a0) & 0xff;
    a1 = (pbIn[n + 1] + a1) & 0xff;
    a2 = (pbIn[n + 2] + a2) & 0xff;
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
  }
}

void UnfilterUp(const Byte* pbIn, const Byte* pbPrior, Byte* pbOut, std::size_t nBytes) {
  for (std::size_t n = 0; n < nBytes; ++n) pbOut[n] = static_cast<Byte>(pbIn[n] + pbPrior[n]);
}

void UnfilterAverage(const Byte* pbIn, const Byte* pbPrior, Byte* pbOut, std::size_t nBytes) {
  unsigned a0 = 0, a1 = 0, a2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    a0 = (pbIn[n] + ((a0 + pbPrior[n]) >> 1)) & 0xff;
    a1 = (pbIn[n + 1] + ((a1 + pbPrior[n + 1]) >> 1)) & 0xff;
    a2 = (pbIn[n + 2] + ((a2 + pbPrior[n + 2]) >> 1)) & 0xff;
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
  }
}

// The first row's average filter: the row above is zeros.
void UnfilterAverageFirst(const Byte* pbIn, Byte* pbOut, std::size_t nBytes) {
  unsigned a0 = 0, a1 = 0, a2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    a0 = (pbIn[n] + (a0 >> 1)) & 0xff;
    a1 = (pbIn[n + 1] + (a1 >> 1)) & 0xff;
    a2 = (pbIn[n + 2] + (a2 >> 1)) & 0xff;
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
  }
}

void UnfilterPaeth(const Byte* pbIn, const Byte* pbPrior, Byte* pbOut, std::size_t nBytes) {
  int a0 = 0, a1 = 0, a2 = 0, c0 = 0, c1 = 0, c2 = 0;
  for (std::size_t n = 0; n < nBytes; n += 3) {
    const int b0 = pbPrior[n], b1 = pbPrior[n + 1], b2 = pbPrior[n + 2];
    a0 = static_cast<Byte>(pbIn[n] + Paeth(a0, b0, c0));
    a1 = static_cast<Byte>(pbIn[n + 1] + Paeth(a1, b1, c1));
    a2 = static_cast<Byte>(pbIn[n + 2] + Paeth(a2, b2, c2));
    pbOut[n] = static_cast<Byte>(a0);
    pbOut[n + 1] = static_cast<Byte>(a1);
    pbOut[n + 2] = static_cast<Byte>(a2);
    c0 = b0;
    c1 = b1;
    c2 = b2;
  }
}

}  // namespace

bool UnfilterRgbRow(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                    unsigned char* pbOut, std::size_t nBytes) {
  // Against a row of zeros, up is none and Paeth is sub.
  switch (iFilter) {
    case 0:
      std::memcpy(pbOut, pbFiltered, nBytes);
      return true;
    case 1:
      UnfilterSub(pbFiltered, pbOut, nBytes);
      return true;
    case 2:
      if (pbPrior) {
        UnfilterUp(pbFiltered, pbPrior, pbOut, nBytes);
      } else {
        std::memcpy(pbOut, pbFiltered, nBytes);
      }
      return true;
    case 3:
      if (pbPrior) {
        UnfilterAverage(pbFiltered, pbPrior, pbOut, nBytes);
      } else {
        UnfilterAverageFirst(pbFiltered, pbOut, nBytes);
      }
      return true;
    case 4:
      if (pbPrior) {
        UnfilterPaeth(pbFiltered, pbPrior, pbOut, nBytes);
      } else {
        UnfilterSub(pbFiltered, pbOut, nBytes);
      }
      return true;
    default:
      return false;
  }
}
