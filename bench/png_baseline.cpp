// The floor of a normalising pair as libpng sets it: the same three PNG files Warpsmith reads
// per pair, decoded by libpng alone (the reader Warpsmith's fast one is measured against), and
// one N x N texture encoded and written the way Warpsmith writes its PNG (beside its name, then
// renamed). Nothing is computed in between. --decode-only leaves out the texture: what libpng
// alone takes to decode the pair's files. --fast-decode-only decodes them with Warpsmith's own
// reader instead (the fast one, libpng for what it declines): inflating, the Adler-32 and CRC
// checks and the unfiltering that exact pixels and libpng's verdicts need, and nothing else
// Warpsmith does. --inflate-only is the floor below any decoder: each
// of the three files read whole, its IDAT payloads gathered into one buffer, and that deflate
// stream inflated by ISA-L into a small ring, with no CRC, no Adler-32, no unfiltering and no
// image; the inflated size is checked against the header's.
//
// usage: png_baseline [--decode-only | --fast-decode-only | --inflate-only] <srcImagesDir>
//                     <gaussImgagesDir>
//                     <destDir> <numLights> <numCameras> [skip_to_camera skip_to_light]
// The texture written is the pair's reference image, the one N x N picture of the pair at hand;
// destDir receives base_LLL_CC.png.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c_handles.h"
#include "layout.h"
#include "png_io.h"
#include "png_readers.h"
#include "text_format.h"

