#include "png_io.h"

#include <isa-l/igzip_lib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "c_handles.h"
#include "png_fast_read.h"
#include "png_readers.h"

namespace {

// The libpng error texts this module raises.
constexpr char kPngOutOfMemory[] = "Zizova ZOZ: out of memory";
constexpr char kPngReadError[] = "Read Error";
constexpr char kPngWriteError[] = "Write Error";

// Module-level handles of the one image operation in progress. One per thread, so that
// threads may each read their own images.
thread_local png_structp pPng = nullptr;
thread_local png_infop pPngInfo = nullptr;
thread_local png_bytep* ppRowTable = nullptr;

// What a write compresses through: filtered rows, ISA-L's stream and its buffers, and the
// deflated bytes of one IDAT chunk. Made once per thread and kept, as everything a libpng call
// can jump past: fresh blocks for every image cost their page faults again on every pair.
struct EncodeBuffers {
  CArray<unsigned char> pbFiltered;
  std::size_t nFilteredBytes = 0;
  CArray<unsigned char> pbDeflated;
  CArray<unsigned char> pbLevel;
  CArray<isal_zstream> pZStream;
};
thread_local EncodeBuffers encodeBuffers;

// The read buffer of an image's stream. stdio's own is one 4 KiB block, which turns every 8 KiB
// IDAT chunk of a camera's file into a read call or two. 64 KiB takes eight such chunks a call
// and still stays in the cache the inflater reads from (256 KiB measured slower, 32 KiB the
// same). Made once per thread, as a fresh block per file would cost page faults on every file.
constexpr std::size_t kStreamBufferBytes = 64 * 1024;
thread_local CArray<char> pStreamBuffer;

// Gives pStream the big read buffer, before its first read; without memory it keeps stdio's.
void UseStreamBuffer(std::FILE* pStream) {
  if (!pStreamBuffer) pStreamBuffer = AllocateArray<char>(kStreamBufferBytes);
  if (pStreamBuffer) std::setvbuf(pStream, pStreamBuffer.get(), _IOFBF, kStreamBufferBytes);
}

thread_local char strLastError[256] = "";
// The file being read or written, for warnings; nullptr for a stream without a name.
thread_local const char* strCurrentFile = nullptr;
thread_local int iWarnings = 0;              // of the last operation
thread_local char strLastWarning[256] = "";  // and the text of its last warning
thread_local bool bQuiet = false;            // while libpng only judges a file for the fast reader
// Set once before any read, so shared by every thread.
const char* strWarningProgram = "Warpsmith";
// errno of a failed stream read or write, so the reason reaches the caller.
thread_local int iStreamErrno = 0;

// Warning lines kept while a thread reads for another to print. malloc'ed, as the warning
// callback runs inside libpng, where nothing may throw.
thread_local bool bKeepWarnings = false;
thread_local char* pcKept = nullptr;
thread_local std::size_t nKept = 0;
thread_local std::size_t nKeptCapacity = 0;

// One warning line, naming the file when there is one, as snprintf writes it into pc.
int FormatWarningLine(char* pc, std::size_t nSize, const char* strFile, const char* strMessage) {
  return strFile ? std::snprintf(pc, nSize, "%s: warning: %s: %s\n", strWarningProgram, strFile,
                                 strMessage)
                 : std::snprintf(pc, nSize, "%s: warning: %s\n", strWarningProgram, strMessage);
}

// Appends one line to the kept ones; a line that finds no memory is printed instead.
bool KeepWarningLine(const char* strFile, const char* strMessage) {
  const int iLength = FormatWarningLine(nullptr, 0, strFile, strMessage);
  if (iLength < 0) return false;
  const std::size_t nNeeded = nKept + static_cast<std::size_t>(iLength) + 1;
  if (nNeeded > nKeptCapacity) {
    const std::size_t nCapacity = std::max(nNeeded, 2 * nKeptCapacity);
    char* pcGrown = static_cast<char*>(std::realloc(pcKept, nCapacity));
    if (!pcGrown) return false;
    pcKept = pcGrown;
    nKeptCapacity = nCapacity;
  }
  FormatWarningLine(pcKept + nKept, nKeptCapacity - nKept, strFile, strMessage);
  nKept += static_cast<std::size_t>(iLength);
  return true;
}

void SetLastError(const char* strReason) {
  std::snprintf(strLastError, sizeof strLastError, "%s", strReason);
}

extern "C" {

static void PngReadFromStream(png_structp pPngRead, png_bytep pbData, png_size_t nLength) {
  std::FILE* pStream = static_cast<std::FILE*>(png_get_io_ptr(pPngRead));
  if (std::fread(pbData, 1, nLength, pStream) != nLength) {
    if (std::ferror(pStream)) iStreamErrno = errno;
    png_error(pPngRead, kPngReadError);
  }
}

static void PngWriteToStream(png_structp pPngWrite, png_bytep pbData, png_size_t nLength) {
  std::FILE* pStream = static_cast<std::FILE*>(png_get_io_ptr(pPngWrite));
  if (std::fwrite(pbData, 1, nLength, pStream) != nLength) {
    iStreamErrno = errno;
    png_error(pPngWrite, kPngWriteError);
  }
}

static void PngFlushStream(png_structp pPngWrite) {
  std::FILE* pStream = static_cast<std::FILE*>(png_get_io_ptr(pPngWrite));
  if (pStream) std::fflush(pStream);  // a failed flush shows again at fclose
}

// libpng must not return from an error: keep the message and go back to the recovery point.
static void PngRaiseError(png_structp pPngAny, png_const_charp strMessage) {
  if (iStreamErrno != 0) {
    std::snprintf(strLastError, sizeof strLastError, "%s: %s", strMessage,
                  std::strerror(iStreamErrno));
  } else {
    SetLastError(strMessage);
  }
  png_longjmp(pPngAny, 1);
}

// A warning does not stop the image, but the user hears of it: one line naming the file.
static void PngReportWarning(png_structp, png_const_charp strMessage) {
  ++iWarnings;
  std::snprintf(strLastWarning, sizeof strLastWarning, "%s", strMessage);
  if (bQuiet) return;
  if (bKeepWarnings && KeepWarningLine(strCurrentFile, strMessage)) return;
  // The progress lines so far go out first, so a log of both streams keeps their order.
  std::fflush(stdout);
  if (strCurrentFile) {
    std::fprintf(stderr, "%s: warning: %s: %s\n", strWarningProgram, strCurrentFile, strMessage);
  } else {
    std::fprintf(stderr, "%s: warning: %s\n", strWarningProgram, strMessage);
  }
}

}  // extern "C"

// Resets the module-level handles on every way out of a read.
struct ReadCallCleanup {
  ReadCallCleanup() {
    iStreamErrno = 0;
    iWarnings = 0;
    strLastWarning[0] = '\0';
  }
  ~ReadCallCleanup() {
    std::free(ppRowTable);
    ppRowTable = nullptr;
    if (pPng) png_destroy_read_struct(&pPng, pPngInfo ? &pPngInfo : nullptr, nullptr);
    pPng = nullptr;
    pPngInfo = nullptr;
  }
};

struct WriteCallCleanup {
  WriteCallCleanup() {
    iStreamErrno = 0;
    iWarnings = 0;
    strLastWarning[0] = '\0';
  }
  ~WriteCallCleanup() {
    if (pPng) png_destroy_write_struct(&pPng, pPngInfo ? &pPngInfo : nullptr);
    pPng = nullptr;
    pPngInfo = nullptr;
  }
};

// Every libpng call of a read that can fail, and nothing with a destructor: a libpng error
// comes back here through longjmp. The image goes into the nSpare bytes at pSpare when it fits,
// else into a new block; *ppBlock is set as soon as the block is known, so the caller can free
// a new one after a jump. *pnBytes is the image's size.
int DecodeWithRecovery(unsigned char* pSpare, std::size_t nSpare, unsigned char** ppBlock,
                       std::size_t* pnBytes, int* piWidth, int* piHeight, int* piChannels,
                       PngFileInfo* pInfo) {
  if (setjmp(png_jmpbuf(pPng))) return -1;
  png_read_info(pPng, pPngInfo);
  png_uint_32 uWidth = 0, uHeight = 0;
  int iBitDepth = 0, iColorType = 0;
  png_get_IHDR(pPng, pPngInfo, &uWidth, &uHeight, &iBitDepth, &iColorType, nullptr, nullptr,
               nullptr);
  *piWidth = static_cast<int>(uWidth);
  *piHeight = static_cast<int>(uHeight);
  if (pInfo) {
    pInfo->iBitDepth = iBitDepth;
    pInfo->iColorType = iColorType;
  }
  // libpng 1.6 deinterlaces in png_read_image only when asked; 1.2 did it unasked.
  png_set_interlace_handling(pPng);
  png_read_update_info(pPng, pPngInfo);
  const std::size_t nRowBytes = png_get_rowbytes(pPng, pPngInfo);
  *piChannels = png_get_channels(pPng, pPngInfo);

  *pnBytes = nRowBytes * uHeight;
  *ppBlock = *pnBytes <= nSpare ? pSpare : static_cast<unsigned char*>(AllocateBlock(*pnBytes));
  if (!*ppBlock) png_error(pPng, kPngOutOfMemory);
  ppRowTable = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * uHeight));
  if (!ppRowTable) png_error(pPng, kPngOutOfMemory);
  for (png_uint_32 r = 0; r < uHeight; ++r) ppRowTable[r] = *ppBlock + r * nRowBytes;
  png_read_image(pPng, ppRowTable);
  png_read_end(pPng, nullptr);
  return 0;
}

