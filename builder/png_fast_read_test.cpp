#include "png_fast_read.h"

#include <gmock/gmock.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "c_handles.h"
#include "png_compare.h"
#include "png_forms.h"
#include "png_readers.h"
#include "png_unfilter.h"
#include "test_util.h"

using namespace std::string_literals;

namespace {

struct Chunk {
  std::string strType;
  std::string strData;
};

std::string BigEndian(std::uint32_t u) {
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

std::string ChunkBytes(const Chunk& chunk) {
  const std::string strTyped = chunk.strType + chunk.strData;
  const uLong uCrc =
      crc32(0, reinterpret_cast<const Bytef*>(strTyped.data()), static_cast<uInt>(strTyped.size()));
  return BigEndian(static_cast<std::uint32_t>(chunk.strData.size())) + strTyped +
         BigEndian(static_cast<std::uint32_t>(uCrc));
}

std::string Assemble(const std::vector<Chunk>& chunks) {
  std::string strPng = "\x89PNG\r\n\x1a\n"s;
  for (const Chunk& chunk : chunks) strPng += ChunkBytes(chunk);
  return strPng;
}

std::string Ihdr(std::uint32_t uWidth, std::uint32_t uHeight) {
  return BigEndian(uWidth) + BigEndian(uHeight) + "\x08\x02\x00\x00\x00"s;
}

// Rows with their filter bytes, as a zlib stream of the given level.
std::string Compress(const std::string& strRows, int iLevel = 6) {
  uLongf nBytes = compressBound(static_cast<uLong>(strRows.size()));
  std::string strOut(nBytes, '\0');
  compress2(reinterpret_cast<Bytef*>(&strOut[0]), &nBytes,
            reinterpret_cast<const Bytef*>(strRows.data()), static_cast<uLong>(strRows.size()),
            iLevel);
  strOut.resize(nBytes);
  return strOut;
}

// A varied image: a gradient with noise, so every filter has something to predict.
std::vector<unsigned char> Samples(int iWidth, int iHeight, unsigned uSeed) {
  std::vector<unsigned char> samples(static_cast<std::size_t>(iWidth) * iHeight * 3);
  std::uint32_t uState = uSeed * 2654435761u + 1;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    uState = uState * 1664525u + 1013904223u;
    samples[n] = static_cast<unsigned char>((n / 3) % 200 + (uState >> 28) * 3);
  }
  return samples;
}

// The image data before deflating: each row of RGB samples after its filter byte, the five
// filters in turn: any filter byte makes valid image data, whatever the samples.
std::string FilteredRows(const std::vector<unsigned char>& samples, int iWidth, int iHeight) {
  std::string strRows;
  for (int r = 0; r < iHeight; ++r) {
    strRows += static_cast<char>(r % 5);
    strRows.append(
        reinterpret_cast<const char*>(&samples[static_cast<std::size_t>(r) * iWidth * 3]),
        static_cast<std::size_t>(iWidth) * 3);
  }
  return strRows;
}

std::string RgbPng(int iWidth, int iHeight, PngForm form = {}) {
  form.iWidth = iWidth;
  form.iHeight = iHeight;
  return EncodePng(form, Samples(iWidth, iHeight, static_cast<unsigned>(iWidth * 31 + iHeight)));
}

void ExpectReadersAgree(const std::string& strPng, bool bFastDecodes) {
  const ReaderComparison comparison =
      CompareReaders(reinterpret_cast<const std::uint8_t*>(strPng.data()), strPng.size());
  EXPECT_TRUE(comparison.bAgree) << comparison.strWhy;
  EXPECT_EQ(bFastDecodes, comparison.bFastDecoded);
}

TEST(FastPngReader, DecodesEveryFilterAndKindOfStreamLibpngWrites) {
  struct Case {
    const char* strName;
    int iWidth, iHeight;
    int iFilters, iLevel, iStrategy, iWindowBits;
    bool bManyChunks;
  };
  const Case kCases[] = {
      {"one pixel", 1, 1, 0, -1, -1, 0, false},
      {"one column", 1, 40, 0, -1, -1, 0, false},
      {"none", 37, 11, PNG_FILTER_NONE, -1, -1, 0, false},
      {"sub", 37, 11, PNG_FILTER_SUB, -1, -1, 0, false},
      {"up", 37, 11, PNG_FILTER_UP, -1, -1, 0, false},
      {"average", 37, 11, PNG_FILTER_AVG, -1, -1, 0, false},
      {"paeth", 37, 11, PNG_FILTER_PAETH, -1, -1, 0, false},
      {"all filters, libpng's choice", 301, 40, PNG_ALL_FILTERS, -1, -1, 0, false},
      {"stored blocks", 64, 30, 0, 0, -1, 0, false},
      {"fixed codes", 64, 30, 0, 9, Z_FIXED, 0, false},
      {"Huffman only", 64, 30, 0, 6, Z_HUFFMAN_ONLY, 0, false},
      {"run lengths", 64, 30, 0, 1, Z_RLE, 0, false},
      {"a window of 512 bytes for 5 KiB", 64, 30, 0, 9, -1, 9, false},
      {"image data in 64-byte chunks", 64, 30, 0, -1, -1, 0, true},
      {"larger than the staging buffer", 1500, 200, PNG_ALL_FILTERS, 1, -1, 0, false},
      {"rows longer than the staging buffer", 90000, 2, 0, 1, -1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    PngForm form;
    form.iFilters = c.iFilters;
    form.iLevel = c.iLevel;
    form.iStrategy = c.iStrategy;
    form.iWindowBits = c.iWindowBits;
    form.bManyImageChunks = c.bManyChunks;
    const std::string strPng = RgbPng(c.iWidth, c.iHeight, form);
    ASSERT_FALSE(strPng.empty());
    // A window smaller than the image: zlib's verdict on distances depends on libpng's calls.
    ExpectReadersAgree(strPng, c.iWindowBits == 0 && c.iWidth < 90000);
  }
}

// Both readers on strPng as a file of that name: the same result, image and reason.
void ExpectFileReadersAgree(const std::string& strFileName, const std::string& strPng) {
  WriteAll(strFileName, strPng);
  struct Read {
    int iResult = -1, iWidth = 0, iHeight = 0, iChannels = 0;
    std::vector<unsigned char> pixels;
    std::string strError;
  };
  const auto ReadWith = [&](PngReader reader) {
    Read r;
    PngImageBlock block;
    r.iResult = ReadPngFileIntoWith(reader, strFileName.c_str(), &block, &r.iWidth, &r.iHeight,
                                    &r.iChannels);
    if (r.iResult == 0) {
      r.pixels.assign(block.pData.get(), block.pData.get() + std::size_t{3} * r.iWidth * r.iHeight);
    } else {
      r.strError = PngLastError();
    }
    return r;
  };
  const Read fast = ReadWith(PngReader::kFastFirst), reference = ReadWith(PngReader::kLibpngOnly);
  EXPECT_EQ(reference.iResult, fast.iResult);
  EXPECT_EQ(reference.strError, fast.strError);
  EXPECT_EQ(reference.iWidth, fast.iWidth);
  EXPECT_EQ(reference.iHeight, fast.iHeight);
  EXPECT_TRUE(reference.pixels == fast.pixels);
}

class FastPngFileTest : public TempDirTest {};

// Image data split over IDAT chunks of any size is gathered before it is inflated, and from a
// file read ahead into the input buffer with the framing aside while the chunks keep their
// length: chunks that straddle the reader's 256 KiB input buffer, that fill it exactly, of one
// byte, shorter or longer than the ones before, empty; a chunk of another kind between them, a
// damaged chunk or length among them and a file cut anywhere, which send the file to libpng.
TEST_F(FastPngFileTest, ReadsImageDataInChunksOfAnySize) {
  const int kWidth = 600, kHeight = 500;
  const std::string strRows = FilteredRows(Samples(kWidth, kHeight, 3), kWidth, kHeight);
  const std::string strStream = Compress(strRows, 1);
  ASSERT_GT(strStream.size(), std::size_t{3} << 18);  // more than three input buffers
  const std::size_t kNone = static_cast<std::size_t>(-1);
  struct Case {
    const char* strName;
    std::vector<std::size_t> sizes;  // of the chunks in turn, again from the first
    std::size_t nDamaged = kNone;    // the chunk whose CRC is wrong
    std::size_t nLonger = kNone;     // the chunk whose length says a byte more
    std::size_t nBefore = kNone;     // the chunk a private chunk comes before
    std::size_t nCutIn = kNone;      // the chunk the file ends in, nCutAt bytes into it
    std::size_t nCutAt = 0;
    bool bFastDecodes = false;
  };
  const auto Split = [&](const Case& c) {
    std::string strPng = Assemble({{"IHDR", Ihdr(kWidth, kHeight)}});
    std::size_t nCut = kNone;
    for (std::size_t nPos = 0, i = 0; nPos < strStream.size(); ++i) {
      const std::size_t nChunk = c.sizes[i % c.sizes.size()];
      if (i == c.nBefore) strPng += ChunkBytes({"prVt", "between"});
      std::string strChunk = ChunkBytes({"IDAT", strStream.substr(nPos, nChunk)});
      if (i == c.nDamaged) strChunk.back() = static_cast<char>(strChunk.back() ^ 1);
      if (i == c.nLonger) ++strChunk[3];
      if (i == c.nCutIn) nCut = strPng.size() + c.nCutAt;
      strPng += strChunk;
      nPos += nChunk;
    }
    return (strPng + ChunkBytes({"IEND", ""})).substr(0, nCut);
  };
  const std::size_t k8k = 8192, nChunks8k = (strStream.size() + k8k - 1) / k8k;
  const std::size_t nLast8k = strStream.size() - (nChunks8k - 1) * k8k;
  const std::vector<std::size_t> kUneven = {8192, 8192, 5000, 8192, 1, 8192, 300000, 12, 0, 8192};
  std::vector<Case> cases = {
      {"one chunk", {strStream.size()}},
      {"libpng's 8 KiB and a last short chunk", {k8k}},
      {"cut in IEND", {k8k}, kNone, kNone, kNone, nChunks8k - 1, 12 + nLast8k + 8 + 2},
      {"as large as the input buffer", {std::size_t{1} << 18}},
      {"straddling the input buffer", {100003}},
      {"odd small chunks", {997}},
      {"chunks of a few bytes", {7}},
      {"uneven chunks, and empty ones", kUneven},
      {"a bad CRC in a chunk inside a gathered buffer", {997}, 300},
      {"a bad CRC in the middle chunk", {k8k}, nChunks8k / 2},
      {"a bad CRC in the last chunk", {100003}, strStream.size() / 100003},
      {"a length a byte longer in the middle", {k8k}, kNone, nChunks8k / 2},
      {"a chunk of another kind between the image's", {k8k}, kNone, kNone, 40},
      {"cut in a chunk's data", {k8k}, kNone, kNone, kNone, 70, 8 + 3000},
      {"cut in a chunk's header", {k8k}, kNone, kNone, kNone, 70, 6},
      {"cut in a chunk's CRC", {k8k}, kNone, kNone, kNone, 70, 8 + k8k + 2},
      {"cut after a whole chunk", {k8k}, kNone, kNone, kNone, 70, 0},
      {"cut in the last chunk", {k8k}, kNone, kNone, kNone, nChunks8k - 1, 20},
      {"cut in a small chunk's data", {97}, kNone, kNone, kNone, 5000, 8 + 40},
      {"cut in a small chunk's header", {97}, kNone, kNone, kNone, 5000, 5},
  };
  for (Case& c : cases)
    c.bFastDecodes =
        c.nDamaged == kNone && c.nLonger == kNone && c.nBefore == kNone && c.nCutIn == kNone;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strName);
    const std::string strPng = Split(c);
    ExpectReadersAgree(strPng, c.bFastDecodes);
    ExpectFileReadersAgree(PathOf("split.png"), strPng);
  }
  Case oneByte = {"one chunk per byte", {1}};
  ExpectReadersAgree(Split(oneByte), true);  // kept out of the table's trace
}

