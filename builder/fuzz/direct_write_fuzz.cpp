// A whole buffer written beside its name by PartialFile::StartWritingAll, which hands it to the
// disk directly where it can and through the page cache where it cannot: the committed file is
// the buffer byte for byte either way, and an abandoned one leaves only the earlier file.
//
// Input: one settings byte (bits 0-1: where the direct write is refused, a DirectRefusal; bits
// 2-3: the buffer's offset from a page boundary, 0, 4, 512 or 2048 bytes; bit 4: abandon the
// file instead of committing it), then the length, two bytes little-endian times 32 plus a
// third byte mod 32, then the bytes that fill the buffer, repeated (zeros when there are none).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "atomic_file.h"
#include "fuzz_input.h"

namespace {

// A folder on a disk's file system, not in memory: the direct way is the one under test. Kept
// until the exit handler removes it, after every static object is gone.
const std::string& ScratchDir() {
  static const std::string* const pstrDir = [] {
    std::string* pstrNew = new std::string("/tmp/direct-write-fuzz-XXXXXX");
    FUZZ_CHECK(mkdtemp(&(*pstrNew)[0]) != nullptr);
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(ScratchDir(), error);
    });
    return pstrNew;
  }();
  return *pstrDir;
}

std::string ReadFile(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize) {
  if (nSize < 4) return 0;
  const DirectRefusal refusal = static_cast<DirectRefusal>(pbData[0] & 3);
  const std::size_t kOffsets[] = {0, 4, 512, 2048};
  const std::size_t nOffset = kOffsets[(pbData[0] >> 2) & 3];
  const bool bAbandon = (pbData[0] & 16) != 0;
  const std::size_t nBytes =
      (std::size_t{pbData[1]} | std::size_t{pbData[2]} << 8) * 32 + pbData[3] % 32;
  const std::uint8_t* pbFill = pbData + 4;
  const std::size_t nFill = nSize - 4;

  void* pBlock = nullptr;
  FUZZ_CHECK(posix_memalign(&pBlock, 4096, nOffset + nBytes + 1) == 0);
  unsigned char* pBuffer = static_cast<unsigned char*>(pBlock) + nOffset;
  for (std::size_t n = 0; n < nBytes; ++n) pBuffer[n] = nFill == 0 ? 0 : pbFill[n % nFill];

  const std::string strName = ScratchDir() + "/out.float";
  std::string strReason;
  FUZZ_CHECK(WriteFileAtomically(strName, "earlier", 7, &strReason) == 0);
  SetDirectRefusal(refusal);
  {
    PartialFile file;
    FUZZ_CHECK(file.Create(strName, &strReason) == 0);
    FUZZ_CHECK(file.StartWritingAll(pBuffer, nBytes, &strReason) == 0);
    if (refusal == DirectRefusal::kByAlignment || refusal == DirectRefusal::kAtOpen ||
        nBytes < 4096 || nOffset % 512 != 0) {
      FUZZ_CHECK(!file.WentDirect());
    }
    if (!bAbandon) FUZZ_CHECK(file.Commit(&strReason) == 0);
  }
  SetDirectRefusal(DirectRefusal::kNone);
  const std::string strWant =
      bAbandon ? std::string("earlier") : std::string(reinterpret_cast<char*>(pBuffer), nBytes);
  FUZZ_CHECK(ReadFile(strName) == strWant);
  std::size_t nEntries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir())) {
    FUZZ_CHECK(entry.path().filename() == "out.float");
    ++nEntries;
  }
  FUZZ_CHECK(nEntries == 1);
  std::free(pBlock);
  return 0;
}