// The header chunks only, as DecodeWithRecovery begins.
int HeaderWithRecovery(PngHeader* pHeader) {
  if (setjmp(png_jmpbuf(pPng))) return -1;
  png_read_info(pPng, pPngInfo);
  png_uint_32 uWidth = 0, uHeight = 0;
  int iBitDepth = 0, iColorType = 0, iInterlace = 0;
  png_get_IHDR(pPng, pPngInfo, &uWidth, &uHeight, &iBitDepth, &iColorType, &iInterlace, nullptr,
               nullptr);
  pHeader->iWidth = static_cast<int>(uWidth);
  pHeader->iHeight = static_cast<int>(uHeight);
  pHeader->iBitDepth = iBitDepth;
  pHeader->iColorType = iColorType;
  pHeader->bInterlaced = iInterlace != PNG_INTERLACE_NONE;
  return 0;
}

// Rows are filtered and deflated about this many bytes at a time; each IDAT chunk holds up to
// kIdatBytes.
constexpr std::size_t kFilteredBytes = std::size_t{1} << 16;
constexpr std::size_t kIdatBytes = std::size_t{1} << 18;

// The average filter: each byte less the mean of the one to its left and the one above.
// The first pixel has nothing to its left; the first row (pbPrior nullptr) nothing above.
void FilterAverage(const unsigned char* pbRow, const unsigned char* pbPrior, std::size_t nBytes,
                   unsigned char* pbOut) {
  pbOut[0] = 3;
  ++pbOut;
  if (!pbPrior) {
    for (std::size_t n = 0; n < 3; ++n) pbOut[n] = pbRow[n];
    for (std::size_t n = 3; n < nBytes; ++n) {
      pbOut[n] = static_cast<unsigned char>(pbRow[n] - (pbRow[n - 3] >> 1));
    }
    return;
  }
  for (std::size_t n = 0; n < 3; ++n) {
    pbOut[n] = static_cast<unsigned char>(pbRow[n] - (pbPrior[n] >> 1));
  }
  for (std::size_t n = 3; n < nBytes; ++n) {
    pbOut[n] = static_cast<unsigned char>(pbRow[n] - ((pbRow[n - 3] + pbPrior[n]) >> 1));
  }
}

