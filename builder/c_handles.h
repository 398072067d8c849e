// Owners for C resources, so every early return releases what it holds.
#pragma once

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

// malloc'ed array of nCount elements, or nullptr when the size overflows or memory is short.
// Elements are left uninitialised; T must be trivial.
template <typename T>
CArray<T> AllocateArray(std::size_t nCount) {
  std::size_t nBytes = 0;
  if (__builtin_mul_overflow(nCount, sizeof(T), &nBytes) || nBytes > PTRDIFF_MAX) return nullptr;
  return CArray<T>(static_cast<T*>(std::malloc(nBytes == 0 ? 1 : nBytes)));
}
