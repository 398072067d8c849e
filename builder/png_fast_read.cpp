#include "png_fast_read.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "c_handles.h"
#include "png_unfilter.h"

std::uint32_t PngCrc32(std::uint32_t uCrc, const unsigned char* pbData, std::size_t nBytes) {
  return crc32_gzip_refl(uCrc, pbData, nBytes);
}

namespace {

// libpng's default limits: a larger image, or an ancillary chunk over 8 000 000 bytes, makes it
// fail or warn, so such files are left to it.
constexpr std::uint32_t kMaxEdge = 1000000;
constexpr std::uint32_t kMaxChunkBytes = 8000000;
constexpr std::uint32_t kMaxLength = 0x7fffffffu;  // a chunk length over 2^31 - 1 is an error
// Chunks other than the image's are kept for libpng to judge, up to this many bytes in all.
constexpr std::size_t kMaxKept = std::size_t{4} << 20;

// Compressed bytes are read in pieces of this size; the rows are inflated into a buffer of
// about kStagingBytes, in the cache, and unfiltered from there into the image.
constexpr std::size_t kInputBytes = std::size_t{1} << 18;
constexpr std::size_t kStagingBytes = std::size_t{1} << 18;

std::uint32_t BigEndian32(const unsigned char* pb) {
  return (std::uint32_t{pb[0]} << 24) | (std::uint32_t{pb[1]} << 16) | (std::uint32_t{pb[2]} << 8) |
         std::uint32_t{pb[3]};
}

constexpr std::uint32_t ChunkType(const char (&strType)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(strType[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(strType[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(strType[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(strType[3])};
}

constexpr std::uint32_t kIhdr = ChunkType("IHDR");
constexpr std::uint32_t kPlte = ChunkType("PLTE");
constexpr std::uint32_t kIdat = ChunkType("IDAT");
constexpr std::uint32_t kIend = ChunkType("IEND");

// libpng refuses a chunk type with anything but ASCII letters.
bool IsValidChunkType(const unsigned char* pbType) {
  for (int i = 0; i < 4; ++i) {
    const unsigned char b = pbType[i];
    if (!((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'))) return false;
  }
  return true;
}

// What one read keeps: the input and staging buffers and the inflater, made once per thread
// because a fresh 1 MiB per image would cost page faults on every file.
struct ReaderBuffers {
  CArray<unsigned char> pbInput;
  CArray<unsigned char> pbStaging;
  std::unique_ptr<inflate_state> pInflate;
};

ReaderBuffers* Buffers() {
  static thread_local ReaderBuffers buffers;
  if (!buffers.pInflate) {
    buffers.pbInput = AllocateArray<unsigned char>(kInputBytes);
    buffers.pbStaging = AllocateArray<unsigned char>(kStagingBytes);
    buffers.pInflate.reset(new (std::nothrow) inflate_state);
    if (!buffers.pbInput || !buffers.pbStaging || !buffers.pInflate) {
      buffers.pInflate.reset();
      return nullptr;
    }
  }
  return &buffers;
}

// The image data of one file: its zlib stream inflated into whole filtered rows in the staging
// buffer, each unfiltered into the image as soon as it is complete.
class RowInflater {
 public:
  RowInflater(ReaderBuffers* pBuffers, unsigned char* pbImage, std::size_t nRowBytes,
              std::uint32_t uHeight)
      : state_(*pBuffers->pInflate),
        pbStaging_(pBuffers->pbStaging.get()),
        pbImage_(pbImage),
        nRowBytes_(nRowBytes),
        nStride_(nRowBytes + 1),
        uHeight_(uHeight) {
    nStagingCap_ = kStagingBytes / nStride_ * nStride_;
    nLeft_ = nStride_ * uHeight;
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_ZLIB;  // header and Adler-32 checked by ISA-L
  }

  // Inflates the next nBytes of the stream. False when the stream is broken, ends early or
  // holds more than the image.
  bool Feed(unsigned char* pbData, std::size_t nBytes) {
    if (nBytes == 0) return true;
    if (bFinished_) return false;  // data after the stream's end
    if (nHeaderSeen_ < 2 && !CheckHeader(pbData, nBytes)) return false;
    state_.next_in = pbData;
    state_.avail_in = static_cast<std::uint32_t>(nBytes);
    while (state_.avail_in > 0) {
      const std::uint32_t uInBefore = state_.avail_in;
      const std::size_t nBefore = nLeft_;
      if (!FeedOnce()) return false;
      if (bFinished_) return true;
      if (state_.avail_in == uInBefore && nLeft_ == nBefore) return false;  // stuck
    }
    return true;
  }

  // At the end of the image data: whatever the inflater still holds goes out.
  bool Drain() {
    while (!bFinished_) {
      state_.next_in = pbOverflow_;
      state_.avail_in = 0;
      const std::size_t nBefore = nLeft_;
      if (!FeedOnce()) return false;
      if (!bFinished_ && nLeft_ == nBefore) return true;  // nothing more: Complete() says
    }
    return true;
  }

  // After the last chunk: the stream ended, with exactly the image's rows.
  bool Complete() const { return bFinished_ && nLeft_ == 0 && uRowsDone_ == uHeight_; }

 private:
  // zlib's own rules, which libpng relies on: deflate, a window of at most 32 KiB, no preset
  // dictionary. libpng inflates row by row, so zlib rejects a distance beyond a smaller window
  // according to where its calls fall; such a stream is read here only when the whole image
  // fits in its window, so that no distance can reach beyond it.
  bool CheckHeader(const unsigned char* pbData, std::size_t nBytes) {
    // The two header bytes may come in two chunks.
    for (std::size_t n = 0; n < nBytes && nHeaderSeen_ < 2; ++n)
      pbHeader_[nHeaderSeen_++] = pbData[n];
    if (nHeaderSeen_ < 2) return true;
    const unsigned uCmf = pbHeader_[0], uFlg = pbHeader_[1];
    const unsigned uWindowBits = (uCmf >> 4) + 8;
    if ((uCmf & 0x0f) != 8 || uWindowBits > 15 || (uFlg & 0x20) != 0 ||
        ((uCmf << 8) | uFlg) % 31 != 0) {
      return false;
    }
    return uWindowBits == 15 || nStride_ * uHeight_ <= (std::size_t{1} << uWindowBits);
  }

  // One call of the inflater into the staging buffer, or past the image's end into a small
  // buffer that must stay empty.
  bool FeedOnce() {
    unsigned char* pbOut = pbOverflow_;
    std::size_t nRoom = sizeof pbOverflow_;
    if (nLeft_ > 0) {
      pbOut = pbStaging_ + nStaged_;
      nRoom = nStagingCap_ - nStaged_;
      if (nRoom > nLeft_) nRoom = nLeft_;
    }
    state_.next_out = pbOut;
    state_.avail_out = static_cast<std::uint32_t>(nRoom);
    if (isal_inflate(&state_) != ISAL_DECOMP_OK) return false;
    const std::size_t nMade = static_cast<std::size_t>(state_.next_out - pbOut);
    if (state_.block_state == ISAL_BLOCK_FINISH) {
      bFinished_ = true;
      // Bytes after the stream stay in the inflater's bit buffer as well as in the input.
      if (state_.avail_in > 0 || state_.read_in_length >= 8) return false;
    }
    if (nMade == 0) return true;
    if (nLeft_ == 0) return false;  // the stream holds more than the image
    nStaged_ += nMade;
    nLeft_ -= nMade;
    return UnfilterStagedRows();
  }

  // Every whole row staged, at once: runs of rows unfilter faster together.
  bool UnfilterStagedRows() {
    const std::size_t nRows = (nStaged_ - nUnfiltered_) / nStride_;
    if (nRows > 0) {
      unsigned char* pbOut = pbImage_ + uRowsDone_ * nRowBytes_;
      const unsigned char* pbPrior = uRowsDone_ == 0 ? nullptr : pbOut - nRowBytes_;
      if (!UnfilterRgbRows(pbStaging_ + nUnfiltered_, nStride_, pbPrior, pbOut, nRowBytes_, nRows))
        return false;
      nUnfiltered_ += nRows * nStride_;
      uRowsDone_ += static_cast<std::uint32_t>(nRows);
    }
    if (nStaged_ == nStagingCap_) nStaged_ = nUnfiltered_ = 0;
    return true;
  }

  inflate_state& state_;
  unsigned char* pbStaging_;
  unsigned char* pbImage_;
  std::size_t nRowBytes_;
  std::size_t nStride_;
  std::uint32_t uHeight_;
  std::size_t nStagingCap_ = 0;
  std::size_t nStaged_ = 0;      // bytes inflated into the staging buffer
  std::size_t nUnfiltered_ = 0;  // of which whole rows already unfiltered
  std::size_t nLeft_ = 0;        // bytes of rows still to come
  std::uint32_t uRowsDone_ = 0;
  bool bFinished_ = false;
  std::size_t nHeaderSeen_ = 0;
  unsigned char pbHeader_[2] = {};
  unsigned char pbOverflow_[64] = {};
};

// Where the chunks come from, as two kinds of input with the same calls. Read gives the next
// nBytes of the file; ReadImageData the next nBytes of an IDAT chunk's data into the input
// buffer at pbTo, which has nRoom >= nBytes bytes free from there, where nNext is the length of
// the chunks expected after this one when the piece ends its chunk (0 when it does not).

// A stream (a pipe, a memory stream): stdio's reads.
class StreamInput {
 public:
  explicit StreamInput(std::FILE* pStream) : pStream_(pStream) {}

  bool Read(unsigned char* pbData, std::size_t nBytes) {
    return std::fread(pbData, 1, nBytes, pStream_) == nBytes;
  }

  bool ReadImageData(unsigned char* pbTo, std::size_t nBytes, std::size_t, std::uint32_t) {
    return Read(pbTo, nBytes);
  }

 private:
  std::FILE* pStream_;
};

// A regular file, read through its descriptor at the reader's own offset, so the stream's
// position and buffer stay as they were. Image data goes from the kernel straight into the
// input buffer: a chunk's data and, when chunks repeat their length as libpng's 8 KiB do, the
// data of the chunks after it, with each chunk's CRC and the next header scattered into a side
// buffer, all in one preadv. What was read ahead is taken only where it lies where it is asked
// for; anything else (a chunk of another length, the file's end) drops it and reads again.
// Chunks of less than kScatterBytes come from blocks of the file read whole and copied out,
// as stdio's reads would: a piece of a preadv costs the kernel about what copying that much
// costs, and chunks of a byte each would take a call a few dozen bytes.
class FileInput {
 public:
  FileInput(int iFd, std::uint64_t nOffset) : iFd_(iFd), nPos_(nOffset) {}

  // The offset after the last byte handed out.
  std::uint64_t Position() const { return nPos_; }

  bool Read(unsigned char* pbData, std::size_t nBytes) {
    while (nBytes > 0 && iPiece_ < nPieces_) {
      const iovec& piece = pieces_[iPiece_];
      const std::size_t nTake = std::min(nBytes, piece.iov_len - nInto_);
      std::memcpy(pbData, static_cast<const unsigned char*>(piece.iov_base) + nInto_, nTake);
      Advance(nTake);
      pbData += nTake;
      nBytes -= nTake;
    }
    while (nBytes > 0) {
      const ssize_t nGot = pread(iFd_, pbData, nBytes, static_cast<off_t>(nPos_));
      if (nGot < 0 && errno == EINTR) continue;
      if (nGot <= 0) return false;  // an error, or the file ends (or was cut) early
      nPos_ += static_cast<std::uint64_t>(nGot);
      pbData += nGot;
      nBytes -= static_cast<std::size_t>(nGot);
    }
    return true;
  }

  bool ReadImageData(unsigned char* pbTo, std::size_t nBytes, std::size_t nRoom,
                     std::uint32_t nNext) {
    while (nBytes > 0) {
      if (iPiece_ < nPieces_ &&
          static_cast<unsigned char*>(pieces_[iPiece_].iov_base) + nInto_ == pbTo) {
        const std::size_t nTake = std::min(nBytes, pieces_[iPiece_].iov_len - nInto_);
        Advance(nTake);
        pbTo += nTake;
        nBytes -= nTake;
        nRoom -= nTake;
      } else if (iPiece_ < nPieces_ && bBlock_) {
        const std::size_t nTake = std::min(nBytes, pieces_[iPiece_].iov_len - nInto_);
        if (!Read(pbTo, nTake)) return false;  // copied out of the block
        pbTo += nTake;
        nBytes -= nTake;
        nRoom -= nTake;
      } else if (!(nNext > 0 && nNext < kScatterBytes ? ReadBlock()
                                                      : ReadAhead(pbTo, nBytes, nRoom, nNext))) {
        return false;
      }
    }
    return true;
  }

 private:
  // A preadv's pieces: 64 chunks of 8 KiB, twice the input buffer.
  static constexpr std::size_t kMaxPieces = 128;
  static constexpr std::size_t kFramingBytes = 12;  // a CRC and the next chunk's header
  static constexpr std::size_t kScatterBytes = 1024;
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  void Advance(std::size_t nBytes) {
    nPos_ += nBytes;
    nInto_ += nBytes;
    if (nInto_ == pieces_[iPiece_].iov_len) {
      ++iPiece_;
      nInto_ = 0;
    }
  }

  // Drops what was read ahead and reads nBytes to pbTo, and after them the chunks of nNext
  // bytes that fit in nRoom, with their framing. False when not a byte came.
  bool ReadAhead(unsigned char* pbTo, std::size_t nBytes, std::size_t nRoom, std::uint32_t nNext) {
    nPieces_ = iPiece_ = nInto_ = 0;
    bBlock_ = false;
    pieces_[nPieces_++] = {pbTo, nBytes};
    std::size_t nUsed = nBytes;
    for (std::size_t f = 0; nNext > 0 && nPieces_ + 2 <= kMaxPieces; ++f) {
      pieces_[nPieces_++] = {pbFraming_ + f * kFramingBytes, kFramingBytes};
      if (nUsed == nRoom) break;
      const std::size_t nData = std::min<std::size_t>(nNext, nRoom - nUsed);
      pieces_[nPieces_++] = {pbTo + nUsed, nData};
      nUsed += nData;
      if (nData < nNext) break;
    }
    ssize_t nGot = 0;
    do {
      nGot = preadv(iFd_, pieces_, static_cast<int>(nPieces_), static_cast<off_t>(nPos_));
    } while (nGot < 0 && errno == EINTR);
    if (nGot <= 0) {
      nPieces_ = 0;
      return false;
    }
    // Only what came: the pieces end where the file did.
    std::size_t nLeft = static_cast<std::size_t>(nGot), i = 0;
    for (; i < nPieces_ && nLeft > 0; ++i) {
      if (pieces_[i].iov_len > nLeft) pieces_[i].iov_len = nLeft;
      nLeft -= pieces_[i].iov_len;
    }
    nPieces_ = i;
    return true;
  }

  // Drops what was read ahead and reads the next block of the file into pbBlock_. False when
  // not a byte came.
  bool ReadBlock() {
    nPieces_ = iPiece_ = nInto_ = 0;
    bBlock_ = true;
    if (!pbBlock_) pbBlock_.reset(new (std::nothrow) unsigned char[kBlockBytes]);
    if (!pbBlock_) return false;
    ssize_t nGot = 0;
    do {
      nGot = pread(iFd_, pbBlock_.get(), kBlockBytes, static_cast<off_t>(nPos_));
    } while (nGot < 0 && errno == EINTR);
    if (nGot <= 0) return false;
    pieces_[nPieces_++] = {pbBlock_.get(), static_cast<std::size_t>(nGot)};
    return true;
  }

  int iFd_;
  std::uint64_t nPos_;
  iovec pieces_[kMaxPieces] = {};
  std::size_t nPieces_ = 0;
  std::size_t iPiece_ = 0;  // the piece at nPos_, when below nPieces_
  std::size_t nInto_ = 0;   // and how far into it
  unsigned char pbFraming_[kMaxPieces / 2 * kFramingBytes] = {};
  bool bBlock_ = false;  // the pieces are a block of the file, to copy from
  std::unique_ptr<unsigned char[]> pbBlock_;
};

// The image data of consecutive IDAT chunks gathered into the input buffer and inflated only
// when it is full or the chunks end: each inflater call saves its window, so a file in chunks of
// a few KiB (libpng writes 8 KiB) or a few bytes costs as few calls as one in a single chunk.
class ImageDataReader {
 public:
  ImageDataReader(unsigned char* pbBuffer, RowInflater* pInflater)
      : pbBuffer_(pbBuffer), pInflater_(pInflater) {}

  // Reads an IDAT chunk's nLength data bytes into the buffer, adding them to *puCrc.
  template <class Input>
  bool ReadChunkData(Input* pInput, std::uint32_t nLength, std::uint32_t* puCrc) {
    const std::uint32_t nChunk = nLength;
    while (nLength > 0) {
      if (nFilled_ == kInputBytes && !Flush()) return false;
      const std::size_t nRoom = kInputBytes - nFilled_;
      const std::size_t nPiece = nLength < nRoom ? nLength : nRoom;
      unsigned char* pbPiece = pbBuffer_ + nFilled_;
      // The chunks after this one are expected to be as long, as an encoder's usually are.
      if (!pInput->ReadImageData(pbPiece, nPiece, nRoom, nPiece == nLength ? nChunk : 0)) {
        return false;
      }
      *puCrc = PngCrc32(*puCrc, pbPiece, nPiece);
      nFilled_ += nPiece;
      nLength -= static_cast<std::uint32_t>(nPiece);
    }
    return true;
  }

  // Inflates what the buffer holds.
  bool Flush() {
    const std::size_t nBytes = nFilled_;
    nFilled_ = 0;
    return pInflater_->Feed(pbBuffer_, nBytes);
  }

 private:
  unsigned char* pbBuffer_;
  RowInflater* pInflater_;
  std::size_t nFilled_ = 0;
};

void AppendBigEndian32(std::vector<unsigned char>* pbOut, std::uint32_t u) {
  const unsigned char pb[4] = {static_cast<unsigned char>(u >> 24),
                               static_cast<unsigned char>(u >> 16),
                               static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  pbOut->insert(pbOut->end(), pb, pb + 4);
}

void AppendChunk(std::vector<unsigned char>* pbOut, const char* strType,
                 const unsigned char* pbData, std::uint32_t nLength) {
  AppendBigEndian32(pbOut, nLength);
  const std::size_t nStart = pbOut->size();
  pbOut->insert(pbOut->end(), strType, strType + 4);
  pbOut->insert(pbOut->end(), pbData, pbData + nLength);
  AppendBigEndian32(pbOut, PngCrc32(0, pbOut->data() + nStart, 4 + nLength));
}

// The file's own chunks but for its image, for libpng to judge: IHDR for one pixel of the same
// kind, the chunks that came before the image data, one IDAT of that pixel, the chunks after it,
// IEND. libpng's checks of a palette and of ancillary chunks (values, duplicates, order, CRCs)
// do not depend on the image's size or contents, so it warns of or refuses this file exactly
// when it would the real one for those chunks.
std::vector<unsigned char> FileForTheChunks(const unsigned char* pbIhdr,
                                            const std::vector<unsigned char>& pbBefore,
                                            const std::vector<unsigned char>& pbAfter) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // zlib stream of the filter byte and three zero bytes, stored.
  static const unsigned char kOnePixel[] = {0x78, 0x01, 0x01, 0x04, 0x00, 0xfb, 0xff, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01};
  std::vector<unsigned char> pbFile(kSignature, kSignature + 8);
  unsigned char pbHeader[13];
  std::memcpy(pbHeader, pbIhdr + 8, sizeof pbHeader);
  const unsigned char kOne[8] = {0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(pbHeader, kOne, sizeof kOne);
  AppendChunk(&pbFile, "IHDR", pbHeader, sizeof pbHeader);
  pbFile.insert(pbFile.end(), pbBefore.begin(), pbBefore.end());
  AppendChunk(&pbFile, "IDAT", kOnePixel, sizeof kOnePixel);
  pbFile.insert(pbFile.end(), pbAfter.begin(), pbAfter.end());
  AppendChunk(&pbFile, "IEND", nullptr, 0);
  return pbFile;
}

template <class Input>
bool CrcMatches(Input* pInput, std::uint32_t uCrc) {
  unsigned char pbCrc[4];
  return pInput->Read(pbCrc, sizeof pbCrc) && BigEndian32(pbCrc) == uCrc;
}

// libpng warns of an IDAT chunk longer than the image could need even uncompressed.
std::uint64_t IdatLimit(std::uint32_t uWidth, std::uint32_t uHeight) {
  const std::uint64_t nRowFactor = std::uint64_t{uWidth} * 3 + 1;
  std::uint64_t nLimit = std::uint64_t{uHeight} * nRowFactor;
  const std::uint64_t nCapped = nRowFactor > 32566 ? 32566 : nRowFactor;
  nLimit += 6 + 5 * (nLimit / nCapped + 1);
  if (nLimit > kMaxLength) nLimit = kMaxLength;
  return nLimit < kMaxChunkBytes ? kMaxChunkBytes : nLimit;
}

// The chunks after IHDR, up to and with IEND, decoded into pbImage. False for anything libpng
// might read otherwise, warn about or refuse.
template <class Input>
bool ReadChunks(Input* pInput, PngChunkJudge AcceptsChunks, ReaderBuffers* pBuffers,
                const unsigned char* pbIhdr, unsigned char* pbImage, std::uint32_t uWidth,
                std::uint32_t uHeight) {
  RowInflater inflater(pBuffers, pbImage, std::size_t{uWidth} * 3, uHeight);
  ImageDataReader imageData(pBuffers->pbInput.get(), &inflater);
  const std::uint64_t nIdatLimit = IdatLimit(uWidth, uHeight);
  bool bInImageData = false, bAfterImageData = false;
  // Whole chunks other than IHDR, IDAT and IEND, as the file has them.
  std::vector<unsigned char> pbBefore, pbAfter;
  for (;;) {
    unsigned char pbHeader[8];
    if (!pInput->Read(pbHeader, sizeof pbHeader)) return false;
    const std::uint32_t nLength = BigEndian32(pbHeader);
    const std::uint32_t uType = BigEndian32(pbHeader + 4);
    if (nLength > kMaxLength || !IsValidChunkType(pbHeader + 4)) return false;
    std::uint32_t uCrc = PngCrc32(0, pbHeader + 4, 4);
    if (uType == kIdat) {
      // One run of IDAT chunks, none of them longer than libpng allows.
      if (bAfterImageData || nLength > nIdatLimit) return false;
      bInImageData = true;
      if (!imageData.ReadChunkData(pInput, nLength, &uCrc) || !CrcMatches(pInput, uCrc)) {
        return false;
      }
      continue;
    }
    if (bInImageData && !bAfterImageData) {
      bAfterImageData = true;
      if (!imageData.Flush() || !inflater.Drain()) return false;
    }
    if (uType == kIend) {
      if (nLength != 0 || !CrcMatches(pInput, uCrc) || !bAfterImageData || !inflater.Complete()) {
        return false;
      }
      return (pbBefore.empty() && pbAfter.empty()) ||
             AcceptsChunks(FileForTheChunks(pbIhdr, pbBefore, pbAfter));
    }
    // A second IHDR or an unknown critical chunk is libpng's to refuse; PLTE, a suggested
    // palette here, and ancillary chunks are kept for libpng to judge.
    const bool bCritical = (pbHeader[4] & 0x20) == 0;
    std::vector<unsigned char>& pbKept = bInImageData ? pbAfter : pbBefore;
    if ((bCritical && uType != kPlte) || pbBefore.size() + pbAfter.size() + nLength > kMaxKept) {
      return false;
    }
    const std::size_t nStart = pbKept.size();
    pbKept.resize(nStart + 12 + nLength);
    unsigned char* pbChunk = pbKept.data() + nStart;
    std::memcpy(pbChunk, pbHeader, sizeof pbHeader);
    if (!pInput->Read(pbChunk + 8, nLength + 4)) return false;
    if (PngCrc32(uCrc, pbChunk + 8, nLength) != BigEndian32(pbChunk + 8 + nLength)) return false;
  }
}

// FastReadPng from pInput.
template <class Input>
FastPngResult ReadPng(Input* pInput, PngChunkJudge AcceptsChunks, unsigned char* pSpare,
                      std::size_t nSpare, unsigned char** ppBlock, std::size_t* pnBytes,
                      int* piWidth, int* piHeight) {
  *ppBlock = nullptr;
  ReaderBuffers* pBuffers = Buffers();
  if (!pBuffers) return FastPngResult::kDeclined;
  // IHDR: length, type, 13 bytes, CRC.
  unsigned char pbIhdr[25];
  if (!pInput->Read(pbIhdr, sizeof pbIhdr) || BigEndian32(pbIhdr) != 13 ||
      BigEndian32(pbIhdr + 4) != kIhdr || PngCrc32(0, pbIhdr + 4, 17) != BigEndian32(pbIhdr + 21)) {
    return FastPngResult::kDeclined;
  }
  const std::uint32_t uWidth = BigEndian32(pbIhdr + 8), uHeight = BigEndian32(pbIhdr + 12);
  const bool bRgb8 = pbIhdr[16] == 8 && pbIhdr[17] == 2;
  const bool bPlain = pbIhdr[18] == 0 && pbIhdr[19] == 0 && pbIhdr[20] == 0;
  // A row must fit the staging buffer: images up to 87 381 pixels wide.
  if (uWidth == 0 || uHeight == 0 || uWidth > kMaxEdge || uHeight > kMaxEdge || !bRgb8 || !bPlain ||
      std::size_t{uWidth} * 3 + 1 > kStagingBytes) {
    return FastPngResult::kDeclined;
  }
  const std::size_t nBytes = std::size_t{uWidth} * 3 * uHeight;
  PixelPtr pNew;
  unsigned char* pbImage = pSpare;
  if (nBytes > nSpare) {
    pNew.reset(static_cast<unsigned char*>(AllocateBlock(nBytes)));
    if (!pNew) return FastPngResult::kDeclined;  // libpng then reports the shortage
    pbImage = pNew.get();
  }
  if (!ReadChunks(pInput, AcceptsChunks, pBuffers, pbIhdr, pbImage, uWidth, uHeight)) {
    return FastPngResult::kDeclined;
  }
  *ppBlock = pNew ? pNew.release() : pSpare;
  *pnBytes = nBytes;
  *piWidth = static_cast<int>(uWidth);
  *piHeight = static_cast<int>(uHeight);
  return FastPngResult::kDecoded;
}

}  // namespace

int RegularFileDescriptor(std::FILE* pStream) {
  const int iFd = fileno(pStream);  // -1 for a memory stream
  struct stat fileStat;
  if (iFd < 0 || fstat(iFd, &fileStat) != 0 || !S_ISREG(fileStat.st_mode)) return -1;
  return iFd;
}

FastPngResult FastReadPng(std::FILE* pStream, PngChunkJudge AcceptsChunks, unsigned char* pSpare,
                          std::size_t nSpare, unsigned char** ppBlock, std::size_t* pnBytes,
                          int* piWidth, int* piHeight) {
  const int iFd = RegularFileDescriptor(pStream);
  const off_t nStart = iFd >= 0 ? ftello(pStream) : -1;
  if (nStart < 0) {
    StreamInput input(pStream);
    return ReadPng(&input, AcceptsChunks, pSpare, nSpare, ppBlock, pnBytes, piWidth, piHeight);
  }
  FileInput input(iFd, static_cast<std::uint64_t>(nStart));
  const FastPngResult result =
      ReadPng(&input, AcceptsChunks, pSpare, nSpare, ppBlock, pnBytes, piWidth, piHeight);
  // The stream goes on after the image, as if it had been read through it.
  if (result == FastPngResult::kDecoded &&
      fseeko(pStream, static_cast<off_t>(input.Position()), SEEK_SET) != 0) {
    if (*ppBlock != pSpare) std::free(*ppBlock);
    *ppBlock = nullptr;
    return FastPngResult::kDeclined;
  }
  return result;
}