// libpng writes the file (signature, IHDR, every chunk's framing and CRC, through our stream
// callbacks); the image data is deflated by ISA-L. Chosen by measurement on rendered textures
// (bench/README.md): the average filter on every row and ISA-L's fastest level encode a
// 1024 x 1024 texture in about a third of the time zlib's fastest settings take, in files within
// 15 % of the size libpng's defaults give.
int EncodeWithRecovery(std::FILE* pStream, const unsigned char* pPixels, int iWidth, int iHeight) {
  if (setjmp(png_jmpbuf(pPng))) return -1;
  png_set_write_fn(pPng, pStream, PngWriteToStream, PngFlushStream);
  png_set_IHDR(pPng, pPngInfo, static_cast<png_uint_32>(iWidth), static_cast<png_uint_32>(iHeight),
               8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(pPng, pPngInfo);

  const std::size_t nRowBytes = static_cast<std::size_t>(iWidth) * 3;
  const std::size_t nRowsPerPiece =
      kFilteredBytes / (nRowBytes + 1) > 0 ? kFilteredBytes / (nRowBytes + 1) : 1;
  EncodeBuffers& b = encodeBuffers;
  const std::size_t nFilteredBytes = nRowsPerPiece * (nRowBytes + 1);
  if (b.nFilteredBytes < nFilteredBytes) {
    b.pbFiltered.reset();
    b.nFilteredBytes = 0;
    b.pbFiltered = AllocateArray<unsigned char>(nFilteredBytes);
    if (b.pbFiltered) b.nFilteredBytes = nFilteredBytes;
  }
  if (!b.pbDeflated) b.pbDeflated = AllocateArray<unsigned char>(kIdatBytes);
  if (!b.pbLevel) b.pbLevel = AllocateArray<unsigned char>(ISAL_DEF_LVL1_DEFAULT);
  if (!b.pZStream) b.pZStream = AllocateArray<isal_zstream>(1);
  if (!b.pbFiltered || !b.pbDeflated || !b.pbLevel || !b.pZStream) {
    png_error(pPng, kPngOutOfMemory);
  }
  // What the encoder reads starts cleared: the stream, its level buffer, and the filtered rows
  // (the last piece fills only part of them). So a file's bytes follow from its pixels alone,
  // never from what an earlier image of the process left in the reused memory.
  std::memset(b.pbFiltered.get(), 0, nFilteredBytes);
  std::memset(b.pbLevel.get(), 0, ISAL_DEF_LVL1_DEFAULT);
  isal_zstream* pZ = b.pZStream.get();
  std::memset(pZ, 0, sizeof *pZ);
  isal_deflate_init(pZ);
  pZ->level = 1;
  pZ->level_buf = b.pbLevel.get();
  pZ->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  pZ->gzip_flag = IGZIP_ZLIB;
  pZ->next_out = b.pbDeflated.get();
  pZ->avail_out = kIdatBytes;
  const png_byte pbIdat[5] = "IDAT";
  const std::size_t nHeight = static_cast<std::size_t>(iHeight);
  for (std::size_t r = 0; r < nHeight; r += nRowsPerPiece) {
    const std::size_t nRows = nHeight - r < nRowsPerPiece ? nHeight - r : nRowsPerPiece;
    for (std::size_t i = 0; i < nRows; ++i) {
      const unsigned char* pbRow = pPixels + (r + i) * nRowBytes;
      FilterAverage(pbRow, r + i == 0 ? nullptr : pbRow - nRowBytes, nRowBytes,
                    b.pbFiltered.get() + i * (nRowBytes + 1));
    }
    pZ->next_in = b.pbFiltered.get();
    pZ->avail_in = static_cast<std::uint32_t>(nRows * (nRowBytes + 1));
    pZ->end_of_stream = r + nRows == nHeight ? 1 : 0;
    do {
      if (isal_deflate(pZ) != COMP_OK) png_error(pPng, "deflate failed");
      if (pZ->avail_out == 0) {
        png_write_chunk(pPng, pbIdat, b.pbDeflated.get(), kIdatBytes);
        pZ->next_out = b.pbDeflated.get();
        pZ->avail_out = kIdatBytes;
      }
    } while (pZ->avail_in > 0 || (pZ->end_of_stream && pZ->internal_state.state != ZSTATE_END));
  }
  png_write_chunk(pPng, pbIdat, b.pbDeflated.get(), kIdatBytes - pZ->avail_out);
  const png_byte pbIend[5] = "IEND";
  png_write_chunk(pPng, pbIend, nullptr, 0);
  return 0;
}

}  // namespace