namespace {

int Decode(PngReader reader, const std::string& strFileName, PngImageBlock* pBlock, int* piWidth,
           int* piHeight) {
  int iChannels = 0;
  if (ReadPngFileIntoWith(reader, strFileName.c_str(), pBlock, piWidth, piHeight, &iChannels) !=
      0) {
    std::printf("png_baseline: %s: %s\n", strFileName.c_str(), PngLastError());
    return -1;
  }
  return 0;
}

std::uint32_t BigEndian32(const unsigned char* pb) {
  return (std::uint32_t{pb[0]} << 24) | (std::uint32_t{pb[1]} << 16) | (std::uint32_t{pb[2]} << 8) |
         std::uint32_t{pb[3]};
}

// The buffers the floor reuses from file to file, as a decoder would.
struct InflateBuffers {
  std::vector<unsigned char> pbFile;
  std::vector<unsigned char> pbIdat;
  std::vector<unsigned char> pbRing = std::vector<unsigned char>(std::size_t{1} << 18);
  inflate_state state;
};

// Reads the file, gathers its IDAT payloads and inflates them into the ring. 0, or -1 when the
// file is not a PNG whose stream inflates to its rows' size.
int InflateOnly(const std::string& strFileName, InflateBuffers* pBuffers) {
  FilePtr pFile(std::fopen(strFileName.c_str(), "rb"));
  if (!pFile || std::fseek(pFile.get(), 0, SEEK_END) != 0) return -1;
  const long lSize = std::ftell(pFile.get());
  if (lSize < 33 || std::fseek(pFile.get(), 0, SEEK_SET) != 0) return -1;
  std::vector<unsigned char>& pbFile = pBuffers->pbFile;
  pbFile.resize(static_cast<std::size_t>(lSize));
  if (std::fread(pbFile.data(), 1, pbFile.size(), pFile.get()) != pbFile.size()) return -1;
  const std::uint64_t nRowsBytes =
      std::uint64_t{BigEndian32(&pbFile[16])} * 3 * BigEndian32(&pbFile[20]) +
      BigEndian32(&pbFile[20]);  // 8-bit RGB rows with their filter bytes
  std::vector<unsigned char>& pbIdat = pBuffers->pbIdat;
  pbIdat.clear();
  for (std::size_t nPos = 8; nPos + 12 <= pbFile.size();) {
    const std::size_t nLength = BigEndian32(&pbFile[nPos]);
    if (nPos + 12 + nLength > pbFile.size()) return -1;
    if (std::equal(&pbFile[nPos + 4], &pbFile[nPos + 8], "IDAT")) {
      pbIdat.insert(pbIdat.end(), &pbFile[nPos + 8], &pbFile[nPos + 8] + nLength);
    }
    nPos += 12 + nLength;
  }
  if (pbIdat.size() < 2) return -1;
  inflate_state& state = pBuffers->state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;  // the zlib header is skipped, the Adler-32 never read
  state.next_in = pbIdat.data() + 2;
  state.avail_in = static_cast<std::uint32_t>(pbIdat.size() - 2);
  std::uint64_t nOut = 0;
  while (state.block_state != ISAL_BLOCK_FINISH) {
    state.next_out = pBuffers->pbRing.data();
    state.avail_out = static_cast<std::uint32_t>(pBuffers->pbRing.size());
    if (isal_inflate(&state) != ISAL_DECOMP_OK) return -1;
    const std::size_t nMade = pBuffers->pbRing.size() - state.avail_out;
    if (nMade == 0 && state.block_state != ISAL_BLOCK_FINISH) return -1;
    nOut += nMade;
  }
  return nOut == nRowsBytes ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool bDecodeOnly = argc > 1 && std::string(argv[1]) == "--decode-only";
  const bool bFastDecodeOnly = argc > 1 && std::string(argv[1]) == "--fast-decode-only";
  const bool bInflateOnly = argc > 1 && std::string(argv[1]) == "--inflate-only";
  if (bDecodeOnly || bFastDecodeOnly || bInflateOnly) {
    --argc;
    ++argv;
  }
  if (argc != 6 && argc != 8) {
    std::printf(
        "usage: png_baseline [--decode-only | --fast-decode-only | --inflate-only] <srcImagesDir> "
        "<gaussImgagesDir> <destDir> <numLights> <numCameras> [skip_to_camera skip_to_light]\n");
    return 2;
  }
  const std::string strSrc = argv[1], strGauss = argv[2], strDest = argv[3];
  const int iLights = ParseLeadingInt(argv[4]), iCameras = ParseLeadingInt(argv[5]);
  const int iFirstCamera = argc == 8 ? ParseLeadingInt(argv[6]) : 0;
  const int iFirstLight = argc == 8 ? ParseLeadingInt(argv[7]) : 0;
  // Decoded into the same blocks pair after pair, as Warpsmith does.
  PngImageBlock high, low, ref;
  InflateBuffers inflateBuffers;
  for (int c = iFirstCamera; c < iCameras; ++c) {
    for (int l = c == iFirstCamera ? iFirstLight : 0; l < iLights; ++l) {
      const std::string strHigh = strSrc + "/" + PairFileName(kHighExposureStem, l, c, kPngExt);
      const std::string strLow = strSrc + "/" + PairFileName(kLowExposureStem, l, c, kPngExt);
      const std::string strRef = strGauss + "/" + PairFileName(kWhiteReferenceStem, l, c, kPngExt);
      if (bInflateOnly) {
        for (const std::string& strName : {strHigh, strLow, strRef}) {
          if (InflateOnly(strName, &inflateBuffers) != 0) {
            std::printf("png_baseline: %s: cannot be inflated\n", strName.c_str());
            return 1;
          }
        }
        continue;
      }
      const PngReader reader = bFastDecodeOnly ? PngReader::kFastFirst : PngReader::kLibpngOnly;
      int iWidth = 0, iHeight = 0, iN = 0;
      if (Decode(reader, strHigh, &high, &iWidth, &iHeight) != 0 ||
          Decode(reader, strLow, &low, &iWidth, &iHeight) != 0 ||
          Decode(reader, strRef, &ref, &iN, &iN) != 0) {
        return 1;
      }
      if (bDecodeOnly || bFastDecodeOnly) continue;
      const std::string strName = strDest + "/" + PairFileName("base", l, c, kPngExt);
      if (WritePngFile(strName.c_str(), ref.pData.get(), iN, iN) != 0) {
        std::printf("png_baseline: cannot write %s\n", strName.c_str());
        return 1;
      }
    }
  }
  return 0;
}
