/*
 * Decodes the same PNG bytes six ways and reports the first difference found: by the fast reader
 * alone, by libpng alone and by the fast reader with libpng behind it, each from a memory stream
 * and from a regular file. Every run opens its own stream and reduces the result to an Outcome, so
 * no run depends on where another left a stream. CompareReaders then checks the outcomes pairwise,
 * with libpng's result on the memory stream as the main reference.
 */
#include "png_compare.h"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "c_handles.h"
#include "png_fast_read.h"
#include "png_readers.h"

namespace {

// Starts out as a refusal: a run that returns early, because no stream could be opened or the fast
// reader declined, keeps iResult -1, no pixels and lEnd -1.
struct Outcome {
  int iResult = -1;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  PngFileInfo info = {};
  std::vector<unsigned char> pixels;
  std::string strError;
  int iWarnings = 0;
  std::string strLastWarning;
  long lEnd = -1;  // where the stream was left, when it is a file's
};

// A few bytes before the PNG in a file, read through the stream before the PNG is: the reader
// must start where the stream is, not where its descriptor is.
constexpr char kLeadIn[] = "lead-in";
// Without the terminating null: 7 bytes, so in a file the PNG starts at offset 7.
constexpr std::size_t kLeadInBytes = sizeof kLeadIn - 1;

// The stream reads straight from pbData, so the bytes must outlive it. Mode "rb" never writes,
// which is what makes the const_cast acceptable.
FilePtr OpenBytes(const std::uint8_t* pbData, std::size_t nSize) {
  static std::uint8_t bEmpty = 0;  // fmemopen wants a buffer even for no bytes
  return FilePtr(fmemopen(nSize > 0 ? const_cast<std::uint8_t*>(pbData) : &bEmpty, nSize, "rb"));
}

// The bytes in a regular file (in memory, as fuzzing writes many), behind kLeadIn, with the
// stream read up to the PNG.
FilePtr OpenFile(const std::uint8_t* pbData, std::size_t nSize) {
  const int iFd = memfd_create("png", MFD_CLOEXEC);
  if (iFd < 0) return nullptr;
  FilePtr pStream(fdopen(iFd, "w+b"));
  // fdopen takes over the descriptor only when it succeeds; on failure it must be closed by hand.
  if (!pStream) {
    close(iFd);
    return nullptr;
  }
  // The seek is also what allows stdio to switch from writing to reading. Reading the lead-in
  // fills the stream's buffer, so the descriptor can already stand well past offset 7 while the
  // stream stands exactly there.
  char pcLeadIn[kLeadInBytes];
  if (std::fwrite(kLeadIn, 1, kLeadInBytes, pStream.get()) != kLeadInBytes ||
      std::fwrite(pbData, 1, nSize, pStream.get()) != nSize || std::fflush(pStream.get()) != 0 ||
      std::fseek(pStream.get(), 0, SEEK_SET) != 0 ||
      std::fread(pcLeadIn, 1, kLeadInBytes, pStream.get()) != kLeadInBytes) {
    return nullptr;
  }
  return pStream;
}

// Bits per row rounded up to whole bytes: 5 pixels of one 1-bit channel give (5 + 7) / 8 = 1, 3
// pixels of three 8-bit channels (72 + 7) / 8 = 9.
std::size_t RowBytes(const Outcome& o) {
  return (static_cast<std::size_t>(o.iWidth) * static_cast<std::size_t>(o.iChannels) *
              static_cast<std::size_t>(o.info.iBitDepth) +
          7) /
         8;
}

Outcome ReadWith(PngReader reader, const std::uint8_t* pbData, std::size_t nSize,
                 bool bFile = false) {
  Outcome o;
  FilePtr pStream = bFile ? OpenFile(pbData, nSize) : OpenBytes(pbData, nSize);
  if (!pStream) return o;
  unsigned char* pRaw = nullptr;
  o.iResult =
      ReadPngStreamWith(reader, pStream.get(), &pRaw, &o.iWidth, &o.iHeight, &o.iChannels, &o.info);
  PixelPtr pData(pRaw);
  // Taken before the refusal returns below, so stream positions can be compared for refused files
  // too.
  if (bFile) o.lEnd = std::ftell(pStream.get());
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
  // PNG packs pixels from the high bit down. With 5 used bits, 0xff00 >> 5 is 0x07f8, cut to 0xf8:
  // the top five bits stay. With 0 used bits the mask would be 0 and wipe a full byte, hence the
  // condition.
  if (nUsedBits != 0) {
    const unsigned char bMask = static_cast<unsigned char>(0xff00u >> nUsedBits);
    for (std::size_t n = nRowBytes - 1; n < o.pixels.size(); n += nRowBytes) o.pixels[n] &= bMask;
  }
  return o;
}

// Calls the fast reader with no fallback. It is handed the stream just after the 8-byte signature,
// so the signature is checked here first, on the bytes. The skip is relative because a file's
// stream starts behind the lead-in: 7 + 8 = 15.
Outcome ReadFastOnly(const std::uint8_t* pbData, std::size_t nSize, bool bFile = false) {
  Outcome o;
  if (nSize < 8 || png_sig_cmp(pbData, 0, 8) != 0) return o;
  FilePtr pStream = bFile ? OpenFile(pbData, nSize) : OpenBytes(pbData, nSize);
  if (!pStream || std::fseek(pStream.get(), 8, SEEK_CUR) != 0) return o;
  unsigned char* pRaw = nullptr;
  std::size_t nBytes = 0;
  if (FastReadPng(pStream.get(), LibpngAcceptsQuietly, nullptr, 0, &pRaw, &nBytes, &o.iWidth,
                  &o.iHeight) != FastPngResult::kDecoded) {
    return o;
  }
  PixelPtr pData(pRaw);
  if (bFile) o.lEnd = std::ftell(pStream.get());
  o.iResult = 0;
  // FastReadPng returns only size and pixels, so the format is filled in here as 8-bit RGB (PNG
  // colour type 2). If libpng reports another format for the same bytes, SameImage fails.
  o.iChannels = 3;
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

// Two refusals match only with the same error text. Warnings and the stream's end are left out;
// CompareReaders checks them separately.
bool SameImage(const Outcome& a, const Outcome& b) {
  return a.iResult == b.iResult && a.iWidth == b.iWidth && a.iHeight == b.iHeight &&
         a.iChannels == b.iChannels && a.info.iBitDepth == b.info.iBitDepth &&
         a.info.iColorType == b.info.iColorType && a.pixels == b.pixels && a.strError == b.strError;
}

}  // namespace

// The checks form one chain and the first that applies decides strWhy, so later ones may assume
// the earlier ones passed. A file the fast reader declines is no disagreement in itself.
ReaderComparison CompareReaders(const std::uint8_t* pbData, std::size_t nSize) {
  ReaderComparison comparison;
  const Outcome fast = ReadFastOnly(pbData, nSize);
  const Outcome reference = ReadWith(PngReader::kLibpngOnly, pbData, nSize);
  const Outcome both = ReadWith(PngReader::kFastFirst, pbData, nSize);
  comparison.bFastDecoded = fast.iResult == 0;
  // A regular file is read through its descriptor, a memory stream through stdio: the same
  // verdicts and pixels, and the file's stream left where libpng leaves it.
  const Outcome fastFile = ReadFastOnly(pbData, nSize, true);
  const Outcome referenceFile = ReadWith(PngReader::kLibpngOnly, pbData, nSize, true);
  const Outcome bothFile = ReadWith(PngReader::kFastFirst, pbData, nSize, true);
  // zlib's reasons for a code set with codewords left over: an error when the block holds rows,
  // a warning when it comes after the last one (libpng keeps the image).
  const auto IsIncompleteCode = [](const std::string& strMessage) {
    return strMessage == "IDAT: invalid literal/lengths set" ||
           strMessage == "IDAT: invalid distances set" ||
           strMessage == "IDAT: invalid code lengths set";
  };
  const bool bRefused = reference.iResult != 0 && IsIncompleteCode(reference.strError);
  // Exactly one warning, and the same image: a second warning or a differing pixel must still
  // count as a disagreement.
  const bool bWarned = reference.iResult == 0 && reference.iWarnings == 1 &&
                       IsIncompleteCode(reference.strLastWarning) && SameImage(fast, reference);
  // Accepted as a known difference: bAgree is left alone, and the remaining checks, which would
  // trip over the same difference, are skipped.
  if (comparison.bFastDecoded && (bRefused || bWarned)) {
    comparison.bIncompleteCodeRead = true;
    comparison.strWhy = "the fast reader decoded " + Describe(fast) +
                        "; libpng: " + Describe(reference) +
                        (bWarned ? " (" + reference.strLastWarning + ")" : "");
  } else if (comparison.bFastDecoded && (!SameImage(fast, reference) || reference.iWarnings != 0)) {
    // Whatever the fast reader decodes, libpng must decode identically and without a single
    // warning.
    comparison.bAgree = false;
    comparison.strWhy = "the fast reader decoded " + Describe(fast) +
                        (fast.pixels == reference.pixels ? "" : ", other pixels") +
                        "; libpng: " + Describe(reference);
  } else if (!SameImage(both, reference)) {
    comparison.bAgree = false;
    comparison.strWhy = "ReadPngStreamWith(kFastFirst): " + Describe(both) +
                        (both.pixels == reference.pixels ? "" : ", other pixels") +
                        "; libpng: " + Describe(reference);
  } else if (!SameImage(fastFile, fast)) {
    // Also reached when the fast reader decodes from one kind of stream but declines the other.
    comparison.bAgree = false;
    comparison.strWhy = "the fast reader on a file: " + Describe(fastFile) +
                        (fastFile.pixels == fast.pixels ? "" : ", other pixels") +
                        "; on a memory stream: " + Describe(fast);
  } else if (!SameImage(referenceFile, reference) || !SameImage(bothFile, reference) ||
             bothFile.iWarnings != reference.iWarnings) {
    comparison.bAgree = false;
    comparison.strWhy = "ReadPngStreamWith(kFastFirst) on a file: " + Describe(bothFile) +
                        (bothFile.pixels == reference.pixels ? "" : ", other pixels") +
                        "; libpng on a file: " + Describe(referenceFile) +
                        "; libpng on a memory stream: " + Describe(reference);
  } else if (bothFile.lEnd != referenceFile.lEnd ||
             (fastFile.iResult == 0 && referenceFile.iResult == 0 &&
              fastFile.lEnd != referenceFile.lEnd)) {
    // The fast reader's own position counts only if it decoded; after declining, its lEnd is still
    // -1.
    comparison.bAgree = false;
    comparison.strWhy = "the file's stream left at " + std::to_string(bothFile.lEnd) +
                        " (the fast reader alone " + std::to_string(fastFile.lEnd) +
                        "), by libpng at " + std::to_string(referenceFile.lEnd);
  }
  return comparison;
}