const char* PngLastError() { return strLastError; }

namespace {

// The signature at pStream's position; else -1 with the reason set.
int CheckSignature(std::FILE* pStream) {
  png_byte pbSig[8];
  if (std::fread(pbSig, 1, sizeof pbSig, pStream) != sizeof pbSig) {
    // A folder opens like a file and fails at the first read.
    SetLastError(std::ferror(pStream) ? std::strerror(errno) : "not a PNG file");
    return -1;
  }
  if (png_sig_cmp(pbSig, 0, sizeof pbSig) != 0) {
    SetLastError("not a PNG file");
    return -1;
  }
  return 0;
}

// The read handles for pStream, whose signature was read; a ReadCallCleanup of the caller's
// releases them. 0, or -1 with the reason set.
int CreateReadHandles(std::FILE* pStream) {
  pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngRaiseError, PngReportWarning);
  if (!pPng) {
    SetLastError("libpng read structure cannot be created");
    return -1;
  }
  pPngInfo = png_create_info_struct(pPng);
  if (!pPngInfo) {
    SetLastError("libpng info structure cannot be created");
    return -1;
  }
  png_set_read_fn(pPng, pStream, PngReadFromStream);
  png_set_sig_bytes(pPng, 8);
  return 0;
}

// Everything after the signature through libpng, into pSpare's nSpare bytes when the image
// fits; *pnBytes is its size.
int ReadWithLibpng(std::FILE* pStream, unsigned char* pSpare, std::size_t nSpare,
                   unsigned char** ppImgData, std::size_t* pnBytes, int* piWidth, int* piHeight,
                   int* piChannels, PngFileInfo* pInfo) {
  ReadCallCleanup cleanup;  // before the first handle exists
  if (CreateReadHandles(pStream) != 0) return -1;
  unsigned char* pBlock = nullptr;
  if (DecodeWithRecovery(pSpare, nSpare, &pBlock, pnBytes, piWidth, piHeight, piChannels, pInfo) !=
      0) {
    if (pBlock != pSpare) std::free(pBlock);
    return -1;
  }
  *ppImgData = pBlock;
  return 0;
}

