// The floor of a normalising pair as libpng sets it: the same three PNG files Warpsmith reads
// per pair, decoded by libpng alone (the reader Warpsmith's fast one is measured against), and
// one N x N texture encoded and written the way Warpsmith writes its PNG (beside its name, then
// renamed). Nothing is computed in between. --decode-only leaves out the texture: what libpng
// alone takes to decode the pair's files.
//
// usage: png_baseline [--decode-only] <srcImagesDir> <gaussImgagesDir> <destDir> <numLights>
//                     <numCameras> [skip_to_camera skip_to_light]
// The texture written is the pair's reference image, the one N x N picture of the pair at hand;
// destDir receives base_LLL_CC.png.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "c_handles.h"
#include "png_io.h"
#include "run_loop.h"
#include "text_format.h"

namespace {

int Decode(const std::string& strFileName, PngImageBlock* pBlock, int* piWidth, int* piHeight) {
  int iChannels = 0;
  if (ReadPngFileIntoWith(PngReader::kLibpngOnly, strFileName.c_str(), pBlock, piWidth, piHeight,
                          &iChannels) != 0) {
    std::printf("png_baseline: %s: %s\n", strFileName.c_str(), PngLastError());
    return -1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool bDecodeOnly = argc > 1 && std::string(argv[1]) == "--decode-only";
  if (bDecodeOnly) {
    --argc;
    ++argv;
  }
  if (argc != 6 && argc != 8) {
    std::printf(
        "usage: png_baseline [--decode-only] <srcImagesDir> <gaussImgagesDir> <destDir> "
        "<numLights> <numCameras> [skip_to_camera skip_to_light]\n");
    return 2;
  }
  const std::string strSrc = argv[1], strGauss = argv[2], strDest = argv[3];
  const int iLights = ParseLeadingInt(argv[4]), iCameras = ParseLeadingInt(argv[5]);
  const int iFirstCamera = argc == 8 ? ParseLeadingInt(argv[6]) : 0;
  const int iFirstLight = argc == 8 ? ParseLeadingInt(argv[7]) : 0;
  // Decoded into the same blocks pair after pair, as Warpsmith does.
  PngImageBlock high, low, ref;
  for (int c = iFirstCamera; c < iCameras; ++c) {
    for (int l = c == iFirstCamera ? iFirstLight : 0; l < iLights; ++l) {
      int iWidth = 0, iHeight = 0, iN = 0;
      if (Decode(FormatText("%s/refl1_%03d_%02d.png", strSrc.c_str(), l, c), &high, &iWidth,
                 &iHeight) != 0 ||
          Decode(FormatText("%s/refl0_%03d_%02d.png", strSrc.c_str(), l, c), &low, &iWidth,
                 &iHeight) != 0 ||
          Decode(FormatText("%s/gaussSpec_%03d_%02d.png", strGauss.c_str(), l, c), &ref, &iN,
                 &iN) != 0) {
        return 1;
      }
      if (bDecodeOnly) continue;
      const std::string strName = FormatText("%s/base_%03d_%02d.png", strDest.c_str(), l, c);
      std::string strReason;
      if (WritePngFileAtomically(strName, ref.pData.get(), iN, iN, &strReason) != 0) {
        std::printf("png_baseline: cannot write %s\n", strName.c_str());
        return 1;
      }
    }
  }
  return 0;
}