// A pipe has no offsets to read at: its stream is read as a memory stream is, to the same image.
TEST(FastPngReader, ReadsAPipeThroughItsStream) {
  PngForm form;
  form.bManyImageChunks = true;
  const std::string strPng = RgbPng(300, 200, form);
  int pFds[2];
  ASSERT_EQ(0, pipe(pFds));
  std::thread writer([&] {
    EXPECT_EQ(static_cast<ssize_t>(strPng.size()), write(pFds[1], strPng.data(), strPng.size()));
    close(pFds[1]);
  });
  FilePtr pPipe(fdopen(pFds[0], "rb"));
  ASSERT_TRUE(pPipe);
  EXPECT_EQ(-1, RegularFileDescriptor(pPipe.get()));
  unsigned char* pRaw = nullptr;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  const int iResult =
      ReadPngStreamWith(PngReader::kFastFirst, pPipe.get(), &pRaw, &iWidth, &iHeight, &iChannels);
  PixelPtr pData(pRaw);
  writer.join();
  ASSERT_EQ(0, iResult);
  ASSERT_EQ(300, iWidth);
  ASSERT_EQ(200, iHeight);
  EXPECT_TRUE(Samples(300, 200, 300 * 31 + 200) ==
              std::vector<unsigned char>(pData.get(), pData.get() + 300 * 200 * 3));
}

