// Both PNG readers on each file given: prints one line per file, "fast" when the fast reader
// decoded it or "libpng" when it left it to libpng. Exits 1 when the readers disagree on any
// file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "png_compare.h"

int main(int argc, char** argv) {
  int iResult = 0;
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    const std::string strBytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      std::printf("%s: cannot be read\n", argv[a]);
      iResult = 1;
      continue;
    }
    const ReaderComparison comparison =
        CompareReaders(reinterpret_cast<const std::uint8_t*>(strBytes.data()), strBytes.size());
    if (!comparison.bAgree) {
      std::printf("%s: the readers disagree: %s\n", argv[a], comparison.strWhy.c_str());
      iResult = 1;
    } else if (comparison.bIncompleteCodeRead) {
      std::printf("%s: fast, an incomplete Huffman code that libpng refuses or warns of: %s\n",
                  argv[a], comparison.strWhy.c_str());
    } else {
      std::printf("%s: %s\n", argv[a], comparison.bFastDecoded ? "fast" : "libpng");
    }
  }
  return iResult;
}