// ReadPngStream into pSpare's nSpare bytes when the image fits; *pnBytes is its size. The fast
// reader goes first; what it declines is read again from the start by libpng, so every error a
// user sees is libpng's.
int ReadStreamInto(std::FILE* pStream, PngReader reader, unsigned char* pSpare, std::size_t nSpare,
                   unsigned char** ppImgData, std::size_t* pnBytes, int* piWidth, int* piHeight,
                   int* piChannels, PngFileInfo* pInfo) {
  *ppImgData = nullptr;
  iWarnings = 0;
  strLastWarning[0] = '\0';
  // The fast reader reads a regular file through its descriptor; the signature is read so too
  // and the stream only moved past it, so stdio's buffer is never filled and the image data
  // comes from the kernel only once. A signature that does not come whole that way is left to
  // the stream, which reports it as before.
  const int iFd = reader == PngReader::kFastFirst ? RegularFileDescriptor(pStream) : -1;
  const off_t nStart = iFd >= 0 ? ftello(pStream) : -1;
  png_byte pbSig[8];
  const bool bFile = nStart >= 0 && pread(iFd, pbSig, sizeof pbSig, nStart) == sizeof pbSig &&
                     png_sig_cmp(pbSig, 0, sizeof pbSig) == 0 &&
                     fseeko(pStream, nStart + 8, SEEK_SET) == 0;
  if (!bFile && CheckSignature(pStream) != 0) return -1;
  const off_t nAfterSignature = reader == PngReader::kFastFirst ? ftello(pStream) : -1;
  if (nAfterSignature >= 0) {
    if (FastReadPng(pStream, LibpngAcceptsQuietly, pSpare, nSpare, ppImgData, pnBytes, piWidth,
                    piHeight) == FastPngResult::kDecoded) {
      *piChannels = 3;
      if (pInfo) {
        pInfo->iBitDepth = 8;
        pInfo->iColorType = PNG_COLOR_TYPE_RGB;
      }
      return 0;
    }
    if (fseeko(pStream, nAfterSignature, SEEK_SET) != 0) {
      SetLastError(std::strerror(errno));
      return -1;
    }
    std::clearerr(pStream);
  }
  return ReadWithLibpng(pStream, pSpare, nSpare, ppImgData, pnBytes, piWidth, piHeight, piChannels,
                        pInfo);
}

}  // namespace

int ReadPngStreamWith(PngReader reader, std::FILE* pStream, unsigned char** ppImgData, int* piWidth,
                      int* piHeight, int* piChannels, PngFileInfo* pInfo) {
  strCurrentFile = nullptr;
  std::size_t nBytes = 0;
  return ReadStreamInto(pStream, reader, nullptr, 0, ppImgData, &nBytes, piWidth, piHeight,
                        piChannels, pInfo);
}

int PngLastWarningCount() { return iWarnings; }

const char* PngLastWarning() { return strLastWarning; }

void SetPngWarningProgram(const char* strProgram) { strWarningProgram = strProgram; }

void KeepPngWarnings(bool bKeep) { bKeepWarnings = bKeep; }

std::string TakeKeptPngWarnings() {
  std::string strLines(pcKept ? pcKept : "", nKept);
  std::free(pcKept);
  pcKept = nullptr;
  nKept = nKeptCapacity = 0;
  return strLines;
}

void PrintPngWarnings(const std::string& strLines) {
  if (strLines.empty()) return;
  std::fflush(stdout);
  std::fputs(strLines.c_str(), stderr);
}

