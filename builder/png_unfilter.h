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

// The two builds UnfilterRgbRow chooses between, for the tests that prove them equal.

bool UnfilterRgbRowBaseline(int iFilter, const unsigned char* pbFiltered,
                            const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes);
// Only on processors with AVX2.
bool UnfilterRgbRowAvx2(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                        unsigned char* pbOut, std::size_t nBytes);
bool UnfilterAvx2Built();
