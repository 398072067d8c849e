// The floor btf-report is measured against: the same listing of a capture's textures and the
// same PNG reader on the same number of threads, each decoding one texture at a time, and
// nothing else. Prints how many textures it decoded.
//
// usage: report_floor -j N <sampleID>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture_textures.h"
#include "png_io.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "-j") != 0 || std::atoi(argv[2]) < 1) {
    std::fputs("usage: report_floor -j N <sampleID>\n", stderr);
    return 2;
  }
  const int iThreads = std::atoi(argv[2]);
  CaptureTextures capture;
  std::string strError;
  if (ListTimeStepTextures(argv[3], &capture, &strError) != 0) {
    std::fprintf(stderr, "%s\n", strError.c_str());
    return 1;
  }
  std::atomic<size_t> next{0};
  std::atomic<size_t> decoded{0};
  const auto Work = [&]() {
    PngImageBlock block;
    for (size_t n = next++; n < capture.textures.size(); n = next++) {
      const std::string strPath = CaptureTexturePath(capture, capture.textures[n], false);
      int iWidth = 0, iHeight = 0, iChannels = 0;
      if (ReadPngFileInto(strPath.c_str(), &block, &iWidth, &iHeight, &iChannels) == 0) ++decoded;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < iThreads; ++i) threads.emplace_back(Work);
  Work();
  for (std::thread& thread : threads) thread.join();
  std::printf("%zu textures decoded\n", decoded.load());
  return 0;
}