bool LibpngAcceptsQuietly(const std::vector<unsigned char>& pbFile) {
  FilePtr pStream(fmemopen(const_cast<unsigned char*>(pbFile.data()), pbFile.size(), "rb"));
  if (!pStream || CheckSignature(pStream.get()) != 0) return false;
  bQuiet = true;
  unsigned char* pImgData = nullptr;
  std::size_t nBytes = 0;
  int iWidth = 0, iHeight = 0, iChannels = 0;
  const int iResult = ReadWithLibpng(pStream.get(), nullptr, 0, &pImgData, &nBytes, &iWidth,
                                     &iHeight, &iChannels, nullptr);
  bQuiet = false;
  std::free(pImgData);
  return iResult == 0 && iWarnings == 0;
}

int ReadPngFileIntoWith(PngReader reader, const char* strFileName, PngImageBlock* pBlock,
                        int* piWidth, int* piHeight, int* piChannels, PngFileInfo* pInfo) {
  if (!strFileName) {
    SetLastError("no file name");
    return -1;
  }
  FilePtr pFile(std::fopen(strFileName, "rb"));
  if (!pFile) {
    SetLastError(std::strerror(errno));
    return -1;
  }
  UseStreamBuffer(pFile.get());
  unsigned char* pImgData = nullptr;
  std::size_t nBytes = 0;
  strCurrentFile = strFileName;
  const int iResult = ReadStreamInto(pFile.get(), reader, pBlock->pData.get(), pBlock->nCapacity,
                                     &pImgData, &nBytes, piWidth, piHeight, piChannels, pInfo);
  strCurrentFile = nullptr;
  if (iResult != 0) return -1;
  if (pImgData != pBlock->pData.get()) {
    pBlock->pData.reset(pImgData);
    pBlock->nCapacity = nBytes;
  }
  return 0;
}

int ReadPngFileInto(const char* strFileName, PngImageBlock* pBlock, int* piWidth, int* piHeight,
                    int* piChannels, PngFileInfo* pInfo) {
  return ReadPngFileIntoWith(PngReader::kFastFirst, strFileName, pBlock, piWidth, piHeight,
                             piChannels, pInfo);
}

int ReadPngFile(const char* strFileName, unsigned char** ppImgData, int* piWidth, int* piHeight,
                int* piChannels, PngFileInfo* pInfo) {
  PngImageBlock block;  // empty: the image gets a block of its own
  const int iResult = ReadPngFileInto(strFileName, &block, piWidth, piHeight, piChannels, pInfo);
  *ppImgData = block.pData.release();
  return iResult;
}

int ReadPngHeader(const char* strFileName, PngHeader* pHeader) {
  FilePtr pFile(std::fopen(strFileName, "rb"));
  if (!pFile) {
    SetLastError(std::strerror(errno));
    return -1;
  }
  if (CheckSignature(pFile.get()) != 0) return -1;
  ReadCallCleanup cleanup;  // before the first handle exists
  if (CreateReadHandles(pFile.get()) != 0) return -1;
  bQuiet = true;
  const int iResult = HeaderWithRecovery(pHeader);
  bQuiet = false;
  return iResult;
}

int WritePngStream(std::FILE* pFile, const char* strFileName, const unsigned char* pPixels,
                   int iWidth, int iHeight) {
  int iResult = -1;
  strCurrentFile = strFileName;
  {
    WriteCallCleanup cleanup;
    pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngRaiseError, PngReportWarning);
    if (!pPng) {
      SetLastError("libpng write structure cannot be created");
    } else if (!(pPngInfo = png_create_info_struct(pPng))) {
      SetLastError("libpng info structure cannot be created");
    } else {
      iResult = EncodeWithRecovery(pFile, pPixels, iWidth, iHeight);
    }
  }
  strCurrentFile = nullptr;
  return iResult;
}

int WritePngFile(const char* strFileName, const unsigned char* pPixels, int iWidth, int iHeight) {
  if (!strFileName) {
    SetLastError("no file name");
    return -1;
  }
  // Beside its name and renamed when complete, as every output: a name planted in a shared
  // folder cannot redirect the write, and the name never holds half a PNG.
  std::string strReason;
  const int iResult = WriteStreamAtomically(
      strFileName,
      [&](std::FILE* pFile, std::string* pstrWhy) {
        if (WritePngStream(pFile, strFileName, pPixels, iWidth, iHeight) == 0) return 0;
        *pstrWhy = PngLastError();
        return -1;
      },
      &strReason);
  if (iResult != 0) SetLastError(strReason.c_str());
  return iResult;
}
