// btf-viewer --serve's /texel: one texel of every float texture of a time step, 80 lights x 80
// views = 6,400 files of 1024 x 1024 texels (sparse, so the folder costs no disk), read directly
// and as a request to the running server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "layout.h"
#include "viewer_page.h"
#include "viewer_server.h"

namespace {

constexpr int kLights = 80;
constexpr int kViews = 80;
// As long long it makes kEdge * kEdge * 12 a 64-bit product: 12,582,912 bytes for each file, about
// 75 GiB of apparent size over all 6,400.
constexpr long long kEdge = 1024;

// The capture, made once per process in a fresh folder and removed at exit.
struct Capture {
  std::string strDir;
  ServedCapture served;
  Capture() {
    char strTemplate[] = "/tmp/serve-bench-XXXXXX";
    strDir = mkdtemp(strTemplate);
    const std::string strTextures = strDir + "/" + TimeStepTexturesFolder("S", 0);
    std::filesystem::create_directories(strTextures);
    for (int l = 0; l < kLights; ++l) {
      for (int v = 0; v < kViews; ++v) {
        const std::string strName = PairFileName(kNormalizedStem, l, v, kFloatExt);
        // O_EXCL makes open fail on a name that already exists, so two pairs mapping to one file
        // name would abort the run.
        const int fd =
            open((strTextures + "/" + strName).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        // Extending an empty file leaves a hole that reads as zeros, so no texel data is written;
        // 12 bytes are reserved per texel.
        if (fd < 0 || ftruncate(fd, kEdge * kEdge * 12) != 0) std::abort();
        close(fd);
      }
    }
    std::string strError;
    if (PrepareServedCapture(strDir + "/S", false, nullptr, "", &served, &strError) != 0) {
      std::fprintf(stderr, "%s\n", strError.c_str());
      std::abort();
    }
  }
  ~Capture() { std::filesystem::remove_all(strDir); }
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops so
// that creating the files is not measured.
Capture& TheCapture() {
  static Capture capture;
  return capture;
}

void BM_TexelValues(benchmark::State& state) {
  const ServedCapture& served = TheCapture().served;
  long long lRow = 0;
  for (auto _ : state) {
    int iStatus = 0;
    // The row steps through 0 to 1023 and wraps while the column stays 17, so successive
    // iterations ask for different texels.
    benchmark::DoNotOptimize(FormatTexelValues(served, 0, lRow++ % kEdge, 17, &iStatus));
  }
  // The library multiplies 6,400 by the iteration count and divides by the measured time: 10 ms
  // per iteration would show as 640,000 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kLights * kViews),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TexelValues)->Unit(benchmark::kMillisecond);

void BM_TexelRequest(benchmark::State& state) {
  CaptureServer server;
  std::string strError;
  if (server.Start(TheCapture().served, 0, &strError) != 0) std::abort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.Port()));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  long long lRow = 0;
  for (auto _ : state) {
    // Each iteration opens its own connection, so connecting and closing are part of the measured
    // time.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    const std::string strRequest = "GET /texel?t=0&i=" + std::to_string(lRow++ % kEdge) +
                                   "&j=17 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    if (write(fd, strRequest.data(), strRequest.size()) < 0) std::abort();
    char buffer[65536];
    // The reply is drained and discarded until read returns 0 at end of stream; "Connection:
    // close" asks the server to end it, without which this loop could keep waiting.
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }
}
BENCHMARK(BM_TexelRequest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
