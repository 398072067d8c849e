// Both PNG readers on the same bytes: the fast reader of 8-bit RGB photographs and libpng, the
// reference. Used by the differential fuzz target and the reader's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ReaderComparison {
  bool bFastDecoded = false;  // the fast reader took the file rather than declining it
  bool bAgree = true;         // false: strWhy says where the readers part
  // ISA-L decodes a stream whose Huffman code leaves codewords unassigned (an incomplete code
  // set) as long as the data never uses one; zlib refuses the code set outright. No encoder
  // writes such a stream, and a damaged one fails its Adler-32 check, so only a stream made to
  // be one is read by the fast reader where libpng refuses it, or, when the block comes after
  // the last row, where libpng keeps the same pixels with zlib's reason as its one warning.
  // Those cases, and no other, agree with this flag set and libpng's reason in strWhy.
  bool bIncompleteCodeRead = false;
  std::string strWhy;
};

// Reads pbData three ways: the fast reader alone, libpng alone and ReadPngStreamWith(kFastFirst)
// (the fast reader, falling back to libpng), each from a memory stream and from a regular file
// (which the fast reader reads through its descriptor). They agree when
// - a file the fast reader decodes is one libpng reads without a warning, to the same size
//   and pixels, or refuses or warns of an incomplete Huffman code set (bIncompleteCodeRead);
// - ReadPngStreamWith(kFastFirst) gives what libpng alone gives: the same result, size, layout and
//   pixels, or the same reason;
// - each reader gives the same from the file as from the memory stream, and leaves the file's
//   stream where libpng leaves it.
ReaderComparison CompareReaders(const std::uint8_t* pbData, std::size_t nSize);
