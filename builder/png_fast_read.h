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

// Reads the PNG whose signature was just read from pStream. On kDecoded the image is in
// *ppBlock: pSpare when its nSpare bytes hold the width * 3 * height bytes, else a new block
// from AllocateBlock for the caller to free; *pnBytes is the image's size. On kDeclined nothing
// is left allocated, pSpare's contents and the stream position are undefined, and the file is
// one for libpng to read (or to refuse with its own error).
FastPngResult FastReadPng(std::FILE* pStream, unsigned char* pSpare, std::size_t nSpare,
                          unsigned char** ppBlock, std::size_t* pnBytes, int* piWidth,
                          int* piHeight);

// True when libpng reads the whole PNG file in pbFile without an error or a warning. Defined
// beside the libpng reader.
bool LibpngAcceptsQuietly(const std::vector<unsigned char>& pbFile);

// The CRC-32 of PNG chunks (and of zlib's crc32), continued from uCrc: 0 to start.
std::uint32_t PngCrc32(std::uint32_t uCrc, const unsigned char* pbData, std::size_t nBytes);

// Undoes a row's filter (0 none, 1 sub, 2 up, 3 average, 4 Paeth) for 3 bytes per pixel:
// pbFiltered holds the row's nBytes after its filter byte, pbPrior the row above as unfiltered
// (nullptr for the first row, which filters against zeros). The rows must not overlap.
// Returns false for a filter type above 4.
bool UnfilterRgbRow(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                    unsigned char* pbOut, std::size_t nBytes);