// The layouts of chunks that encoders other than libpng write, and the faults a file can have.
// Each is read by both readers to the same result; the fast reader takes the ones it can read
// exactly as libpng does and declines the rest.
TEST(FastPngReader, TakesOnlyWhatItReadsAsLibpngDoes) {
  const int kWidth = 29, kHeight = 13;
  const std::string strRows = FilteredRows(Samples(kWidth, kHeight, 7), kWidth, kHeight);
  const std::string strStream = Compress(strRows);
  const std::vector<Chunk> kPlain = {
      {"IHDR", Ihdr(kWidth, kHeight)}, {"IDAT", strStream}, {"IEND", ""}};
  const auto With = [&](const std::function<void(std::vector<Chunk>*)>& Change) {
    std::vector<Chunk> chunks = kPlain;
    Change(&chunks);
    return Assemble(chunks);
  };
  const auto StreamOf = [&](const std::string& strOtherRows) {
    return With([&](std::vector<Chunk>* p) { (*p)[1].strData = Compress(strOtherRows); });
  };
  std::string strSplit = Assemble({kPlain[0]});
  for (char b : strStream) strSplit += ChunkBytes({"IDAT", std::string(1, b)});
  strSplit += ChunkBytes(kPlain[2]);
  // Chunks of a few dozen bytes and a last short one: a file read ahead in one piece, the last
  // chunk's CRC and IEND inside the room kept for another chunk's data.
  std::size_t nSmall = 64;
  while (strStream.size() % nSmall == 0 || strStream.size() % nSmall > nSmall - 16) ++nSmall;
  std::string strSmall = Assemble({kPlain[0]});
  for (std::size_t nPos = 0; nPos < strStream.size(); nPos += nSmall)
    strSmall += ChunkBytes({"IDAT", strStream.substr(nPos, nSmall)});
  strSmall += ChunkBytes(kPlain[2]);
  std::string strBadAdler = strStream;
  strBadAdler.back() = static_cast<char>(strBadAdler.back() ^ 1);
  std::string strFilterFive = strRows;
  strFilterFive[static_cast<std::size_t>(kWidth * 3 + 1) * 4] = 5;
  const Chunk kText = {"tEXt", "Comment\0made by hand"s};
  const Chunk kPrivate = {"prVt", "private notes"};

  struct Case {
    const char* strName;
    std::string strPng;
    bool bFastDecodes;
  };
  const Case kCases[] = {
      {"plain", Assemble(kPlain), true},
      {"one IDAT chunk per byte", strSplit, true},
      {"small IDAT chunks", strSmall, true},
      // Read right after the whole file, which left its last bytes in the input buffer.
      {"small IDAT chunks, cut in IEND's CRC", strSmall.substr(0, strSmall.size() - 2), false},
      {"zero-length IDAT chunks around the data", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 2, {"IDAT", ""});
         p->insert(p->begin() + 1, {"IDAT", ""});
       }),
       true},
      {"private chunks before and after the data", With([&](std::vector<Chunk>* p) {
         p->insert(p->begin() + 2, kPrivate);
         p->insert(p->begin() + 1, kPrivate);
       }),
       true},
      {"text before and after the data", With([&](std::vector<Chunk>* p) {
         p->insert(p->begin() + 2, kText);
         p->insert(p->begin() + 1, kText);
       }),
       true},
      {"gamma, chromaticities and physical size", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 1, {"gAMA", BigEndian(45455)});
         p->insert(p->begin() + 1, {"pHYs", BigEndian(2835) + BigEndian(2835) + "\x01"});
         p->insert(p->begin() + 1, {"sRGB", "\x00"s});
       }),
       true},
      {"a suggested palette", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 1, {"PLTE", "\x01\x02\x03\x04\x05\x06"});
       }),
       true},
      {"bytes after IEND", Assemble(kPlain) + "trailing", true},
      // libpng warns and reads these.
      {"a gAMA of the wrong length", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 1, {"gAMA", "\x00\x01"});
       }),
       false},
      {"two pHYs chunks", With([](std::vector<Chunk>* p) {
         const Chunk kPhys = {"pHYs", BigEndian(1) + BigEndian(1) + "\x00"s};
         p->insert(p->begin() + 1, kPhys);
         p->insert(p->begin() + 1, kPhys);
       }),
       false},
      {"a damaged ancillary chunk", With([&](std::vector<Chunk>* p) {
                                      p->insert(p->begin() + 1, kText);
                                    }).replace(33 + 8, 1, "X"),
       false},
      {"a wrong Adler-32", With([&](std::vector<Chunk>* p) { (*p)[1].strData = strBadAdler; }),
       false},
      {"a byte after the zlib stream", With([&](std::vector<Chunk>* p) { (*p)[1].strData += "x"; }),
       false},
      {"nine bytes after the zlib stream",
       With([&](std::vector<Chunk>* p) { (*p)[1].strData += "123456789"; }), false},
      {"a row too many", StreamOf(strRows + strRows.substr(0, kWidth * 3 + 1)), false},
      {"a palette of no entries", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 1, {"PLTE", ""});
       }),
       false},
      {"a palette after the data", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 2, {"PLTE", "\x01\x02\x03"});
       }),
       true},
      {"image data in two runs", With([&](std::vector<Chunk>* p) {
         (*p)[1].strData = strStream.substr(0, 20);
         p->insert(p->begin() + 2, {"IDAT", strStream.substr(20)});
         p->insert(p->begin() + 2, kPrivate);
       }),
       false},
      // libpng refuses these.
      {"a row too few", StreamOf(strRows.substr(0, strRows.size() - kWidth * 3 - 1)), false},
      {"filter type 5", StreamOf(strFilterFive), false},
      {"a damaged IDAT", Assemble(kPlain).replace(33 + 12, 1, "X"), false},
      {"an unknown critical chunk", With([](std::vector<Chunk>* p) {
         p->insert(p->begin() + 1, {"CRIT", "x"});
       }),
       false},
      {"no IEND", Assemble({kPlain[0], kPlain[1]}), false},
      {"no IDAT", Assemble({kPlain[0], kPlain[2]}), false},
      {"a chunk type that is not letters", With([&](std::vector<Chunk>* p) {
         p->insert(p->begin() + 1, {"pr1t", "x"});
       }),
       false},
      {"a preset dictionary", With([&](std::vector<Chunk>* p) {
         (*p)[1].strData = "\x78\xbb"s + BigEndian(1) + strStream.substr(2);
       }),
       false},
      {"the data cut short", With([&](std::vector<Chunk>* p) {
         (*p)[1].strData = strStream.substr(0, strStream.size() / 2);
       }),
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    ExpectReadersAgree(c.strPng, c.bFastDecodes);
  }
}

