// One photograph decoded by libpng and by the fast reader, and the fast reader's steps alone,
// side by side in one run: every round times each of them once, in turn, so a change of load
// hits all alike. Prints the median and the fastest of the rounds in milliseconds.
//
// usage: png_read_bench [--rounds R] photo.png...
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "c_handles.h"
#include "png_fast_read.h"
#include "png_readers.h"
#include "png_unfilter.h"

namespace {

// Reads in 64 KiB pieces until fread returns 0. A file that cannot be opened gives an empty
// vector, which Load then turns down by its size.
std::vector<unsigned char> ReadFile(const char* strName) {
  std::vector<unsigned char> bytes;
  FilePtr pFile(std::fopen(strName, "rb"));
  if (!pFile) return bytes;
  unsigned char pbBuffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(pbBuffer, 1, sizeof pbBuffer, pFile.get())) > 0) {
    bytes.insert(bytes.end(), pbBuffer, pbBuffer + n);
  }
  return bytes;
}

// PNG stores its integers high byte first: 00 00 0F A0 gives 4000. Each byte is widened before its
// shift, so a top byte of 128 or more never reaches an int's sign bit.
std::uint32_t BigEndian32(const unsigned char* pb) {
  return (std::uint32_t{pb[0]} << 24) | (std::uint32_t{pb[1]} << 16) | (std::uint32_t{pb[2]} << 8) |
         std::uint32_t{pb[3]};
}

// The file's zlib stream (its IDAT data back to back), its width and height.
struct Photo {
  std::string strName;
  std::vector<unsigned char> zlibStream;
  std::vector<unsigned char> chunkBytes;  // every IDAT chunk's type and data, for the CRC
  int iWidth = 0, iHeight = 0;
  // Three bytes per pixel, without the filter byte that precedes each row in the inflated stream.
  std::size_t nRowBytes = 0;
  std::vector<int> filterCounts = std::vector<int>(5);
};

// Walks the chunks and gathers the IDAT data twice, once bare for the inflaters and once with the
// chunk types for the CRC steps. False when the file is too short or holds no IDAT data.
bool Load(const char* strName, Photo* pPhoto) {
  const std::vector<unsigned char> file = ReadFile(strName);
  // 8 signature bytes and the 25 of the IHDR chunk; the width and height read below lie at offsets
  // 16 and 20 within them.
  if (file.size() < 33) return false;
  pPhoto->strName = strName;
  pPhoto->iWidth = static_cast<int>(BigEndian32(&file[16]));
  pPhoto->iHeight = static_cast<int>(BigEndian32(&file[20]));
  pPhoto->nRowBytes = static_cast<std::size_t>(pPhoto->iWidth) * 3;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, hence the 12. An IDAT of 8192
  // bytes at 33 puts the next chunk at 33 + 12 + 8192 = 8237.
  for (std::size_t nPos = 8; nPos + 12 <= file.size();) {
    const std::size_t nLength = BigEndian32(&file[nPos]);
    if (std::memcmp(&file[nPos + 4], "IDAT", 4) == 0) {
      pPhoto->zlibStream.insert(pPhoto->zlibStream.end(), &file[nPos + 8],
                                &file[nPos + 8] + nLength);
      pPhoto->chunkBytes.insert(pPhoto->chunkBytes.end(), &file[nPos + 4],
                                &file[nPos + 8] + nLength);
    }
    nPos += 12 + nLength;
  }
  return !pPhoto->zlibStream.empty();
}

