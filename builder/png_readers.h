// The PNG module's two readers one at a time, for the tests, fuzz targets and benchmarks that
// prove the fast reader equal to libpng. The tools read through png_io.h, which chooses for them.
#pragma once

#include <cstdio>
#include <vector>

#include "png_io.h"

// Which decoder a read uses. Files of the photographs' kind go to the fast reader, which hands
// back everything else to libpng; kLibpngOnly is the reference the fast reader is proven equal
// to.
enum class PngReader { kFastFirst, kLibpngOnly };

// ReadPngFile's read from an open stream positioned at the signature; the stream stays open.
int ReadPngStreamWith(PngReader reader, std::FILE* pStream, unsigned char** ppImgData, int* piWidth,
                      int* piHeight, int* piChannels, PngFileInfo* pInfo = nullptr);
// ReadPngFileInto with the decoder chosen.
int ReadPngFileIntoWith(PngReader reader, const char* strFileName, PngImageBlock* pBlock,
                        int* piWidth, int* piHeight, int* piChannels, PngFileInfo* pInfo = nullptr);

// The chunk judge png_io hands the fast reader (PngChunkJudge): true when libpng reads the whole
// PNG file in pbFile without an error or a warning.
bool LibpngAcceptsQuietly(const std::vector<unsigned char>& pbFile);
