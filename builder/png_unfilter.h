// The row filters of 8-bit RGB images undone, built once for the baseline instruction set and,
// on x86-64, once more for AVX2, chosen at run time. Both give the same bytes; UnfilterRgbRow
// (png_fast_read.h) calls the one the processor runs best.
#pragma once

#include <cstddef>

bool UnfilterRgbRowBaseline(int iFilter, const unsigned char* pbFiltered,
                            const unsigned char* pbPrior, unsigned char* pbOut, std::size_t nBytes);
// Only on processors with AVX2.
bool UnfilterRgbRowAvx2(int iFilter, const unsigned char* pbFiltered, const unsigned char* pbPrior,
                        unsigned char* pbOut, std::size_t nBytes);
bool UnfilterAvx2Built();
