/*
 * Exercises PNG reading and writing through real files, either written into a temporary folder or
 * taken from the PNGSUITE_DIR collection. Most tests make pixels with a known pattern, write them,
 * read the file back and compare the bytes; the failing cases cut or alter a valid file, or use
 * one the suite ships broken. Calls report 0 or -1, and PngLastError is read right after a
 * failure, before another call can change it. Blocks passed to ReadPngFileInto are reused between
 * reads, so several tests depend on the order of their reads.
 */
#include "png_io.h"

#include <gmock/gmock.h>
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "c_handles.h"
#include "png_readers.h"
#include "test_util.h"

using namespace std::string_literals;

namespace {

class PngIoTest : public TempDirTest {};

// The chunk types of a PNG file, in order.
std::vector<std::string> ChunkTypes(const std::string& strBytes) {
  std::vector<std::string> types;
  // The first chunk starts after the 8-byte PNG signature.
  std::size_t nPos = 8;
  // A chunk's length and type must both lie inside the bytes; a length that points past the end
  // stops the walk here.
  while (nPos + 8 <= strBytes.size()) {
    // The cast keeps bytes above 0x7F from becoming negative and spoiling the length below.
    const auto Byte = [&](std::size_t n) { return static_cast<unsigned char>(strBytes[n]); };
    // Lengths are big-endian: the bytes 00 04 00 00 give 4 << 16 = 262144.
    const std::size_t nLength = (std::size_t{Byte(nPos)} << 24) | (Byte(nPos + 1) << 16) |
                                (Byte(nPos + 2) << 8) | Byte(nPos + 3);
    types.push_back(strBytes.substr(nPos + 4, 4));
    // The 12 covers length, type and CRC, four bytes each. IHDR has 13 data bytes, so the walk
    // goes from 8 to 33.
    nPos += 12 + nLength;
  }
  return types;
}

TEST_F(PngIoTest, WritesRowsBackToBackAndReadsThemBack) {
  std::vector<unsigned char> pixels(5 * 5 * 3);
  // Multiples of 7 do not repeat modulo 256 within these 75 bytes, so a shifted row or swapped
  // channel changes the result.
  for (std::size_t n = 0; n < pixels.size(); ++n) pixels[n] = static_cast<unsigned char>(n * 7);
  ASSERT_EQ(0, WritePngFile(PathOf("t.png").c_str(), pixels.data(), 5, 5));
  EXPECT_THAT(ChunkTypes(ReadAll(PathOf("t.png"))), testing::ElementsAre("IHDR", "IDAT", "IEND"));

  unsigned char* pRaw = nullptr;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  PngFileInfo info = {};
  ASSERT_EQ(0, ReadPngFile(PathOf("t.png").c_str(), &pRaw, &iWidth, &iHeight, &iChannels, &info));
  PixelPtr pData(pRaw);
  EXPECT_EQ(5, iWidth);
  EXPECT_EQ(5, iHeight);
  EXPECT_EQ(3, iChannels);
  EXPECT_EQ(8, info.iBitDepth);
  EXPECT_EQ(PNG_COLOR_TYPE_RGB, info.iColorType);
  EXPECT_EQ(pixels, std::vector<unsigned char>(pData.get(), pData.get() + 75));
}

// One block for a run of images: an image that fits is decoded into it, a larger one replaces
// it, and a file that cannot be read leaves it usable for the next.
TEST_F(PngIoTest, DecodesIntoOneBlockAgainAndAgain) {
  RgbImage small = MakeImage(4, 3, 10, 20, 30), large = MakeImage(6, 5, 40, 50, 60);
  // The small image gets bytes 0 to 35, so what the large one left in the block cannot pass for
  // it.
  for (std::size_t n = 0; n < small.pixels.size(); ++n)
    small.pixels[n] = static_cast<unsigned char>(n);
  WritePng(PathOf("small.png"), small);
  WritePng(PathOf("large.png"), large);
  // Signature and IHDR end at byte 33, so 60 bytes keep the header whole and cut the file
  // somewhere after it.
  WriteAll(PathOf("broken.png"), ReadAll(PathOf("large.png")).substr(0, 60));
  PngImageBlock block;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  // Both lambdas hold the block by reference, so the reads share it and Pixels shows what the
  // latest one left there.
  const auto Read = [&](const char* strName) {
    return ReadPngFileInto(PathOf(strName).c_str(), &block, &iWidth, &iHeight, &iChannels);
  };
  const auto Pixels = [&](std::size_t nBytes) {
    return std::vector<unsigned char>(block.pData.get(), block.pData.get() + nBytes);
  };

  ASSERT_EQ(0, Read("large.png"));
  // The address is kept to tell reuse from replacement: a block allocated anew could hold the
  // right pixels and still break the promise.
  const unsigned char* pFirst = block.pData.get();
  EXPECT_EQ(6 * 5 * 3u, block.nCapacity);
  EXPECT_EQ(large.pixels, Pixels(90));
  // 36 bytes fit the capacity of 90, so the pointer must stay the same while the size reported is
  // the small image's.
  ASSERT_EQ(0, Read("small.png"));
  EXPECT_EQ(pFirst, block.pData.get());
  EXPECT_EQ(4, iWidth);
  EXPECT_EQ(3, iHeight);
  EXPECT_EQ(small.pixels, Pixels(36));
  EXPECT_EQ(-1, Read("broken.png"));
  EXPECT_EQ(-1, Read("missing.png"));
  // After two failures the block must still have its memory and its capacity, or this read would
  // have to allocate.
  ASSERT_EQ(0, Read("large.png"));
  EXPECT_EQ(pFirst, block.pData.get());
  EXPECT_EQ(large.pixels, Pixels(90));

  // The opposite order: the first read leaves room for 36 bytes at least, and the second needs 90.
  PngImageBlock fresh;
  ASSERT_EQ(0, ReadPngFileInto(PathOf("small.png").c_str(), &fresh, &iWidth, &iHeight, &iChannels));
  ASSERT_EQ(0, ReadPngFileInto(PathOf("large.png").c_str(), &fresh, &iWidth, &iHeight, &iChannels));
  EXPECT_EQ(90u, fresh.nCapacity);  // grown to the larger image
  EXPECT_EQ(large.pixels, std::vector<unsigned char>(fresh.pData.get(), fresh.pData.get() + 90));
}

TEST_F(PngIoTest, ReadsANonSquareImageRowByRow) {
  RgbImage image = MakeImage(3, 2, 0, 0, 0);
  // The second row starts with the value 9. A reader that mixed up width and height would take
  // rows of 6 bytes.
  for (std::size_t n = 0; n < image.pixels.size(); ++n)
    image.pixels[n] = static_cast<unsigned char>(n);
  WritePng(PathOf("w.png"), image);
  RgbImage back = ReadPng(PathOf("w.png"));
  EXPECT_EQ(3, back.iWidth);
  EXPECT_EQ(2, back.iHeight);
  EXPECT_EQ(image.pixels, back.pixels);  // 18 bytes, rows of 9
}

TEST(PngIo, DeliversInterlacedFilesDeinterlaced) {
  // The suite's interlaced and plain 8-bit RGB files hold the same picture.
  const RgbImage plain = ReadPng(PNGSUITE_DIR "/basn2c08.png");
  const RgbImage interlaced = ReadPng(PNGSUITE_DIR "/basi2c08.png");
  // Two empty images would compare equal as well; the width rules that out.
  EXPECT_EQ(32, interlaced.iWidth);
  EXPECT_EQ(plain.pixels, interlaced.pixels);
}

TEST_F(PngIoTest, ThreadsReadTheirOwnImagesAtOnce) {
  // Files of both readers: the fast one's 8-bit RGB, libpng's interlaced one, and one that fails,
  // each read by many threads at once into its own block; each must come back whole.
  std::vector<unsigned char> pixels(64 * 48 * 3);
  for (std::size_t n = 0; n < pixels.size(); ++n) pixels[n] = static_cast<unsigned char>(n * 7);
  ASSERT_EQ(0, WritePngFile(PathOf("rgb.png").c_str(), pixels.data(), 64, 48));
  WriteAll(PathOf("bad.png"), ReadAll(PathOf("rgb.png")).substr(0, 60));
  const std::string kInterlaced = PNGSUITE_DIR "/basi2c08.png";
  // Read before the threads start, which then share it and the pixels above without a lock because
  // they only read them.
  const RgbImage interlaced = ReadPng(kInterlaced);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int iThread = 0; iThread < 8; ++iThread) {
    // The thread number is captured by value, since the loop changes its variable while the thread
    // runs.
    threads.emplace_back([&, iThread]() {
      // The block lives through the thread's 40 rounds, so it goes from 9216 bytes of pixels to
      // 3072, to a failure, and round again.
      PngImageBlock block;
      for (int iRound = 0; iRound < 40; ++iRound) {
        // In round 0 threads 0, 1 and 2 take the good, the interlaced and the bad file, then each
        // moves on by one, so different kinds of read overlap.
        const int iWhich = (iThread + iRound) % 3;
        int iWidth = 0, iHeight = 0, iChannels = 0;
        const std::string strName = iWhich == 0   ? PathOf("rgb.png")
                                    : iWhich == 1 ? kInterlaced
                                                  : PathOf("bad.png");
        const int iResult = ReadPngFileInto(strName.c_str(), &block, &iWidth, &iHeight, &iChannels);
        const std::size_t nBytes = static_cast<std::size_t>(iWidth) * iHeight * 3;
        // For the bad file this picks the interlaced pixels, but the check below does not look at
        // them in that case.
        const std::vector<unsigned char>& expected = iWhich == 0 ? pixels : interlaced.pixels;
        // The error text is read in the thread whose read failed. The size is compared before the
        // bytes, so std::equal runs only over a block of the expected length.
        const bool bRight =
            iWhich == 2 ? iResult == -1 && std::string(PngLastError()) != ""
                        : iResult == 0 && nBytes == expected.size() &&
                              std::equal(expected.begin(), expected.end(), block.pData.get());
        if (!bRight) ++failures;
      }
    });
  }
  // The threads use this function's locals by reference, so they must end before it returns, and
  // before the count is final.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
}

