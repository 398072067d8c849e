/*
 * Turns the positional command line into two results: the global runSettings, and the RunPlan the
 * caller passes in. Only the argument count is checked before anything is stored; the mode,
 * exposure and size checks run on values already written. After a return of -1 both may therefore
 * hold refused values, and only a return of 0 makes them usable.
 */
#include "run_settings.h"

#include <cmath>

#include "text_format.h"

RunSettings runSettings = {};

// A macro rather than a constant, so that the compiler can join this literal to the mode text that
// follows it in kLongUsage.
#define WARPSMITH_USAGE                                                                     \
  "usage : Warpsmith  <texPointsDir> <srcImagesDir> <destImagesDir> <gaussImgagesDir> "     \
  "<numLights> <numCameras> \t\t\t   <output mode> <textureSize> <expValHigh> <expValLow> " \
  "<expValSpec> <scale> [skip_to_camera skip_to_light]\n"

const char kLongUsage[] = WARPSMITH_USAGE
    " \t\t\t   output mode: 1 for generating spectralon, 2 for 8 bit BTF (.png), 3 for 32 bit "
    "BTF(.float), 4 for both 8bits and 32 bits.\n";
const char kShortUsage[] = WARPSMITH_USAGE;
const char kModeLine[] =
    "output mode: 1 for generating spectralon, 2 for 8 bit BTF (.png), 3 for 32 bit BTF(.float), "
    "4 for both 8bits and 32 bits.\n";

namespace {

// A fixed text without its last newline, which the printed line adds back.
std::string WithoutLastNewline(std::string strText) {
  if (!strText.empty() && strText.back() == '\n') strText.pop_back();
  return strText;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, RunPlan* pPlan, std::string* pstrError) {
  // argv[0] is the program name, so 12 required arguments mean an argc of 13. The two skips may
  // follow, camera first.
  const int iArgs = argc - 1;
  if (iArgs < 12 || iArgs > 14) {
    *pstrError = WithoutLastNewline(kLongUsage);
    return -1;
  }
  pPlan->strTexPointsDir = argv[1];
  pPlan->strSrcImagesDir = argv[2];
  pPlan->strDestImagesDir = argv[3];
  pPlan->strGaussImagesDir = argv[4];
  pPlan->iNumLights = ParseLeadingInt(argv[5]);
  pPlan->iNumCameras = ParseLeadingInt(argv[6]);
  runSettings.iOutputMode = ParseLeadingInt(argv[7]);
  runSettings.iTextureSize = ParseLeadingInt(argv[8]);
  runSettings.dExpValHigh = ParseLeadingDouble(argv[9]);
  runSettings.dExpValLow = ParseLeadingDouble(argv[10]);
  runSettings.dExpValSpec = ParseLeadingDouble(argv[11]);
  runSettings.dScale = ParseLeadingDouble(argv[12]);
  // The count decides whether argv[13] may be read: with 12 arguments it is the null pointer that
  // ends argv.
  pPlan->iSkipToCamera = iArgs >= 13 ? ParseLeadingInt(argv[13]) : 0;
  pPlan->iSkipToLight = iArgs >= 14 ? ParseLeadingInt(argv[14]) : 0;
  // Negative skips mean "from the start".
  if (pPlan->iSkipToCamera < 0) pPlan->iSkipToCamera = 0;
  if (pPlan->iSkipToLight < 0) pPlan->iSkipToLight = 0;

  if (runSettings.iOutputMode < 1 || runSettings.iOutputMode > 4) {
    *pstrError = WithoutLastNewline(std::string("* Error:  Unrecognized output request.\n") +
                                    kShortUsage + kModeLine);
    return -1;
  }
  // Works on a mode already known to be 1 to 4. Mode 1 gives a PNG without normalising, mode 3
  // only the float file, mode 4 both.
  runSettings.bNormalize = runSettings.iOutputMode != 1;
  pPlan->bWritePng = runSettings.iOutputMode != 3;
  pPlan->bWriteFloat = runSettings.iOutputMode == 3 || runSettings.iOutputMode == 4;
  // The normalising modes divide by the exposure values: a mistyped one ("O.5" reads as 0)
  // would fill the textures with infinities.
  if (runSettings.bNormalize) {
    const struct {
      const char* strName;
      double dValue;
      const char* strArg;
    } kExposures[] = {{"expValHigh", runSettings.dExpValHigh, argv[9]},
                      {"expValLow", runSettings.dExpValLow, argv[10]},
                      {"expValSpec", runSettings.dExpValSpec, argv[11]}};
    for (const auto& exposure : kExposures) {
      // NaN and infinity fail isfinite, zero and negatives fail the comparison. The message shows
      // the raw argument beside the value read, which exposes a typing slip.
      if (!(std::isfinite(exposure.dValue) && exposure.dValue > 0)) {
        *pstrError =
            FormatText("Error: %s must be a finite number above 0, not \"%s\" (read as %g)",
                       exposure.strName, exposure.strArg, exposure.dValue);
        return -1;
      }
    }
  }
  if (runSettings.iTextureSize < 1) {
    *pstrError =
        FormatText("Error: textureSize must be at least 1, not %d", runSettings.iTextureSize);
    return -1;
  }
  return 0;
}
