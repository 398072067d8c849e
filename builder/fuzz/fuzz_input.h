// What the fuzz targets share: the guard against huge allocations and the check that aborts.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Inputs that only make libpng ask for a huge block are skipped: libFuzzer would report them as
// running out of memory, and the block is libpng's, not ours. Two kinds:
// - a header claiming more than kMaxPixels pixels: the reader mallocs the whole image at once;
// - a chunk other than IDAT longer than kMaxChunkBytes: libpng only warns that it is too large
//   and still allocates all of it (it reads no more than the file holds into it).
constexpr std::uint64_t kMaxPixels = 1u << 22;
constexpr std::uint64_t kMaxChunkBytes = 8000000;  // libpng's own limit for chunk data

inline std::uint64_t ReadBigEndian32(const std::uint8_t* pb) {
  return (std::uint64_t{pb[0]} << 24) | (std::uint64_t{pb[1]} << 16) | (std::uint64_t{pb[2]} << 8) |
         std::uint64_t{pb[3]};
}

// True when pbData, read as a PNG file, holds either kind of header.
inline bool ClaimsTooMuchMemory(const std::uint8_t* pbData, std::size_t nSize) {
  if (nSize >= 24 && ReadBigEndian32(pbData + 16) * ReadBigEndian32(pbData + 20) > kMaxPixels) {
    return true;
  }
  // Chunks follow the 8-byte signature: length, type, data, CRC.
  std::uint64_t nPos = 8;
  while (nPos + 8 <= nSize) {
    const std::uint64_t nLength = ReadBigEndian32(pbData + nPos);
    const bool bImageData = std::memcmp(pbData + nPos + 4, "IDAT", 4) == 0;
    if (!bImageData && nLength > kMaxChunkBytes) return true;
    nPos += 12 + nLength;
  }
  return false;
}

// A broken promise of the code under test: report it and abort, so libFuzzer keeps the input.
#define FUZZ_CHECK(bCondition)                                                            \
  do {                                                                                    \
    if (!(bCondition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #bCondition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// A new folder for a target's files, in memory where the machine offers it: writing to disk is
// slower than the whole run of an input.
inline std::string MakeScratchDir(const char* strStem) {
  const char* strBase = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string strTemplate = std::string(strBase) + "/" + strStem + "-XXXXXX";
  FUZZ_CHECK(mkdtemp(&strTemplate[0]) != nullptr);
  return strTemplate;
}