TEST(PngIo, ReportsTheLayoutOfOtherColourTypesUntransformed) {
  struct Case {
    const char* strFile;
    int iBitDepth;
    int iColorType;
    int iChannels;
  };
  // The palette file has one channel because its indexes come back as stored, not turned into
  // colours; likewise the 16-bit file keeps its depth.
  const Case kCases[] = {
      {"basn0g08.png", 8, PNG_COLOR_TYPE_GRAY, 1},
      {"basn3p08.png", 8, PNG_COLOR_TYPE_PALETTE, 1},
      {"basn2c16.png", 16, PNG_COLOR_TYPE_RGB, 3},
      {"basn6a08.png", 8, PNG_COLOR_TYPE_RGB_ALPHA, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strFile);
    unsigned char* pRaw = nullptr;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    PngFileInfo info = {};
    ASSERT_EQ(0, ReadPngFile((PNGSUITE_DIR "/"s + c.strFile).c_str(), &pRaw, &iWidth, &iHeight,
                             &iChannels, &info));
    PixelPtr pData(pRaw);
    EXPECT_EQ(c.iBitDepth, info.iBitDepth);
    EXPECT_EQ(c.iColorType, info.iColorType);
    EXPECT_EQ(c.iChannels, iChannels);
  }
}

// The header alone says what the whole read says of size and layout, and refuses what the
// header already shows to be broken.
TEST(PngIo, ReadsTheHeaderAsTheDecoderDoes) {
  struct Case {
    const char* strFile;
    bool bInterlaced;
  };
  const Case kCases[] = {{"basn2c08.png", false}, {"basi2c08.png", true}, {"basn0g08.png", false},
                         {"basn2c16.png", false}, {"basi3p08.png", true}, {"basn6a08.png", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strFile);
    const std::string strFile = PNGSUITE_DIR "/"s + c.strFile;
    PngHeader header = {};
    ASSERT_EQ(0, ReadPngHeader(strFile.c_str(), &header)) << PngLastError();
    unsigned char* pRaw = nullptr;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    PngFileInfo info = {};
    ASSERT_EQ(0, ReadPngFile(strFile.c_str(), &pRaw, &iWidth, &iHeight, &iChannels, &info));
    PixelPtr pData(pRaw);
    // The whole read is the reference for size and layout, so the table needs an expected value
    // for interlacing alone.
    EXPECT_EQ(iWidth, header.iWidth);
    EXPECT_EQ(iHeight, header.iHeight);
    EXPECT_EQ(info.iBitDepth, header.iBitDepth);
    EXPECT_EQ(info.iColorType, header.iColorType);
    EXPECT_EQ(c.bInterlaced, header.bInterlaced);
  }
  // Each file stops the header read at a different stage: opening, the signature, and the checksum
  // of IHDR.
  const struct {
    const char* strFile;
    const char* strReason;
  } kRefused[] = {{"/no/such/file.png", "No such file or directory"},
                  {PNGSUITE_DIR "/xs1n0g01.png", "not a PNG file"},
                  {PNGSUITE_DIR "/xhdn0g08.png", "IHDR: CRC error"}};
  for (const auto& refused : kRefused) {
    SCOPED_TRACE(refused.strFile);
    PngHeader header = {};
    EXPECT_EQ(-1, ReadPngHeader(refused.strFile, &header));
    EXPECT_STREQ(refused.strReason, PngLastError());
  }
}