double Milliseconds(const std::function<void()>& Step) {
  const auto start = std::chrono::steady_clock::now();
  Step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void Fail(const char* strWhat) {
  std::printf("png_read_bench: %s\n", strWhat);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int iRounds = 9;
  int iFirst = 1;
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    iRounds = std::atoi(argv[2]);
    iFirst = 3;
  }
  if (iFirst >= argc) {
    std::printf("usage: png_read_bench [--rounds R] photo.png...\n");
    return 2;
  }
  for (int a = iFirst; a < argc; ++a) {
    Photo photo;
    if (!Load(argv[a], &photo)) Fail("not a PNG file with image data");
    // A width of 4000 gives 12000 pixel bytes and a stride of 12001, the filter byte included.
    const std::size_t nStride = photo.nRowBytes + 1;
    const std::size_t nInflated = nStride * static_cast<std::size_t>(photo.iHeight);
    std::vector<unsigned char> inflated(nInflated + 64), image(photo.nRowBytes * photo.iHeight);
    PngImageBlock block;
    libdeflate_decompressor* pDecompressor = libdeflate_alloc_decompressor();
    inflate_state isal;

    struct Step {
      const char* strName;
      std::function<void()> Run;
      // The default lets the entries below give just a label and a lambda.
      std::vector<double> ms = {};
    };
    // The lambdas hold references to this photo's buffers, so the steps must not outlive this pass
    // of the loop.
    std::vector<Step> steps;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    // Both whole decodes start from the file name, so reading the file is part of their time; the
    // steps after them work on bytes already in memory.
    steps.push_back({"libpng, whole decode", [&] {
                       if (ReadPngFileIntoWith(PngReader::kLibpngOnly, argv[a], &block, &iWidth,
                                               &iHeight, &iChannels) != 0) {
                         Fail("libpng refused the file");
                       }
                     }});
    steps.push_back({"fast reader, whole decode", [&] {
                       if (ReadPngFileIntoWith(PngReader::kFastFirst, argv[a], &block, &iWidth,
                                               &iHeight, &iChannels) != 0) {
                         Fail("the fast reader refused the file");
                       }
                     }});
    steps.push_back({"zlib inflate of the stream", [&] {
                       // uncompress takes the capacity here and overwrites it with the size
                       // produced, so it is set afresh on every run.
                       uLongf nOut = static_cast<uLongf>(inflated.size());
                       if (uncompress(inflated.data(), &nOut, photo.zlibStream.data(),
                                      static_cast<uLong>(photo.zlibStream.size())) != Z_OK) {
                         Fail("zlib refused the stream");
                       }
                     }});
    steps.push_back({"ISA-L inflate, Adler-32 checked", [&] {
                       // The state is left finished by the previous run and has to be reset before
                       // each new stream.
                       isal_inflate_init(&isal);
                       isal.crc_flag = ISAL_ZLIB;
                       isal.next_in = photo.zlibStream.data();
                       isal.avail_in = static_cast<std::uint32_t>(photo.zlibStream.size());
                       isal.next_out = inflated.data();
                       isal.avail_out = static_cast<std::uint32_t>(inflated.size());
                       // ISA-L also returns ISAL_DECOMP_OK when it merely runs out of input or
                       // output, so only the finished block state shows that the stream ended.
                       if (isal_inflate(&isal) != ISAL_DECOMP_OK ||
                           isal.block_state != ISAL_BLOCK_FINISH) {
                         Fail("ISA-L refused the stream");
                       }
                     }});
    steps.push_back({"libdeflate zlib decompress", [&] {
                       std::size_t nOut = 0;
                       // With nOut given, libdeflate accepts output shorter than the buffer, which
                       // has 64 spare bytes; a null pointer would demand an exact fill.
                       if (libdeflate_zlib_decompress(
                               pDecompressor, photo.zlibStream.data(), photo.zlibStream.size(),
                               inflated.data(), inflated.size(), &nOut) != LIBDEFLATE_SUCCESS) {
                         Fail("libdeflate refused the stream");
                       }
                     }});
    // Needs the rows the inflate steps leave in the shared buffer, so it must come after them.
    // Each row is predicted from the finished row above it in the image, and the first has none.
    steps.push_back(
        {"unfilter of the inflated rows", [&] {
           for (int r = 0; r < photo.iHeight; ++r) {
             const unsigned char* pbRow = &inflated[static_cast<std::size_t>(r) * nStride];
             unsigned char* pbOut = &image[static_cast<std::size_t>(r) * photo.nRowBytes];
             UnfilterRgbRow(pbRow[0], pbRow + 1, r == 0 ? nullptr : pbOut - photo.nRowBytes, pbOut,
                            photo.nRowBytes);
           }
         }});
    steps.push_back({"unfilter of the inflated rows, all at once", [&] {
                       UnfilterRgbRows(inflated.data(), nStride, nullptr, image.data(),
                                       photo.nRowBytes, static_cast<std::size_t>(photo.iHeight));
                     }});
    // Both CRC steps fold their results in here and the last printf reads it, so the compiler
    // cannot drop the calls as unused.
    std::uint32_t uCrc = 0;
    steps.push_back({"CRC of the IDAT chunks (ISA-L)", [&] {
                       uCrc ^= PngCrc32(0, photo.chunkBytes.data(), photo.chunkBytes.size());
                     }});
    steps.push_back({"CRC of the IDAT chunks (zlib)", [&] {
                       uCrc ^= static_cast<std::uint32_t>(crc32(
                           0, photo.chunkBytes.data(), static_cast<uInt>(photo.chunkBytes.size())));
                     }});
    // This untimed pass also fills the inflated buffer that the filter count below reads.
    for (Step& step : steps) step.Run();  // warm: caches, pages, the reader's buffers
    for (int r = 0; r < photo.iHeight; ++r) {
      const int iFilter = inflated[static_cast<std::size_t>(r) * nStride];
      // PNG defines filter types 0 to 4; the test keeps other values from indexing past the five
      // counters.
      if (iFilter <= 4) ++photo.filterCounts[static_cast<std::size_t>(iFilter)];
    }
    for (int i = 0; i < iRounds; ++i) {
      for (Step& step : steps) step.ms.push_back(Milliseconds(step.Run));
    }
    libdeflate_free_decompressor(pDecompressor);

    std::printf(
        "%s: %d x %d, %zu bytes of image data; rows by filter: none %d, sub %d, up %d, "
        "average %d, Paeth %d; %d rounds\n",
        photo.strName.c_str(), photo.iWidth, photo.iHeight, photo.zlibStream.size(),
        photo.filterCounts[0], photo.filterCounts[1], photo.filterCounts[2], photo.filterCounts[3],
        photo.filterCounts[4], iRounds);
    double dLibpng = 0, dFast = 0;
    for (Step& step : steps) {
      std::sort(step.ms.begin(), step.ms.end());
      // With 9 rounds this is the fifth fastest; with an even number, the slower of the middle
      // two.
      const double dMedian = step.ms[step.ms.size() / 2];
      // The two whole decodes are known by position alone, so they must stay first and in this
      // order.
      if (&step == &steps[0]) dLibpng = dMedian;
      if (&step == &steps[1]) dFast = dMedian;
      std::printf("  %-34s median %7.1f ms  fastest %7.1f ms\n", step.strName, dMedian,
                  step.ms.front());
    }
    // Above 1 the fast reader wins: medians of 60 and 20 ms print 3.00.
    std::printf("  libpng / fast reader: %.2f (medians)%s\n", dLibpng / dFast,
                uCrc == 1 ? " " : "");
  }
  return 0;
}
