// The PNG reader on arbitrary bytes, through an in-memory stream as ReadPngFile hands it a file.
// A success must hand back a block as large as the header says; a failure no block and a reason.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "c_handles.h"
#include "fuzz_input.h"
#include "png_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (ClaimsTooMuchMemory(pbData, nSize)) return 0;
  static std::uint8_t bEmpty = 0;  // fmemopen wants a buffer even for no bytes
  FilePtr pStream(fmemopen(nSize > 0 ? const_cast<std::uint8_t*>(pbData) : &bEmpty, nSize, "rb"));
  FUZZ_CHECK(pStream != nullptr);

  unsigned char bSentinel = 0;
  unsigned char* pRaw = &bSentinel;
  int iWidth = -1, iHeight = -1, iChannels = -1;
  PngFileInfo info = {};
  if (ReadPngStreamWith(PngReader::kFastFirst, pStream.get(), &pRaw, &iWidth, &iHeight, &iChannels,
                        &info) != 0) {
    FUZZ_CHECK(pRaw == nullptr);
    FUZZ_CHECK(PngLastError()[0] != '\0');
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
  (void)uSink;
  return 0;
}