TEST(PngIo, RefusesEveryCorruptSuiteFileWithoutPixels) {
  const std::vector<std::string> files = ListDir(PNGSUITE_DIR);
  int iCorrupt = 0;
  for (const std::string& strName : files) {
    // The suite marks its corrupt files with a leading x; the valid ones are skipped.
    if (strName[0] != 'x') continue;
    SCOPED_TRACE(strName);
    ++iCorrupt;
    unsigned char bSentinel = 0;
    // The pointer starts out non-null, so finding null afterwards proves that the failing read
    // cleared it.
    unsigned char* pImgData = &bSentinel;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    EXPECT_EQ(-1, ReadPngFile((PNGSUITE_DIR "/" + strName).c_str(), &pImgData, &iWidth, &iHeight,
                              &iChannels));
    EXPECT_EQ(nullptr, pImgData);
    EXPECT_STRNE("", PngLastError());
  }
  // Without this, an empty folder would pass with nothing checked.
  EXPECT_GT(iCorrupt, 10);
}

// One way to damage a file: MakeBytes turns a valid file's bytes into the bad ones, and strReason
// is the exact text expected from PngLastError. The lambdas capture nothing, which lets them
// convert to a plain function pointer.
struct BadPngCase {
  const char* strName;
  std::string (*MakeBytes)(const std::string& strValid);
  const char* strReason;
};
// The cuts follow the file's layout: 20 bytes end inside IHDR's data, which spans bytes 16 to 28,
// and the last 12 bytes are the whole IEND chunk, which has no data. The s suffix keeps zero bytes
// inside a literal, where a C string would end.
const BadPngCase kBadPngs[] = {
    {"Empty", [](const std::string&) { return ""s; }, "not a PNG file"},
    {"JpegHeader", [](const std::string&) { return "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s; },
     "not a PNG file"},
    {"CutInsideIhdr", [](const std::string& v) { return v.substr(0, 20); }, "Read Error"},
    {"CutInsideImageData", [](const std::string& v) { return v.substr(0, v.size() / 2); },
     "Read Error"},
    {"NoIend", [](const std::string& v) { return v.substr(0, v.size() - 12); }, "Read Error"},
    {"BadImageDataCrc",
     [](const std::string& v) {
       std::string s = v;
       // IEND takes the last 12 bytes, so the 13th from the end closes the chunk before it. An
       // exclusive or with a nonzero value is sure to change the byte.
       s[s.size() - 13] = static_cast<char>(s[s.size() - 13] ^ 0x55);  // last byte of IDAT's CRC
       return s;
     },
     "IDAT: CRC error"},
};
// GoogleTest finds this by argument type, so it must stay in the same namespace as BadPngCase;
// failures then show the case's name.
void PrintTo(const BadPngCase& c, std::ostream* pOs) { *pOs << c.strName; }
class BadPngTest : public TempDirTest, public testing::WithParamInterface<BadPngCase> {};

TEST_P(BadPngTest, FailsWithAReasonAndHandsBackNoPixels) {
  RgbImage image = MakeImage(16, 16, 0, 0, 0);
  for (std::size_t n = 0; n < image.pixels.size(); ++n)
    image.pixels[n] = static_cast<unsigned char>(n * 13);
  WritePng(PathOf("valid.png"), image);
  WriteAll(PathOf("bad.png"), GetParam().MakeBytes(ReadAll(PathOf("valid.png"))));
  unsigned char bSentinel = 0;
  unsigned char* pImgData = &bSentinel;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  EXPECT_EQ(-1, ReadPngFile(PathOf("bad.png").c_str(), &pImgData, &iWidth, &iHeight, &iChannels));
  EXPECT_EQ(nullptr, pImgData);
  EXPECT_STREQ(GetParam().strReason, PngLastError());
}
INSTANTIATE_TEST_SUITE_P(Inputs, BadPngTest, testing::ValuesIn(kBadPngs));

TEST_F(PngIoTest, ReportsFilesThatCannotBeOpenedOrWritten) {
  unsigned char* pImgData = nullptr;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  EXPECT_EQ(-1,
            ReadPngFile(PathOf("absent.png").c_str(), &pImgData, &iWidth, &iHeight, &iChannels));
  EXPECT_STREQ("No such file or directory", PngLastError());
  EXPECT_EQ(-1, ReadPngFile(nullptr, &pImgData, &iWidth, &iHeight, &iChannels));
  // A folder opens like a file and fails at the first read.
  EXPECT_EQ(-1, ReadPngFile(strDir.c_str(), &pImgData, &iWidth, &iHeight, &iChannels));
  EXPECT_STREQ("Is a directory", PngLastError());

  const RgbImage image = MakeImage(64, 64, 1, 2, 3);
  EXPECT_EQ(-1, WritePngFile(PathOf("no/such/dir.png").c_str(), image.pixels.data(), 64, 64));
  EXPECT_STREQ("No such file or directory", PngLastError());
  // A file-size limit, as a full disk does, takes the partial file and refuses the bytes: the
  // system's reason is given, and nothing stays under the name or beside it.
  {
    struct rlimit saved = {};
    // The limit holds for the whole process, so the old value is kept to be put back.
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops, because an unprivileged process could not raise a lowered hard
    // limit again.
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int iResult = WritePngFile(PathOf("full.png").c_str(), image.pixels.data(), 64, 64);
    // Limit and signal handler are restored before the checks, whose own output could otherwise
    // hit the 64 bytes.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(-1, iResult);
    EXPECT_THAT(PngLastError(), testing::HasSubstr("File too large"));
    EXPECT_FALSE(FileExists(PathOf("full.png")));
    for (const std::string& strName : ListDir()) {
      EXPECT_EQ(std::string::npos, strName.find(".part.")) << strName;
    }
  }
  EXPECT_EQ(-1, WritePngFile(nullptr, image.pixels.data(), 64, 64));
}

// The writer's pieces: filtered rows several at a time, a row longer than a piece, image data
// over several IDAT chunks. libpng reads back every byte. The encoder's buffers outlive a
// write, so each file is written again after the others, to the same bytes.
TEST_F(PngIoTest, WritesWhatLibpngReadsBackExactly) {
  struct Case {
    int iWidth, iHeight;
  };
  // The largest image, 700 x 500 x 3 = 1050000 bytes, must stay last: the chunk check below takes
  // files.back().
  const std::vector<Case> cases = {{1, 1}, {1, 300}, {30000, 2}, {700, 500}};
  // The seed is fixed, so the second pass gets the same pixels for a size. Noise hardly
  // compresses, which keeps the last file long enough for several IDAT chunks.
  const auto Noise = [](const Case& c) {
    RgbImage image = MakeImage(c.iWidth, c.iHeight, 0, 0, 0);
    std::uint32_t uState = 7;
    // The top byte is used because the low bits of such a generator repeat quickly. From the seed
    // 7 the first state is 1025555898, which gives the byte 61.
    for (unsigned char& b : image.pixels)
      b = static_cast<unsigned char>((uState = uState * 1664525u + 1013904223u) >> 24);
    return image;
  };
  std::vector<std::string> files;
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << c.iWidth << " x " << c.iHeight);
    const RgbImage image = Noise(c);
    ASSERT_EQ(0, WritePngFile(PathOf("w.png").c_str(), image.pixels.data(), c.iWidth, c.iHeight));
    files.push_back(ReadAll(PathOf("w.png")));
    PngImageBlock block;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    // Reading with libpng alone keeps an error shared by this module's writer and fast reader from
    // going unnoticed.
    ASSERT_EQ(0, ReadPngFileIntoWith(PngReader::kLibpngOnly, PathOf("w.png").c_str(), &block,
                                     &iWidth, &iHeight, &iChannels));
    EXPECT_EQ(0, PngLastWarningCount());
    EXPECT_EQ(c.iWidth, iWidth);
    EXPECT_EQ(c.iHeight, iHeight);
    EXPECT_EQ(image.pixels, std::vector<unsigned char>(block.pData.get(),
                                                       block.pData.get() + image.pixels.size()));
  }
  const std::vector<std::string> types = ChunkTypes(files.back());
  // Five types mean at least three IDAT chunks between IHDR and IEND. It is an ASSERT because the
  // size minus 2 below would wrap on a shorter list.
  ASSERT_GE(types.size(), 5u);  // the last image's 1 MiB of noise in IDAT chunks of 256 KiB
  EXPECT_EQ("IHDR", types.front());
  EXPECT_EQ("IEND", types.back());
  EXPECT_EQ(std::vector<std::string>(types.size() - 2, "IDAT"),
            std::vector<std::string>(types.begin() + 1, types.end() - 1));
  // Counts 3, 2, 1, 0: the test compares before it decrements, so the unsigned index does not
  // wrap. Going backwards, the smaller images follow larger ones, where leftovers in a buffer
  // would show.
  for (std::size_t i = cases.size(); i-- > 0;) {
    const Case c = cases[i];
    SCOPED_TRACE(testing::Message() << "again: " << c.iWidth << " x " << c.iHeight);
    const RgbImage image = Noise(c);
    ASSERT_EQ(0, WritePngFile(PathOf("w.png").c_str(), image.pixels.data(), c.iWidth, c.iHeight));
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of binary data.
    EXPECT_TRUE(ReadAll(PathOf("w.png")) == files[i]);
  }
}

