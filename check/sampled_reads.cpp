#include "sampled_reads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

void ForEachOnThreads(std::size_t nCount, int iThreads,
                      const std::function<void(std::size_t, int)>& Work) {
  std::atomic<std::size_t> nNext{0};
  const auto Run = [&](int iThread) {
    for (std::size_t n; (n = nNext++) < nCount;) Work(n, iThread);
  };
  std::vector<std::thread> threads;
  for (int iThread = 1; iThread < iThreads && static_cast<std::size_t>(iThread) < nCount;
       ++iThread) {
    try {
      threads.emplace_back(Run, iThread);
    } catch (const std::system_error&) {
      break;  // the threads started, and this one, do the work
    }
  }
  Run(0);
  for (std::thread& thread : threads) thread.join();
}

SampledReads::SampledReads(std::vector<std::string> files, int iThreads, std::size_t nInMemory)
    : files_(std::move(files)) {
  if (iThreads < 2) iThreads = 0;
  nInMemory = std::max(nInMemory, static_cast<std::size_t>(iThreads) + 1);
  slots_.resize(std::max<std::size_t>(1, std::min(nInMemory, files_.size())));
  for (int n = 0; n < iThreads; ++n) {
    try {
      workers_.emplace_back(&SampledReads::Work, this);
    } catch (const std::system_error&) {
      break;  // the threads started do the work, or Take does it with none
    }
  }
}

SampledReads::~SampledReads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nReleased_ = files_.size();  // nothing is left to wait for: the workers stop
    nNext_ = files_.size();
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void SampledReads::Decode(std::size_t n, bool bKeepWarnings) {
  SampledImage& image = SlotOf(n);
  int iChannels = 0;
  KeepPngWarnings(bKeepWarnings);
  image.iResult =
      ReadPngFileInto(files_[n].c_str(), &image.block, &image.iWidth, &image.iHeight, &iChannels);
  KeepPngWarnings(false);
  image.strError = image.iResult == 0 ? "" : PngLastError();
  image.strWarnings = bKeepWarnings ? TakeKeptPngWarnings() : "";
}

void SampledReads::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A file's block is free once the file nInMemory before it is released.
    changed_.wait(lock,
                  [&] { return nNext_ >= files_.size() || nNext_ < nReleased_ + slots_.size(); });
    if (nNext_ >= files_.size()) return;
    const std::size_t n = nNext_++;
    lock.unlock();
    Decode(n, true);
    lock.lock();
    SlotOf(n).bDone = true;
    changed_.notify_all();
  }
}

const SampledImage& SampledReads::Take(std::size_t n) {
  SampledImage& image = SlotOf(n);
  if (workers_.empty()) {
    Decode(n, false);
    image.bDone = true;
    return image;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return image.bDone; });
  lock.unlock();
  PrintPngWarnings(image.strWarnings);
  return image;
}

void SampledReads::Release(std::size_t nEnd) {
  nEnd = std::min(nEnd, files_.size());
  std::unique_lock<std::mutex> lock(mutex_);
  // A file skipped may still be decoding into the block another is about to get.
  changed_.wait(lock, [&] {
    for (std::size_t n = nReleased_; n < nEnd; ++n) {
      if (n < nNext_ && !SlotOf(n).bDone) return false;
    }
    return true;
  });
  for (std::size_t n = nReleased_; n < nEnd; ++n) SlotOf(n).bDone = false;
  nReleased_ = std::max(nReleased_, nEnd);
  nNext_ = std::max(nNext_, nReleased_);  // a file skipped before a worker came to it stays unread
  changed_.notify_all();
}
