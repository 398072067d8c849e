// A second reader for the one kind of PNG that photographs come as: 8-bit RGB, not interlaced.
// It inflates with ISA-L and unfilters each row into the caller's block while the row is still
// in the cache, about three times faster than libpng. libpng stays the definition: this reader
// takes only files it reads exactly as libpng would, with no warning, and declines the rest
// for libpng to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

enum class FastPngResult { kDecoded, kDeclined };

// Whether libpng reads the whole PNG file in pbFile without an error or a warning. The fast
// reader asks it of a file made of the chunks it only carries (a palette, ancillary chunks), so
// that libpng alone decides what those are worth.
using PngChunkJudge = bool (*)(const std::vector<unsigned char>& pbFile);

// Reads the PNG whose signature was just read from pStream; AcceptsChunks judges the chunks
// other than the image's, when there are any. On kDecoded the image is in
// *ppBlock: pSpare when its nSpare bytes hold the width * 3 * height bytes, else a new block
// from AllocateBlock for the caller to free; *pnBytes is the image's size. On kDeclined nothing
// is left allocated, pSpare's contents and the stream position are undefined, and the file is
// one for libpng to read (or to refuse with its own error). A regular file is read through its
// descriptor, at offsets of the reader's own, and its stream left after the image.
FastPngResult FastReadPng(std::FILE* pStream, PngChunkJudge AcceptsChunks, unsigned char* pSpare,
                          std::size_t nSpare, unsigned char** ppBlock, std::size_t* pnBytes,
                          int* piWidth, int* piHeight);

// The descriptor of pStream when it reads a regular file, else -1 (a pipe, a memory stream).
int RegularFileDescriptor(std::FILE* pStream);

// The CRC-32 of PNG chunks (and of zlib's crc32), continued from uCrc: 0 to start.
std::uint32_t PngCrc32(std::uint32_t uCrc, const unsigned char* pbData, std::size_t nBytes);