// A damaged ancillary chunk costs nothing of the image, but the user hears of it: one line on
// standard error naming the file, whichever reader took the file.
TEST_F(PngIoTest, WarnsOfADamagedAncillaryChunkOnOneLineNamingTheFile) {
  WritePng(PathOf("plain.png"), MakeImage(4, 4, 9, 8, 7));
  const std::string strPlain = ReadAll(PathOf("plain.png"));
  // Length 4, the type, four data bytes and the CRC; the s suffix is needed because the text
  // starts with a zero byte.
  const std::string kText = "\x00\x00\x00\x04tEXtk\x00vv\x00\x00\x00\x00"s;  // CRC left wrong
  // The chunk goes in right after IHDR, which ends at 8 + 25 = 33.
  WriteAll(PathOf("text.png"), strPlain.substr(0, 33) + kText + strPlain.substr(33));
  for (PngReader reader : {PngReader::kFastFirst, PngReader::kLibpngOnly}) {
    PngImageBlock block;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, ReadPngFileIntoWith(reader, PathOf("text.png").c_str(), &block, &iWidth, &iHeight,
                                     &iChannels));
    // The whole captured text is compared, so a second line from either reader would fail the
    // test.
    EXPECT_EQ("Warpsmith: warning: " + PathOf("text.png") + ": tEXt: CRC error\n",
              testing::internal::GetCapturedStderr());
    // Still 1 in the second round, so the count belongs to one read and does not add up.
    EXPECT_EQ(1, PngLastWarningCount());
    EXPECT_EQ(4, iWidth);
  }
}

}  // namespace
