// The PNG reader on arbitrary bytes, through an in-memory stream and through a regular file,
// which the fast reader reads through its descriptor. A success must hand back a block as large
// as the header says, the same from both; a failure no block and the same reason from both.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "c_handles.h"
#include "fuzz_input.h"
#include "png_readers.h"

namespace {

// The bytes in a regular file in memory, its stream at the start.
FilePtr FileOf(const std::uint8_t* pbData, std::size_t nSize) {
  const int iFd = memfd_create("png", MFD_CLOEXEC);
  FUZZ_CHECK(iFd >= 0);
  FilePtr pStream(fdopen(iFd, "w+b"));
  FUZZ_CHECK(pStream != nullptr);
  FUZZ_CHECK(std::fwrite(pbData, 1, nSize, pStream.get()) == nSize);
  FUZZ_CHECK(std::fseek(pStream.get(), 0, SEEK_SET) == 0);
  return pStream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (ClaimsTooMuchMemory(pbData, nSize)) return 0;
  static std::uint8_t bEmpty = 0;  // fmemopen wants a buffer even for no bytes
  FilePtr pStream(fmemopen(nSize > 0 ? const_cast<std::uint8_t*>(pbData) : &bEmpty, nSize, "rb"));
  FUZZ_CHECK(pStream != nullptr);
  FilePtr pFile = FileOf(pbData, nSize);
  unsigned char* pFromFile = nullptr;
  int iFileWidth = -1, iFileHeight = -1, iFileChannels = -1;
  PngFileInfo fileInfo = {};
  const int iFileResult = ReadPngStreamWith(PngReader::kFastFirst, pFile.get(), &pFromFile,
                                            &iFileWidth, &iFileHeight, &iFileChannels, &fileInfo);
  PixelPtr pFileData(pFromFile);
  const std::string strFileError = iFileResult == 0 ? "" : PngLastError();

  unsigned char bSentinel = 0;
  unsigned char* pRaw = &bSentinel;
  int iWidth = -1, iHeight = -1, iChannels = -1;
  PngFileInfo info = {};
  if (ReadPngStreamWith(PngReader::kFastFirst, pStream.get(), &pRaw, &iWidth, &iHeight, &iChannels,
                        &info) != 0) {
    FUZZ_CHECK(pRaw == nullptr);
    FUZZ_CHECK(PngLastError()[0] != '\0');
    FUZZ_CHECK(iFileResult != 0 && pFromFile == nullptr);
    FUZZ_CHECK(strFileError == PngLastError());
    return 0;
  }
  PixelPtr pData(pRaw);
  FUZZ_CHECK(pData != nullptr);
  FUZZ_CHECK(iWidth > 0 && iHeight > 0);
  FUZZ_CHECK(iChannels >= 1 && iChannels <= 4);
  const std::size_t nRowBytes =
      (static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iChannels) *
           static_cast<std::size_t>(info.iBitDepth) +
       7) /
      8;
  // Touch every byte the caller may read: AddressSanitizer stops at the first one missing.
  unsigned uSum = 0;
  for (std::size_t n = 0; n < nRowBytes * static_cast<std::size_t>(iHeight); ++n) uSum += pData[n];
  volatile unsigned uSink = uSum;
  FUZZ_CHECK(iFileResult == 0);
  FUZZ_CHECK(iFileWidth == iWidth && iFileHeight == iHeight && iFileChannels == iChannels);
  FUZZ_CHECK(fileInfo.iBitDepth == info.iBitDepth && fileInfo.iColorType == info.iColorType);
  (void)uSink;
  // The same pixels; the bits after a row's last pixel are not the image's.
  const std::size_t nUsedBits = static_cast<std::size_t>(iWidth) *
                                static_cast<std::size_t>(iChannels) *
                                static_cast<std::size_t>(info.iBitDepth) % 8;
  const unsigned char bMask = static_cast<unsigned char>(nUsedBits ? 0xff00u >> nUsedBits : 0xff);
  for (std::size_t r = 0; r < static_cast<std::size_t>(iHeight); ++r) {
    const unsigned char* pbRow = pData.get() + r * nRowBytes;
    const unsigned char* pbFileRow = pFileData.get() + r * nRowBytes;
    FUZZ_CHECK(std::memcmp(pbRow, pbFileRow, nRowBytes - 1) == 0);
    FUZZ_CHECK(((pbRow[nRowBytes - 1] ^ pbFileRow[nRowBytes - 1]) & bMask) == 0);
  }
  return 0;
}
