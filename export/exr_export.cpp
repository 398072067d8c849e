/*
 * Turns a square block of interleaved RGB floats into a complete OpenEXR image. The header takes
 * its channels and attributes from the texture info, and a frame buffer then points OpenEXR at the
 * caller's floats or at a temporary array of halves. The encoded bytes gather in a MemoryStream
 * and go to WriteFileAtomically only once encoding has succeeded, so an encoding error leaves the
 * disk untouched.
 */
#include "exr_export.h"

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>

#include <cstring>
#include <exception>
#include <vector>

#include "atomic_file.h"

namespace {

// OpenEXR writes through this into memory, so the file itself is written the way every output
// is: beside its name, created exclusively, then renamed.
class MemoryStream : public Imf::OStream {
 public:
  MemoryStream() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    const std::size_t nCount = static_cast<std::size_t>(n);
    // Grows only when the write ends past the last byte, so a write after seekp() back replaces
    // bytes in place. With 100 bytes held and the position at 20, writing 8 keeps the size at 100
    // and moves the position to 28.
    if (nPos_ + nCount > bytes_.size()) bytes_.resize(nPos_ + nCount);
    std::memcpy(bytes_.data() + nPos_, c, nCount);
    nPos_ += nCount;
  }
  uint64_t tellp() override { return nPos_; }
  void seekp(uint64_t nPos) override { nPos_ = static_cast<std::size_t>(nPos); }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
  std::size_t nPos_ = 0;
};

}  // namespace

int WriteExrTexture(const std::string& strFileName, const float* pfTexels,
                    const ExrTextureInfo& info, bool bHalf, std::string* pstrError) {
  // Must outlive the OutputFile in the try block: its destructor seeks back to fill in the line
  // offset table, so the bytes are complete only after that block ends.
  MemoryStream stream;
  try {
    const int iSide = info.iTextureSize;
    Imf::Header header(iSide, iSide);
    const Imf::PixelType type = bHalf ? Imf::HALF : Imf::FLOAT;
    for (const char* strChannel : {"R", "G", "B"}) {
      header.channels().insert(strChannel, Imf::Channel(type));
    }
    header.insert("light", Imf::IntAttribute(info.iLight));
    header.insert("view", Imf::IntAttribute(info.iView));
    if (info.iTime >= 0) header.insert("timeStep", Imf::IntAttribute(info.iTime));
    header.insert("N", Imf::IntAttribute(iSide));
    header.insert("sourceFile", Imf::StringAttribute(info.strSourceFile));
    header.insert("software", Imf::StringAttribute(info.strSoftware));
    if (info.bDirection) {
      header.insert("viewZenith", Imf::DoubleAttribute(info.direction.dZenith));
      header.insert("viewAzimuth", Imf::DoubleAttribute(info.direction.dAzimuth));
      const double* ar = info.direction.arUnit;
      header.insert("viewDirection", Imf::V3dAttribute(Imath::V3d(ar[0], ar[1], ar[2])));
    }
    const std::size_t nValues =
        static_cast<std::size_t>(iSide) * static_cast<std::size_t>(iSide) * 3;
    // OpenEXR stores a slice in its own type only: halves are rounded here, to the nearest.
    std::vector<half> halves(bHalf ? nValues : 0);
    for (std::size_t n = 0; n < halves.size(); ++n) halves[n] = half(pfTexels[n]);
    const std::size_t nValueBytes = bHalf ? sizeof(half) : sizeof(float);
    // The values are read, never written: OpenEXR's slice takes a char*.
    char* pBase = bHalf ? reinterpret_cast<char*>(halves.data())
                        : const_cast<char*>(reinterpret_cast<const char*>(pfTexels));
    Imf::FrameBuffer frame;
    const char* strChannels[3] = {"R", "G", "B"};
    // The three slices share one interleaved buffer and differ only in their start. For halves and
    // a side of 4, G starts at byte 2, pixels are 6 bytes apart and rows 24, so G at x = 1, y = 2
    // is at 2 + 6 + 48 = 56.
    for (std::size_t c = 0; c < 3; ++c) {
      frame.insert(strChannels[c], Imf::Slice(type, pBase + c * nValueBytes, 3 * nValueBytes,
                                              static_cast<std::size_t>(iSide) * 3 * nValueBytes));
    }
    // No threads of its own: the run writes several files at once.
    Imf::OutputFile file(stream, header, 0);
    file.setFrameBuffer(frame);
    file.writePixels(iSide);
  } catch (const std::exception& e) {
    *pstrError = e.what();
    return -1;
  }
  return WriteFileAtomically(strFileName, stream.bytes().data(), stream.bytes().size(), pstrError);
}
