/*
 * Puts the same bytes through the different decoding paths and reduces each attempt to an Outcome,
 * so that readers with different interfaces can be compared field by field. Each attempt opens its
 * own in-memory stream, so none starts where another stopped. CompareReaders holds the fast reader
 * alone against libpng alone first, then the combined path against libpng, and strWhy tells of the
 * first difference found. A file that the fast reader declines is no disagreement by itself.
 */
#include "png_compare.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "c_handles.h"
#include "png_fast_read.h"
#include "png_readers.h"

namespace {

// The defaults stand for a refusal, so a reader that gives up early can return the struct as it
// is. ReadWith fills in the error and the warnings; ReadFastOnly leaves them empty.
struct Outcome {
  int iResult = -1;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  PngFileInfo info = {};
  std::vector<unsigned char> pixels;
  std::string strError;
  int iWarnings = 0;
  std::string strLastWarning;
};

// The stream reads straight from pbData, which has to outlive it. Null when fmemopen fails.
FilePtr OpenBytes(const std::uint8_t* pbData, std::size_t nSize) {
  static std::uint8_t bEmpty = 0;  // fmemopen wants a buffer even for no bytes
  return FilePtr(fmemopen(nSize > 0 ? const_cast<std::uint8_t*>(pbData) : &bEmpty, nSize, "rb"));
}

// Rounds a row up to whole bytes: 5 grey pixels of 4 bits are 20 bits, and (20 + 7) / 8 = 3.
std::size_t RowBytes(const Outcome& o) {
  return (static_cast<std::size_t>(o.iWidth) * static_cast<std::size_t>(o.iChannels) *
              static_cast<std::size_t>(o.info.iBitDepth) +
          7) /
         8;
}

Outcome ReadWith(PngReader reader, const std::uint8_t* pbData, std::size_t nSize) {
  Outcome o;
  FilePtr pStream = OpenBytes(pbData, nSize);
  if (!pStream) return o;
  unsigned char* pRaw = nullptr;
  o.iResult =
      ReadPngStreamWith(reader, pStream.get(), &pRaw, &o.iWidth, &o.iHeight, &o.iChannels, &o.info);
  PixelPtr pData(pRaw);
  // These calls take no handle, so their answers are copied before another read can change them.
  o.iWarnings = PngLastWarningCount();
  o.strLastWarning = PngLastWarning();
  if (o.iResult != 0) {
    o.strError = PngLastError();
    return o;
  }
  const std::size_t nRowBytes = RowBytes(o);
  o.pixels.assign(pData.get(), pData.get() + nRowBytes * static_cast<std::size_t>(o.iHeight));
  // The bits after a row's last pixel hold whatever the block held before: not part of the
  // image.
  const std::size_t nUsedBits = static_cast<std::size_t>(o.iWidth) *
                                static_cast<std::size_t>(o.iChannels) *
                                static_cast<std::size_t>(o.info.iBitDepth) % 8;
  if (nUsedBits != 0) {
    // PNG packs the first pixel into the high bits, so the mask keeps the top nUsedBits: for 3,
    // 0xff00 >> 3 is 0x1fe0, whose low byte is 0xe0.
    const unsigned char bMask = static_cast<unsigned char>(0xff00u >> nUsedBits);
    for (std::size_t n = nRowBytes - 1; n < o.pixels.size(); n += nRowBytes) o.pixels[n] &= bMask;
  }
  return o;
}

Outcome ReadFastOnly(const std::uint8_t* pbData, std::size_t nSize) {
  Outcome o;
  if (nSize < 8 || png_sig_cmp(pbData, 0, 8) != 0) return o;
  FilePtr pStream = OpenBytes(pbData, nSize);
  // FastReadPng gets the stream just past the 8-byte signature checked above.
  if (!pStream || std::fseek(pStream.get(), 8, SEEK_SET) != 0) return o;
  unsigned char* pRaw = nullptr;
  std::size_t nBytes = 0;
  if (FastReadPng(pStream.get(), LibpngAcceptsQuietly, nullptr, 0, &pRaw, &nBytes, &o.iWidth,
                  &o.iHeight) != FastPngResult::kDecoded) {
    return o;
  }
  PixelPtr pData(pRaw);
  o.iResult = 0;
  o.iChannels = 3;
  // The fast reader hands back only pixels and a size, so its fixed layout is filled in here for
  // SameImage: 8 bits, colour type 2 (RGB).
  o.info = {8, 2};
  o.pixels.assign(pData.get(), pData.get() + nBytes);
  return o;
}

std::string Describe(const Outcome& o) {
  if (o.iResult != 0) return "refused (" + o.strError + ")";
  return std::to_string(o.iWidth) + " x " + std::to_string(o.iHeight) + ", " +
         std::to_string(o.iChannels) + " channels of " + std::to_string(o.info.iBitDepth) +
         " bits, " + std::to_string(o.iWarnings) + " warnings";
}

// Two refusals match only when their reasons do. Warnings are left out, so the caller has to check
// them separately.
bool SameImage(const Outcome& a, const Outcome& b) {
  return a.iResult == b.iResult && a.iWidth == b.iWidth && a.iHeight == b.iHeight &&
         a.iChannels == b.iChannels && a.info.iBitDepth == b.info.iBitDepth &&
         a.info.iColorType == b.info.iColorType && a.pixels == b.pixels && a.strError == b.strError;
}

}  // namespace

ReaderComparison CompareReaders(const std::uint8_t* pbData, std::size_t nSize) {
  ReaderComparison comparison;
  const Outcome fast = ReadFastOnly(pbData, nSize);
  const Outcome reference = ReadWith(PngReader::kLibpngOnly, pbData, nSize);
  const Outcome both = ReadWith(PngReader::kFastFirst, pbData, nSize);
  comparison.bFastDecoded = fast.iResult == 0;
  // zlib's reasons for a code set with codewords left over: an error when the block holds rows,
  // a warning when it comes after the last one (libpng keeps the image).
  const auto IsIncompleteCode = [](const std::string& strMessage) {
    return strMessage == "IDAT: invalid literal/lengths set" ||
           strMessage == "IDAT: invalid distances set" ||
           strMessage == "IDAT: invalid code lengths set";
  };
  const bool bRefused = reference.iResult != 0 && IsIncompleteCode(reference.strError);
  // A warned file must still give the same image, with this as its single warning; a refused one
  // has no image to compare.
  const bool bWarned = reference.iResult == 0 && reference.iWarnings == 1 &&
                       IsIncompleteCode(reference.strLastWarning) && SameImage(fast, reference);
  if (comparison.bFastDecoded && (bRefused || bWarned)) {
    comparison.bIncompleteCodeRead = true;
    comparison.strWhy = "the fast reader decoded " + Describe(fast) +
                        "; libpng: " + Describe(reference) +
                        (bWarned ? " (" + reference.strLastWarning + ")" : "");
  } else if (comparison.bFastDecoded && (!SameImage(fast, reference) || reference.iWarnings != 0)) {
    comparison.bAgree = false;
    // Equal images also end up here when libpng warned. A file libpng refused has no pixels, so it
    // too is reported with other pixels.
    comparison.strWhy = "the fast reader decoded " + Describe(fast) +
                        (fast.pixels == reference.pixels ? "" : ", other pixels") +
                        "; libpng: " + Describe(reference);
  } else if (!SameImage(both, reference)) {
    comparison.bAgree = false;
    comparison.strWhy = "ReadPngStreamWith(kFastFirst): " + Describe(both) +
                        (both.pixels == reference.pixels ? "" : ", other pixels") +
                        "; libpng: " + Describe(reference);
  }
  return comparison;
}
