// The row filters of 8-bit RGB images undone, built once for the baseline instruction set and,
// on x86-64, once more for AVX2, chosen at run time. Both give the same bytes; UnfilterRgbRow
// calls the one the processor runs best.
#pragma once

#include <cstddef>

// Undoes a row's filter (0 none, 1 sub, 2 up, 3 average, 4 Paeth) for 3 bytes per pixel:
// pbFiltered holds the row's nBytes after its filter byte, pbPrior the row above as unfiltered
// (nullptr for the first row, which filters against zeros). The rows must not overlap.
// Returns false for a filter type above 4.
bool UnfilterRgbRow(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                    unsigned char* pbOut, std::size_t nBytes);

// UnfilterRgbRow on nRows consecutive rows: pbRows holds each row's filter byte and nBytes,
// nStride apart; they go to pbOut back to back, each filtered against the one before it there,
// the first against pbPrior (nullptr: the image's first row). The same bytes as UnfilterRgbRow
// row by row. Returns false for a filter type above 4, with the rows before it done.
bool UnfilterRgbRows(const unsigned char* pbRows, std::size_t nStride, const unsigned char* pbPrior,
                     unsigned char* pbOut, std::size_t nBytes, std::size_t nRows);

// The two builds UnfilterRgbRow and UnfilterRgbRows choose between, for the tests that prove
// them equal.

bool UnfilterRgbRowBaseline(int iFilter, const unsigned char* pbFiltered,
                            const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes);
// Only on processors with AVX2.
bool UnfilterRgbRowAvx2(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                        unsigned char* pbOut, std::size_t nBytes);
bool UnfilterRgbRowsBaseline(const unsigned char* pbRows, std::size_t nStride,
                             const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes,
                             std::size_t nRows);
bool UnfilterRgbRowsAvx2(const unsigned char* pbRows, std::size_t nStride,
                         const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes,
                         std::size_t nRows);
bool UnfilterAvx2Built();
