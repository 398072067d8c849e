// The sampled pairs' files, decoded on several threads ahead of the check that measures them and
// handed to it in their order, each as a serial read would have left it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "png_io.h"

// One file as ReadPngFileInto left it: 0 with the image in block, or -1 with PngLastError()'s
// reason in strError.
struct SampledImage {
  int iResult = -1;
  int iWidth = 0;
  int iHeight = 0;
  std::string strError;
  PngImageBlock block;
  // Decoded by a worker, whose warning lines wait here until the file is taken.
  std::string strWarnings;
  bool bDone = false;
};

// Calls Work(n, iThread) for every n below nCount on up to iThreads threads, the caller's among
// them (iThread 0), and returns when all are done. Work for different n must share no data but
// what iThread gives a thread of its own.
void ForEachOnThreads(std::size_t nCount, int iThreads,
                      const std::function<void(std::size_t, int)>& Work);

class SampledReads {
 public:
  // Reads files on iThreads threads with at most nInMemory images held at once, which must be at
  // least as many as are taken between two Releases (and is raised to iThreads + 1). With fewer
  // than 2 threads nothing runs ahead: each file is decoded when it is taken.
  SampledReads(std::vector<std::string> files, int iThreads, std::size_t nInMemory);
  ~SampledReads();
  SampledReads(const SampledReads&) = delete;
  SampledReads& operator=(const SampledReads&) = delete;

  // File n, decoded, its warnings printed now as a serial read would print them. Files are taken
  // in order, some skipped, all from the last Release on; the image stays until the next Release.
  const SampledImage& Take(std::size_t n);
  // Done with the files before nEnd: their blocks go to the files nInMemory further on.
  void Release(std::size_t nEnd);

 private:
  void Work();
  void Decode(std::size_t n, bool bKeepWarnings);
  SampledImage& SlotOf(std::size_t n) { return slots_[n % slots_.size()]; }

  std::vector<std::string> files_;
  std::vector<SampledImage> slots_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t nNext_ = 0;      // the next file a worker claims
  std::size_t nReleased_ = 0;  // files before it are done with
};
