// Owners for C resources, so every early return releases what it holds.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// unique_ptr never calls its deleter on nullptr.
struct FileCloser {
  void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using PixelPtr = std::unique_ptr<unsigned char[], FreeDeleter>;
using FloatPtr = std::unique_ptr<float[], FreeDeleter>;

template <typename T>
using CArray = std::unique_ptr<T[], FreeDeleter>;

// A block of nBytes to release with free(), or nullptr. Blocks of images and grids start on a
// 2 MiB boundary and are offered to the kernel for transparent huge pages: touching a fresh one
// then costs one page fault per 2 MiB instead of one per 4 KiB, which on a virtual machine is
// also a fault on the host. A smaller block starts on a multiple of nAlign, when given (a power
// of two): a page, for a buffer the disk writes from directly.
inline void* AllocateBlock(std::size_t nBytes, std::size_t nAlign = 0) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void* p = nullptr;
  if (nBytes < kHugePage && nAlign > 0) {
    return posix_memalign(&p, nAlign, nBytes == 0 ? 1 : nBytes) == 0 ? p : nullptr;
  }
  if (nBytes < kHugePage) return std::malloc(nBytes == 0 ? 1 : nBytes);
  if (posix_memalign(&p, kHugePage, nBytes) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
  madvise(p, nBytes, MADV_HUGEPAGE);  // only advice: without it the block works the same
#endif
  return p;
}

// Array of nCount elements from AllocateBlock (nAlign as there), or nullptr when the size
// overflows or memory is short. Elements are left uninitialised; T must be trivial.
template <typename T>
CArray<T> AllocateArray(std::size_t nCount, std::size_t nAlign = 0) {
  std::size_t nBytes = 0;
  if (__builtin_mul_overflow(nCount, sizeof(T), &nBytes) || nBytes > PTRDIFF_MAX) return nullptr;
  return CArray<T>(static_cast<T*>(AllocateBlock(nBytes, nAlign)));
}
