// The fast PNG reader against libpng on arbitrary bytes: whatever the fast reader decodes,
// libpng must read without a warning to the same pixels, and the fast reader with its fallback must
// give exactly what libpng gives. Most mutations break a chunk's CRC, which only tests the
// fallback, so each input is also tried with every CRC made right and, when its image data is one
// zlib stream in one IDAT chunk, with that stream's Adler-32 made right too: then the mutations
// reach the inflater, the filters and the chunk rules. The bytes are also taken as two rows, for
// the baseline and AVX2 builds of the filters to undo alike, and as rows that are undone together
// and one by one.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "png_compare.h"
#include "png_unfilter.h"

namespace {

void PutBigEndian32(std::uint8_t* pb, std::uint32_t u) {
  pb[0] = static_cast<std::uint8_t>(u >> 24);
  pb[1] = static_cast<std::uint8_t>(u >> 16);
  pb[2] = static_cast<std::uint8_t>(u >> 8);
  pb[3] = static_cast<std::uint8_t>(u);
}

// Sets the Adler-32 after the deflate stream in an IDAT chunk's data to that of what it
// inflates to, where the stream ends inside the chunk.
void RepairAdler(std::uint8_t* pbData, std::size_t nLength) {
  if (nLength < 6) return;
  z_stream stream = {};
  if (inflateInit2(&stream, -15) != Z_OK) return;
  std::vector<unsigned char> out(1 << 16);
  uLong uAdler = adler32(0, nullptr, 0);
  stream.next_in = pbData + 2;
  stream.avail_in = static_cast<uInt>(nLength - 2);
  int iStatus = Z_OK;
  while (iStatus == Z_OK) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    iStatus = inflate(&stream, Z_NO_FLUSH);
    uAdler = adler32(uAdler, out.data(), static_cast<uInt>(out.size() - stream.avail_out));
    if (stream.avail_out == out.size() && iStatus == Z_OK) break;  // no progress
  }
  const std::size_t nEnd = nLength - stream.avail_in;
  inflateEnd(&stream);
  if (iStatus == Z_STREAM_END && nEnd + 4 <= nLength) {
    PutBigEndian32(pbData + nEnd, static_cast<std::uint32_t>(uAdler));
  }
}

// pbData with every chunk's CRC made right; false when that changes nothing.
bool Repaired(const std::uint8_t* pbData, std::size_t nSize, std::vector<std::uint8_t>* pOut) {
  pOut->assign(pbData, pbData + nSize);
  std::size_t nPos = 8;
  int iImageChunks = 0;
  std::size_t nImagePos = 0, nImageLength = 0;
  while (nPos + 12 <= nSize) {
    const std::uint64_t nLength = ReadBigEndian32(pbData + nPos);
    if (nPos + 12 + nLength > nSize) break;
    if (std::memcmp(pbData + nPos + 4, "IDAT", 4) == 0) {
      ++iImageChunks;
      nImagePos = nPos + 8;
      nImageLength = static_cast<std::size_t>(nLength);
    }
    nPos += 12 + static_cast<std::size_t>(nLength);
  }
  if (iImageChunks == 1) RepairAdler(pOut->data() + nImagePos, nImageLength);
  nPos = 8;
  while (nPos + 12 <= nSize) {
    const std::size_t nLength = static_cast<std::size_t>(ReadBigEndian32(pbData + nPos));
    if (nPos + 12 + nLength > nSize) break;
    const uLong uCrc = crc32(0, pOut->data() + nPos + 4, static_cast<uInt>(4 + nLength));
    PutBigEndian32(pOut->data() + nPos + 8 + nLength, static_cast<std::uint32_t>(uCrc));
    nPos += 12 + nLength;
  }
  return std::memcmp(pOut->data(), pbData, nSize) != 0;
}

void Check(const std::uint8_t* pbData, std::size_t nSize) {
  const ReaderComparison comparison = CompareReaders(pbData, nSize);
  if (!comparison.bAgree) {
    std::fprintf(stderr, "the readers disagree: %s\n", comparison.strWhy.c_str());
    FUZZ_CHECK(comparison.bAgree);
  }
}

// The input's bytes as rows with their filter bytes (the first byte sets the width; types above
// 4 are taken as average, the most common, so that long runs of it come up), undone together by
// both builds against the same rows undone one by one.
void CompareRowsTogether(const std::uint8_t* pbData, std::size_t nSize) {
  if (nSize < 2) return;
  const std::size_t nBytes = 3 * (1 + pbData[0] % 40), nStride = nBytes + 1;
  const std::size_t nRows = (nSize - 1) / nStride;
  if (nRows == 0) return;
  std::vector<unsigned char> rows(pbData + 1, pbData + 1 + nRows * nStride);
  for (std::size_t r = 0; r < nRows; ++r) {
    if (rows[r * nStride] > 4) rows[r * nStride] = 3;
  }
  std::vector<unsigned char> prior(nBytes, 0x5a), want(nBytes * nRows), together(nBytes * nRows);
  for (const unsigned char* pbPrior : {static_cast<const unsigned char*>(nullptr),
                                       static_cast<const unsigned char*>(prior.data())}) {
    for (std::size_t r = 0; r < nRows; ++r) {
      unsigned char* pbOut = want.data() + r * nBytes;
      UnfilterRgbRowBaseline(rows[r * nStride], &rows[r * nStride + 1],
                             r == 0 ? pbPrior : pbOut - nBytes, pbOut, nBytes);
    }
    FUZZ_CHECK(UnfilterRgbRows(rows.data(), nStride, pbPrior, together.data(), nBytes, nRows));
    FUZZ_CHECK(want == together);
  }
}

// The input's bytes as a row above and a filtered row, undone by both builds of the filters.
void CompareUnfilterBuilds(const std::uint8_t* pbData, std::size_t nSize) {
  const std::size_t nBytes = nSize / 2 / 3 * 3;
  if (nBytes == 0 || !UnfilterAvx2Built() || !__builtin_cpu_supports("avx2")) return;
  std::vector<unsigned char> baseline(nBytes), avx2(nBytes);
  for (int iFilter = 0; iFilter <= 4; ++iFilter) {
    for (const std::uint8_t* pbPrior : {static_cast<const std::uint8_t*>(nullptr), pbData}) {
      UnfilterRgbRowBaseline(iFilter, pbData + nBytes, pbPrior, baseline.data(), nBytes);
      UnfilterRgbRowAvx2(iFilter, pbData + nBytes, pbPrior, avx2.data(), nBytes);
      FUZZ_CHECK(baseline == avx2);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (ClaimsTooMuchMemory(pbData, nSize)) return 0;
  CompareUnfilterBuilds(pbData, nSize);
  CompareRowsTogether(pbData, nSize);
  Check(pbData, nSize);
  std::vector<std::uint8_t> repaired;
  if (nSize > 8 && Repaired(pbData, nSize, &repaired)) Check(repaired.data(), repaired.size());
  return 0;
}
