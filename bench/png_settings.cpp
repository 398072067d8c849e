// Encodes 8-bit RGB textures with each zlib level, strategy and row filter choice and prints
// the time and size of each against libpng's defaults, and last WritePngFile's own encoding
// (ISA-L's deflate of average-filtered rows): the study behind WritePngFile's choice.
// The IHDR is the same in every case (8-bit RGB, no interlace, base compression and filter
// method), so only the compressed stream differs; every encoding is decoded back and compared
// with the pixels.
//
// usage: png_settings [--repeat R] [--isal] texture.png...
//        png_settings --rewrite-with-defaults photo.png...
// --isal times ISA-L's deflate instead, at each of its levels with each row filter (the same
// filter on every row, as WritePngFile does), on the image data alone: filtering, deflating
// into memory, and the chunk framing counted in the size. Every stream is inflated back by
// zlib and compared with the filtered rows.
// The second form rewrites each file in place with libpng's defaults, as camera software
// would write a photograph; the benchmarks make their inputs that way.
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c_handles.h"
#include "png_readers.h"

namespace {

struct Setting {
  int iLevel;     // -1: libpng's default
  int iStrategy;  // -1: libpng's default
  int iFilters;   // -1: libpng's default
  const char* strStrategy;
  const char* strFilters;
};

struct Memory {
  std::vector<unsigned char>* pBytes;
};

extern "C" {
static void AppendToMemory(png_structp pPng, png_bytep pbData, png_size_t nLength) {
  auto* pBytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(pPng));
  pBytes->insert(pBytes->end(), pbData, pbData + nLength);
}
static void NoFlush(png_structp) {}
}

