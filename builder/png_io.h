// PNG input and output over libpng. One image at a time per thread: the libpng handles are
// module-level, one set per thread.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "c_handles.h"

// What the header of the last file handed to a reader of this module said.
struct PngFileInfo {
  int iBitDepth;
  int iColorType;  // PNG_COLOR_TYPE_*
};

// Loads a whole PNG file into one malloc'ed block of height rows of png_get_rowbytes bytes,
// in the file's own sample layout (interlaced files are delivered deinterlaced). The caller
// frees the block with free(). Returns 0, or -1 with *ppImgData set to nullptr; then
// PngLastError() says why. pInfo, when given, receives bit depth and colour type.
int ReadPngFile(const char* strFileName, unsigned char** ppImgData, int* piWidth, int* piHeight,
                int* piChannels, PngFileInfo* pInfo = nullptr);

// A block that decoded images are read into again and again: an image that fits reuses it, and
// a larger one replaces it. A fresh block's pages are faulted in and cleared by the kernel on
// first touch, so a run that keeps one per image of its pairs pays that once.
struct PngImageBlock {
  PixelPtr pData;
  std::size_t nCapacity = 0;
};

// ReadPngFile into *pBlock, which holds the image afterwards (its first height rows of
// png_get_rowbytes bytes). On -1 the block's contents are undefined but it stays usable.
int ReadPngFileInto(const char* strFileName, PngImageBlock* pBlock, int* piWidth, int* piHeight,
                    int* piChannels, PngFileInfo* pInfo = nullptr);

// What a PNG's header says, read without decoding the image.
struct PngHeader {
  int iWidth;
  int iHeight;
  int iBitDepth;
  int iColorType;  // PNG_COLOR_TYPE_*
  bool bInterlaced;
};

// Reads the chunks before the image data of strFileName through libpng, as a check of many files
// does. Returns 0, or -1 (PngLastError() says why). libpng's warnings are counted, not printed.
int ReadPngHeader(const char* strFileName, PngHeader* pHeader);

// Writes width x height 8-bit RGB pixels (rows of width * 3 bytes, back to back) as a PNG,
// beside strFileName and renamed into place when complete (WriteStreamAtomically). Returns 0,
// or -1 (PngLastError() says why), when no partial file is left and an earlier file of that
// name is as it was.
int WritePngFile(const char* strFileName, const unsigned char* pPixels, int iWidth, int iHeight);

// WritePngFile into pFile, open for binary writing, which the caller flushes and closes;
// strFileName names the file in libpng's warnings.
int WritePngStream(std::FILE* pFile, const char* strFileName, const unsigned char* pPixels,
                   int iWidth, int iHeight);

// How many warnings libpng gave during the last operation. Each was printed on standard error
// as one line naming the file ("Warpsmith: warning: photos/a.png: tEXt: CRC error").
int PngLastWarningCount();
// The text of the last of them ("tEXt: CRC error"), empty when there was none.
const char* PngLastWarning();

// While bKeep, this thread's warning lines are kept instead of printed, for a caller that reads
// on several threads and prints each file's lines when it comes to that file.
void KeepPngWarnings(bool bKeep);
// The lines kept on this thread since the last call, exactly as they would have been printed
// (each ends in a newline); the keeper starts empty again.
std::string TakeKeptPngWarnings();
// Prints kept lines on standard error as a warning prints them: the progress lines so far first.
void PrintPngWarnings(const std::string& strLines);

// The program that warning lines begin with, "Warpsmith" unless a tool sets its own name once,
// before it reads any image.
void SetPngWarningProgram(const char* strProgram);

// The reason of the last -1 from this module: the C library's or libpng's message.
const char* PngLastError();
