// main() for a fuzz target without libFuzzer: replays every file of the folders and files given,
// so ctest runs the seeds and every past reproducer in every build. A missing or empty folder
// fails, so a lost corpus cannot pass unnoticed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pbData, std::size_t nSize);

namespace fs = std::filesystem;

namespace {

int Replay(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::printf("cannot read %s\n", file.c_str());
    return -1;
  }
  const std::string strBytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // A block of exactly the input's size, so reading past its end shows under AddressSanitizer.
  const std::unique_ptr<std::uint8_t[]> pbData(new std::uint8_t[strBytes.size()]);
  std::copy(strBytes.begin(), strBytes.end(), pbData.get());
  std::printf("%s\n", file.c_str());
  std::fflush(stdout);  // the last name printed is the input that crashed
  LLVMFuzzerTestOneInput(pbData.get(), strBytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: %s <folder or file>...\n", argv[0]);
    return 2;
  }
  std::size_t nReplayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i], error)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(argv[i], error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      if (files.empty()) {
        std::printf("no inputs in %s\n", argv[i]);
        return 1;
      }
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(argv[i], error)) {
      files.push_back(argv[i]);
    } else {
      std::printf("no such folder or file: %s\n", argv[i]);
      return 1;
    }
    for (const fs::path& file : files) {
      if (Replay(file) != 0) return 1;
      ++nReplayed;
    }
  }
  std::printf("replayed %zu inputs\n", nReplayed);
  return 0;
}