// Each file of the suite: the same pixels or the same refusal through both readers.
TEST(FastPngReader, ReadsTheSuiteAsLibpngDoes) {
  int iFast = 0;
  for (const std::string& strName : ListDir(PNGSUITE_DIR)) {
    if (strName.size() < 4 || strName.substr(strName.size() - 4) != ".png") continue;
    SCOPED_TRACE(strName);
    const std::string strPng = ReadAll(PNGSUITE_DIR "/"s + strName);
    const ReaderComparison comparison =
        CompareReaders(reinterpret_cast<const std::uint8_t*>(strPng.data()), strPng.size());
    EXPECT_TRUE(comparison.bAgree) << comparison.strWhy;
    iFast += comparison.bFastDecoded ? 1 : 0;
  }
  // The suite's 8-bit RGB files without interlacing that libpng reads without a warning: the
  // basic one, the filter, compression and chunk-order series and those with ancillary chunks.
  EXPECT_EQ(26, iFast);
}

// ISA-L decodes a stream whose Huffman code leaves codewords unassigned, if the data never uses
// one; zlib refuses such a code set. These files (a 1 x 1 image with an incomplete literal,
// distance or code-length code) were made to be that case in two forms. In the first, the only
// block holds the image, and libpng refuses the file with zlib's reason. In the second, a stored
// block holds the image and a final dynamic block after it holds only its end code, so libpng
// has every row before zlib meets the code: it keeps the image and warns. The fast reader may
// take either; should ISA-L come to refuse a code, the fast reader declines it and the readers
// agree plainly.
TEST(FastPngReader, ReadsIncompleteHuffmanCodesThatZlibRefuses) {
  struct Case {
    const char* strName;
    bool bAfterTheRows;
  };
  const Case kCases[] = {{"incomplete_literal_code.png", false},
                         {"incomplete_distance_code.png", false},
                         {"incomplete_code_length_code.png", false},
                         {"incomplete_literal_code_after_the_rows.png", true},
                         {"incomplete_distance_code_after_the_rows.png", true},
                         {"incomplete_code_length_code_after_the_rows.png", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    const std::string strPng = ReadAll(PNG_READERS_DIR "/"s + c.strName);
    ASSERT_FALSE(strPng.empty());
    const ReaderComparison comparison =
        CompareReaders(reinterpret_cast<const std::uint8_t*>(strPng.data()), strPng.size());
    EXPECT_TRUE(comparison.bAgree) << comparison.strWhy;
    EXPECT_EQ(comparison.bFastDecoded, comparison.bIncompleteCodeRead) << comparison.strWhy;
    // Each file is the form it is named for.
    FilePtr pStream(fmemopen(const_cast<char*>(strPng.data()), strPng.size(), "rb"));
    ASSERT_TRUE(pStream);
    unsigned char* pRaw = nullptr;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    const int iResult = ReadPngStreamWith(PngReader::kLibpngOnly, pStream.get(), &pRaw, &iWidth,
                                          &iHeight, &iChannels);
    PixelPtr pData(pRaw);
    EXPECT_EQ(c.bAfterTheRows ? 0 : -1, iResult);
    EXPECT_THAT(c.bAfterTheRows ? PngLastWarning() : PngLastError(),
                testing::StartsWith("IDAT: invalid "));
  }
}

// Both builds of the filters, on rows of every length the vector code treats apart (a pixel,
// sub's groups of five pixels, a group of 16 bytes, a block of 256 pixels and what is left of
// each) and on values that make every choice of the Paeth predictor, ties included.
TEST(FastPngReader, BothBuildsOfTheFiltersAgree) {
  if (!UnfilterAvx2Built() || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2";
  std::uint32_t uState = 12345;
  const auto Next = [&uState] { return uState = uState * 1664525u + 1013904223u; };
  for (std::size_t nPixels :
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 255, 256, 257, 258, 513, 1000}) {
    for (unsigned uRange : {256u, 4u}) {
      const std::size_t nBytes = nPixels * 3;
      std::vector<unsigned char> prior(nBytes), filtered(nBytes);
      for (unsigned char& b : prior) b = static_cast<unsigned char>(Next() >> 24 & (uRange - 1));
      for (unsigned char& b : filtered) b = static_cast<unsigned char>(Next() >> 24 & (uRange - 1));
      for (int iFilter = 0; iFilter <= 4; ++iFilter) {
        for (const unsigned char* pbPrior : {static_cast<const unsigned char*>(nullptr),
                                             static_cast<const unsigned char*>(prior.data())}) {
          SCOPED_TRACE(testing::Message()
                       << nPixels << " pixels, values below " << uRange << ", filter " << iFilter
                       << (pbPrior ? "" : ", first row"));
          // Bytes past the row stay as they were, here and in the builds' outputs.
          std::vector<unsigned char> baseline(nBytes + 16, 0xa5), avx2(nBytes + 16, 0xa5);
          ASSERT_TRUE(
              UnfilterRgbRowBaseline(iFilter, filtered.data(), pbPrior, baseline.data(), nBytes));
          ASSERT_TRUE(UnfilterRgbRowAvx2(iFilter, filtered.data(), pbPrior, avx2.data(), nBytes));
          EXPECT_EQ(baseline, avx2);
          EXPECT_EQ(std::vector<unsigned char>(16, 0xa5),
                    std::vector<unsigned char>(avx2.begin() + static_cast<std::ptrdiff_t>(nBytes),
                                               avx2.end()));
        }
      }
    }
  }
}

// Rows undone together, as the reader does with every row it has inflated, against the same rows
// one by one: runs of average rows of every length the vector code takes at once and beyond,
// cut by the other filters, and runs of Paeth and sub rows of every length to six, alone and cut
// by others, from the image's first row or below another, on rows too short to take together
// and long enough, and rows that end inside a group or a block.
TEST(FastPngReader, RowsUndoneTogetherEqualRowByRow) {
  std::uint32_t uState = 54321;
  const auto Next = [&uState] { return uState = uState * 1664525u + 1013904223u; };
  const std::vector<std::vector<int>> kFilters = [] {
    std::vector<std::vector<int>> filters = {{3, 3},
                                             {3, 3, 3},
                                             {3, 3, 3, 3},
                                             {3, 3, 3, 3, 3, 3, 3, 3, 3},
                                             {1, 3, 3, 2, 3},
                                             {3, 4, 3, 3, 3, 0},
                                             {3, 3, 3, 3, 3, 1, 3},
                                             {2, 3, 3, 3, 3, 3, 3, 4, 3, 3, 3},
                                             {4, 4, 1, 1, 1, 4, 4, 4, 3, 1, 4}};
    // Each run alone, and between a row of the other filter and an average row.
    for (const int iFilter : {1, 4}) {
      for (std::size_t nRun = 1; nRun <= 6; ++nRun) {
        std::vector<int> run(nRun, iFilter);
        filters.push_back(run);
        run.insert(run.begin(), 5 - iFilter);
        run.push_back(3);
        filters.push_back(run);
      }
    }
    return filters;
  }();
  for (std::size_t nPixels : {1, 2, 4, 5, 6, 7, 11, 16, 255, 258, 816}) {
    for (const std::vector<int>& filters : kFilters) {
      for (const bool bFirst : {true, false}) {
        std::string strFilters;
        for (const int iFilter : filters) strFilters += static_cast<char>('0' + iFilter);
        SCOPED_TRACE(testing::Message() << nPixels << " pixels, filters " << strFilters
                                        << (bFirst ? ", from the first row" : ""));
        const std::size_t nBytes = nPixels * 3, nStride = nBytes + 1, nRows = filters.size();
        std::vector<unsigned char> rows(nStride * nRows), prior(nBytes);
        for (unsigned char& b : rows) b = static_cast<unsigned char>(Next() >> 24);
        for (unsigned char& b : prior) b = static_cast<unsigned char>(Next() >> 24);
        for (std::size_t r = 0; r < nRows; ++r)
          rows[r * nStride] = static_cast<unsigned char>(filters[r]);
        const unsigned char* pbPrior = bFirst ? nullptr : prior.data();
        std::vector<unsigned char> want(nBytes * nRows), together(nBytes * nRows),
            baseline(nBytes * nRows);
        for (std::size_t r = 0; r < nRows; ++r) {
          unsigned char* pbOut = want.data() + r * nBytes;
          ASSERT_TRUE(UnfilterRgbRow(rows[r * nStride], &rows[r * nStride + 1],
                                     r == 0 ? pbPrior : pbOut - nBytes, pbOut, nBytes));
        }
        ASSERT_TRUE(UnfilterRgbRows(rows.data(), nStride, pbPrior, together.data(), nBytes, nRows));
        ASSERT_TRUE(
            UnfilterRgbRowsBaseline(rows.data(), nStride, pbPrior, baseline.data(), nBytes, nRows));
        EXPECT_EQ(want, together);
        EXPECT_EQ(want, baseline);
      }
    }
  }
  // A filter type above 4 stops the rows there.
  std::vector<unsigned char> rows = {3, 1, 2, 3, 5, 4, 5, 6}, out(6);
  EXPECT_FALSE(UnfilterRgbRows(rows.data(), 4, nullptr, out.data(), 3, 2));
}

}  // namespace