// libpng errors abort this program: a benchmark has nothing to recover.
void Encode(const unsigned char* pPixels, int iWidth, int iHeight, const Setting& setting,
            std::vector<unsigned char>* pOut) {
  pOut->clear();
  png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pInfo = png_create_info_struct(pPng);
  png_set_write_fn(pPng, pOut, AppendToMemory, NoFlush);
  png_set_IHDR(pPng, pInfo, static_cast<png_uint_32>(iWidth), static_cast<png_uint_32>(iHeight), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (setting.iLevel >= 0) png_set_compression_level(pPng, setting.iLevel);
  if (setting.iStrategy >= 0) png_set_compression_strategy(pPng, setting.iStrategy);
  if (setting.iFilters >= 0) png_set_filter(pPng, PNG_FILTER_TYPE_BASE, setting.iFilters);
  png_write_info(pPng, pInfo);
  std::vector<png_bytep> rows(static_cast<std::size_t>(iHeight));
  for (int r = 0; r < iHeight; ++r) {
    rows[static_cast<std::size_t>(r)] =
        const_cast<png_bytep>(pPixels) + static_cast<std::size_t>(r) * iWidth * 3;
  }
  png_write_image(pPng, rows.data());
  png_write_end(pPng, pInfo);
  png_destroy_write_struct(&pPng, &pInfo);
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Row filters by PNG filter type, each byte less its prediction from the pixel to its left (a),
// the one above (b) and the one above that (c); the first row has nothing above.
unsigned char Predict(int iFilter, int a, int b, int c) {
  switch (iFilter) {
    case 1:
      return static_cast<unsigned char>(a);
    case 2:
      return static_cast<unsigned char>(b);
    case 3:
      return static_cast<unsigned char>((a + b) >> 1);
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default:
      return 0;
  }
}

// The image's filtered rows, each with its filter type byte first.
void FilterRows(const unsigned char* pPixels, int iWidth, int iHeight, int iFilter,
                std::vector<unsigned char>* pOut) {
  const std::size_t nRowBytes = static_cast<std::size_t>(iWidth) * 3;
  pOut->resize((nRowBytes + 1) * static_cast<std::size_t>(iHeight));
  unsigned char* pbOut = pOut->data();
  for (int r = 0; r < iHeight; ++r) {
    const unsigned char* pbRow = pPixels + static_cast<std::size_t>(r) * nRowBytes;
    const unsigned char* pbPrior = r > 0 ? pbRow - nRowBytes : nullptr;
    *pbOut++ = static_cast<unsigned char>(iFilter);
    for (std::size_t n = 0; n < nRowBytes; ++n) {
      const int a = n >= 3 ? pbRow[n - 3] : 0, b = pbPrior ? pbPrior[n] : 0,
                c = n >= 3 && pbPrior ? pbPrior[n - 3] : 0;
      *pbOut++ = static_cast<unsigned char>(pbRow[n] - Predict(iFilter, a, b, c));
    }
  }
}

// ISA-L's zlib stream of the filtered rows at iLevel; its size in *pnBytes. 0, or -1.
int DeflateWithIsal(const std::vector<unsigned char>& filtered, int iLevel,
                    std::vector<unsigned char>* pOut) {
  static const std::uint32_t kLevelBytes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                              ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
  std::vector<unsigned char> levelBuffer(kLevelBytes[iLevel]);
  pOut->resize(filtered.size() + filtered.size() / 8 + 4096);
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = static_cast<std::uint32_t>(iLevel);
  stream.level_buf = levelBuffer.data();
  stream.level_buf_size = kLevelBytes[iLevel];
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<unsigned char*>(filtered.data());
  stream.avail_in = static_cast<std::uint32_t>(filtered.size());
  stream.next_out = pOut->data();
  stream.avail_out = static_cast<std::uint32_t>(pOut->size());
  if (isal_deflate(&stream) != COMP_OK || stream.internal_state.state != ZSTATE_END) return -1;
  pOut->resize(pOut->size() - stream.avail_out);
  return 0;
}

// The --isal table for one texture: ms and size against dDefaultBytes, libpng's default file.
int StudyIsal(const unsigned char* pPixels, int iWidth, int iHeight, int iRepeat,
              double dDefaultBytes) {
  const char* kFilterNames[] = {"none", "sub", "up", "avg", "paeth"};
  std::vector<unsigned char> filtered, deflated, back;
  for (int iLevel = 0; iLevel <= 3; ++iLevel) {
    for (int iFilter = 0; iFilter <= 4; ++iFilter) {
      std::vector<double> times;
      for (int r = 0; r < iRepeat; ++r) {
        const double dStart = Seconds();
        FilterRows(pPixels, iWidth, iHeight, iFilter, &filtered);
        if (DeflateWithIsal(filtered, iLevel, &deflated) != 0) {
          std::printf("png_settings: ISA-L level %d failed\n", iLevel);
          return -1;
        }
        times.push_back(Seconds() - dStart);
      }
      std::sort(times.begin(), times.end());
      back.resize(filtered.size());
      uLongf nBack = back.size();
      if (uncompress(back.data(), &nBack, deflated.data(), deflated.size()) != Z_OK ||
          nBack != filtered.size() || back != filtered) {
        std::printf("png_settings: ISA-L level %d did not give the rows back\n", iLevel);
        return -1;
      }
      // Signature, IHDR and IEND, and each IDAT chunk of up to 256 KiB its 12 bytes.
      const std::size_t nFile = 8 + 25 + 12 + deflated.size() + 12 * (deflated.size() / 262144 + 1);
      std::printf("ISA-L %d  %-8s %9.1f %11zu %7.1f%%\n", iLevel, kFilterNames[iFilter],
                  1e3 * times[times.size() / 2], nFile,
                  100.0 * static_cast<double>(nFile) / dDefaultBytes);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // WritePngFile is timed as an encoder: without the sync before its rename, which measures the
  // disk (bench/ab_run.py times that apart).
  setenv("BTF_SYNC", "0", 1);
  // Its own folder for the files it writes, never a name in /tmp that a stranger could plant.
  char strScratch[] = "/tmp/png_settings-XXXXXX";
  if (!mkdtemp(strScratch)) {
    std::printf("png_settings: no scratch folder: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string strCheck = std::string(strScratch) + "/check.png";
  const std::string strWritten = std::string(strScratch) + "/written.png";
  int iRepeat = 5;
  bool bRewrite = false, bIsal = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      iRepeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--isal") == 0) {
      bIsal = true;
    } else if (std::strcmp(argv[i], "--rewrite-with-defaults") == 0) {
      bRewrite = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (bRewrite) {
    for (const std::string& strFile : files) {
      unsigned char* pRaw = nullptr;
      int iWidth = 0, iHeight = 0, iChannels = 0;
      if (ReadPngFile(strFile.c_str(), &pRaw, &iWidth, &iHeight, &iChannels) != 0 ||
          iChannels != 3) {
        std::printf("png_settings: %s: not an 8-bit RGB PNG\n", strFile.c_str());
        return 1;
      }
      PixelPtr pPixels(pRaw);
      std::vector<unsigned char> encoded;
      Encode(pPixels.get(), iWidth, iHeight, {-1, -1, -1, "default", "default"}, &encoded);
      std::FILE* pFile = std::fopen(strFile.c_str(), "wb");
      if (!pFile || std::fwrite(encoded.data(), 1, encoded.size(), pFile) != encoded.size() ||
          std::fclose(pFile) != 0) {
        std::printf("png_settings: cannot write %s\n", strFile.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (files.empty()) {
    std::printf("usage: png_settings [--repeat R] texture.png...\n");
    return 2;
  }
  std::vector<Setting> settings = {{-1, -1, -1, "default", "default"}};
  const struct {
    int iStrategy;
    const char* strName;
  } kStrategies[] = {{Z_DEFAULT_STRATEGY, "default"},
                     {Z_FILTERED, "filtered"},
                     {Z_HUFFMAN_ONLY, "huffman"},
                     {Z_RLE, "rle"}};
  const struct {
    int iFilters;
    const char* strName;
  } kFilters[] = {{PNG_FILTER_NONE, "none"}, {PNG_FILTER_SUB, "sub"},     {PNG_FILTER_UP, "up"},
                  {PNG_FILTER_AVG, "avg"},   {PNG_FILTER_PAETH, "paeth"}, {PNG_ALL_FILTERS, "all"}};
  // With --isal, libpng's default stands as the yardstick of size only.
  for (int iLevel : {1, 2, 3, 4, 6, 9}) {
    if (bIsal) break;
    for (const auto& strategy : kStrategies) {
      // Huffman-only ignores the level; one row of it is enough.
      if (strategy.iStrategy == Z_HUFFMAN_ONLY && iLevel != 1) continue;
      for (const auto& filter : kFilters) {
        settings.push_back(
            {iLevel, strategy.iStrategy, filter.iFilters, strategy.strName, filter.strName});
      }
    }
  }
  for (const std::string& strFile : files) {
    unsigned char* pRaw = nullptr;
    int iWidth = 0, iHeight = 0, iChannels = 0;
    if (ReadPngFile(strFile.c_str(), &pRaw, &iWidth, &iHeight, &iChannels) != 0 || iChannels != 3) {
      std::printf("png_settings: %s: not an 8-bit RGB PNG\n", strFile.c_str());
      return 1;
    }
    PixelPtr pPixels(pRaw);
    const std::size_t nBytes = static_cast<std::size_t>(iWidth) * iHeight * 3;
    std::printf("%s: %d x %d, median of %d encodings\n", strFile.c_str(), iWidth, iHeight, iRepeat);
    std::printf("%-6s %-9s %-8s %9s %11s %8s\n", "level", "strategy", "filters", "ms", "bytes",
                "size");
    double dDefaultBytes = 0;
    std::vector<unsigned char> encoded;
    for (const Setting& setting : settings) {
      std::vector<double> times;
      for (int r = 0; r < iRepeat; ++r) {
        const double dStart = Seconds();
        Encode(pPixels.get(), iWidth, iHeight, setting, &encoded);
        times.push_back(Seconds() - dStart);
      }
      std::sort(times.begin(), times.end());
      // The pixels must come back as they went in.
      std::FILE* pFile = std::fopen(strCheck.c_str(), "wb");
      std::fwrite(encoded.data(), 1, encoded.size(), pFile);
      std::fclose(pFile);
      unsigned char* pBack = nullptr;
      int iBackWidth = 0, iBackHeight = 0, iBackChannels = 0;
      if (ReadPngFile(strCheck.c_str(), &pBack, &iBackWidth, &iBackHeight, &iBackChannels) != 0 ||
          std::memcmp(pBack, pPixels.get(), nBytes) != 0) {
        std::printf("png_settings: the pixels changed\n");
        return 1;
      }
      std::free(pBack);
      if (setting.iLevel < 0) dDefaultBytes = static_cast<double>(encoded.size());
      char strLevel[8];
      std::snprintf(strLevel, sizeof strLevel, "%d", setting.iLevel);
      std::printf("%-6s %-9s %-8s %9.1f %11zu %7.1f%%\n", setting.iLevel < 0 ? "default" : strLevel,
                  setting.strStrategy, setting.strFilters, 1e3 * times[times.size() / 2],
                  encoded.size(), 100.0 * static_cast<double>(encoded.size()) / dDefaultBytes);
    }
    if (bIsal && StudyIsal(pPixels.get(), iWidth, iHeight, iRepeat, dDefaultBytes) != 0) return 1;
    // WritePngFile itself: libpng framing the chunks, ISA-L deflating the average-filtered rows.
    std::vector<double> times;
    for (int r = 0; r < iRepeat; ++r) {
      const double dStart = Seconds();
      if (WritePngFile(strWritten.c_str(), pPixels.get(), iWidth, iHeight) != 0) {
        std::printf("png_settings: cannot write %s\n", strWritten.c_str());
        return 1;
      }
      times.push_back(Seconds() - dStart);
    }
    std::sort(times.begin(), times.end());
    PngImageBlock back;
    int iBackWidth = 0, iBackHeight = 0, iBackChannels = 0;
    if (ReadPngFileIntoWith(PngReader::kLibpngOnly, strWritten.c_str(), &back, &iBackWidth,
                            &iBackHeight, &iBackChannels) != 0 ||
        std::memcmp(back.pData.get(), pPixels.get(), nBytes) != 0) {
      std::printf("png_settings: the pixels changed\n");
      return 1;
    }
    std::FILE* pWritten = std::fopen(strWritten.c_str(), "rb");
    std::fseek(pWritten, 0, SEEK_END);
    const long lWritten = std::ftell(pWritten);
    std::fclose(pWritten);
    std::printf("%-24s %9.1f %11ld %7.1f%%  (WritePngFile: ISA-L level 1, avg; with the file)\n",
                "ISA-L 1   avg", 1e3 * times[times.size() / 2], lWritten,
                100.0 * static_cast<double>(lWritten) / dDefaultBytes);
    std::remove(strWritten.c_str());
    std::remove(strCheck.c_str());
  }
  rmdir(strScratch);
  return 0;
}
