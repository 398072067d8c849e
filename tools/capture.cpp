/*
 * Writes a synthetic photo capture, with its ground truth, into a folder chosen on the command
 * line. RunSampleCapture sets a default job count, parses the options over it and calls
 * WriteSampleCapture, which makes the folders, builds the cameras and lights, and hands them to
 * the writers of points, truth and photos in turn. The photos are the heavy part and may be spread
 * over forked processes, one per camera, which share only the output stream and the folders.
 * Failures travel up as -1 with a message in *pstrError for RunSampleCapture to print, except that
 * a forked child prints its own.
 */
#include "capture.h"

#include <getopt.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "layout.h"
#include "png_io.h"
#include "sample_scene.h"
#include "text_format.h"

// Printed by --help and after the reason in each Refuse. The defaults are plain text, not taken
// from CaptureOptions, so a changed default must be changed here too.
const char kCaptureUsage[] =
    "usage : make-sample-capture [--out DIR] [--sample-id ID] [--width W] [--height H]\n"
    "                            [--texture-size N] [--lights L] [--cameras C]\n"
    "                            [--time-steps T] [--seed S] [--jobs J]\n"
    "Renders a woven sample with a spreading stain, photographed by C cameras under L\n"
    "lights at T time steps, and a white target under the same lights and cameras.\n"
    "Defaults: --out capture --sample-id woven --width 480 --height 360 --texture-size 256\n"
    "          --lights 4 --cameras 4 --time-steps 3 --seed 1 --jobs <processors>\n"
    "J processes render the cameras; the files are the same for any J.\n";

namespace {

// Photo kinds, for the noise: every photo gets its own.
enum PhotoKind { kWhitePhoto = 0, kHighPhoto = 1, kLowPhoto = 2 };

// Succeeds only when the whole string is a decimal number in iLow..iHigh; otherwise *piOut keeps
// its old value. "16px" fails because *pEnd is 'p', and an empty string because pEnd has not
// moved. The range is checked on the long, before the cast could cut it short. As strtol allows,
// leading blanks and a plus sign pass.
int ParseBoundedInt(const char* strValue, int iLow, int iHigh, int* piOut) {
  errno = 0;
  char* pEnd = nullptr;
  const long lValue = std::strtol(strValue, &pEnd, 10);
  if (errno != 0 || pEnd == strValue || *pEnd != '\0' || lValue < iLow || lValue > iHigh) {
    return -1;
  }
  *piOut = static_cast<int>(lValue);
  return 0;
}

// Accepts the full unsigned 64-bit range. errno is cleared first because strtoull sets it on
// overflow but does not reset it on success.
int ParseSeed(const char* strValue, std::uint64_t* pnOut) {
  errno = 0;
  char* pEnd = nullptr;
  const unsigned long long nValue = std::strtoull(strValue, &pEnd, 10);
  // strtoull takes "-1" without an error and wraps it to 18446744073709551615, so a minus sign has
  // to be looked for separately.
  if (errno != 0 || pEnd == strValue || *pEnd != '\0' || std::strchr(strValue, '-')) return -1;
  *pnOut = nValue;
  return 0;
}

// Returns -1 so that ParseCaptureOptions can print the reason and leave in one statement.
int Refuse(std::FILE* pOut, const std::string& strWhy) {
  std::fprintf(pOut, "make-sample-capture: %s\n%s", strWhy.c_str(), kCaptureUsage);
  return -1;
}

// Returns -1 so that a caller can fill *pstrError and fail in one statement.
int WriteError(const std::string& strFileName, const std::string& strReason,
               std::string* pstrError) {
  *pstrError = "cannot write " + strFileName + ": " + strReason;
  return -1;
}

// The progress line of one file, flushed so that a watcher sees it at once.
int ReportWritten(std::FILE* pOut, const std::string& strFileName) {
  std::fprintf(pOut, "wrote %s\n", strFileName.c_str());
  // With several jobs the children write to one open file, each through its own copy of the
  // buffer. Flushing after each line also keeps their output from being cut and mixed wherever a
  // buffer happens to fill up.
  std::fflush(pOut);
  return 0;
}

// Every file is written beside its name and renamed when whole, as the tools write theirs.
int WriteBytes(const std::string& strFileName, const void* pData, std::size_t nBytes,
               std::FILE* pOut, std::string* pstrError) {
  std::string strReason;
  if (WriteFileAtomically(strFileName, pData, nBytes, &strReason) != 0) {
    return WriteError(strFileName, strReason, pstrError);
  }
  return ReportWritten(pOut, strFileName);
}

int WriteText(const std::string& strFileName, const std::string& strText, std::FILE* pOut,
              std::string* pstrError) {
  return WriteBytes(strFileName, strText.data(), strText.size(), pOut, pstrError);
}

// The file holds the bare floats in the machine's byte order, without a header, so a reader must
// know the size: 256 x 256 texels of 3 channels make 786432 bytes.
int WriteFloats(const std::string& strFileName, const std::vector<float>& values, std::FILE* pOut,
                std::string* pstrError) {
  return WriteBytes(strFileName, values.data(), values.size() * sizeof(float), pOut, pstrError);
}

// Only width and height go to WritePngFile, not the size of the buffer, so pixels must hold
// exactly what they imply. The callers here give three bytes per pixel, row by row.
int WritePng(const std::string& strFileName, const std::vector<unsigned char>& pixels, int iWidth,
             int iHeight, std::FILE* pOut, std::string* pstrError) {
  if (WritePngFile(strFileName.c_str(), pixels.data(), iWidth, iHeight) != 0) {
    return WriteError(strFileName, PngLastError(), pstrError);
  }
  return ReportWritten(pOut, strFileName);
}

// Missing parents are created too, and a folder that already exists counts as success, so a second
// run into the same --out writes over files of the same names. The error_code overload reports a
// failure through error instead of throwing.
int MakeDirectory(const std::string& strDir, std::string* pstrError) {
  std::error_code error;
  std::filesystem::create_directories(strDir, error);
  if (error) {
    *pstrError = "cannot create " + strDir + ": " + error.message();
    return -1;
  }
  return 0;
}

std::string StepDir(const CaptureOptions& options, int iStep) {
  return options.strOutDir + "/" + TimeStepFolderName(options.strSampleId, iStep);
}

// A folder of the capture, or a file at its top.
std::string OutPath(const CaptureOptions& options, const char* strName) {
  return options.strOutDir + "/" + strName;
}

// Writes one grid point per line, then one file per camera. The points run with i outside and j
// inside, so line i * iN + j (from 0) belongs to the texel with that index in the arrays of
// WriteTruth.
int WritePoints(const CaptureOptions& options, const std::vector<SceneCamera>& cameras,
                std::FILE* pOut, std::string* pstrError) {
  const std::string strDir = OutPath(options, kSamplePointsFolder);
  const int iN = options.iTextureSize;
  std::string strGrid;
  for (int i = 0; i < iN; ++i) {
    for (int j = 0; j < iN; ++j) {
      float arfPoint[3];
      GridPoint(i, j, iN, arfPoint);
      // Nine significant digits are enough to read back the very same float, so the text loses
      // nothing against the points that WriteTruth computes again from GridPoint.
      strGrid += FormatText("%.9g %.9g %.9g\n", arfPoint[0], arfPoint[1], arfPoint[2]);
    }
  }
  if (WriteText(TexPoints3dFileName(strDir), strGrid, pOut, pstrError) != 0) return -1;
  for (int c = 0; c < options.iCameras; ++c) {
    const SceneCamera& camera = cameras[static_cast<std::size_t>(c)];
    const float* m = camera.arfProj;
    // Four lines: the camera's centre, then the nine numbers of arfProj in storage order, three to
    // a line.
    const std::string strCamera =
        FormatText("%.9g %.9g %.9g\n%.9g %.9g %.9g\n%.9g %.9g %.9g\n%.9g %.9g %.9g\n",
                   camera.arfCentre[0], camera.arfCentre[1], camera.arfCentre[2], m[0], m[1], m[2],
                   m[3], m[4], m[5], m[6], m[7], m[8]);
    if (WriteText(CameraFileName(strDir, c), strCamera, pOut, pstrError) != 0) {
      return -1;
    }
  }
  return 0;
}

// Writes what a reconstruction can be compared with: per time step the albedo of each texel as a
// ratio to the white target, and per camera a mask of the texels it sees.
int WriteTruth(const CaptureOptions& options, const std::vector<SceneCamera>& cameras,
               std::FILE* pOut, std::string* pstrError) {
  const int iN = options.iTextureSize;
  const std::size_t nTexels = static_cast<std::size_t>(iN) * static_cast<std::size_t>(iN);
  const std::string strDir = OutPath(options, kSampleTruthFolder);
  for (int t = 0; t < options.iTimeSteps; ++t) {
    std::vector<float> ratios(nTexels * 3);
    for (int i = 0; i < iN; ++i) {
      for (int j = 0; j < iN; ++j) {
        float arfPoint[3];
        GridPoint(i, j, iN, arfPoint);
        double arAlbedo[3];
        SampleAlbedo(arfPoint[0], arfPoint[1], t, arAlbedo);
        // Row-major texel index: with iN = 256, texel i = 2, j = 5 is n = 517, and its channels
        // lie at 1551 to 1553.
        const std::size_t n = static_cast<std::size_t>(i) * static_cast<std::size_t>(iN) +
                              static_cast<std::size_t>(j);
        // Dividing by the white target's albedo makes the truth relative: 1 means as bright as the
        // target in that channel.
        for (std::size_t k = 0; k < 3; ++k)
          ratios[3 * n + k] = static_cast<float>(arAlbedo[k] / kWhiteAlbedo);
      }
    }
    if (WriteFloats(strDir + "/" + AlbedoTruthName(t), ratios, pOut, pstrError) != 0) {
      return -1;
    }
  }
  // Warpsmith samples a texel when 1 <= x <= width and 1 <= y <= height; a band around that
  // edge is left open, so float rounding cannot decide a texel's fate.
  constexpr double kEdgeBand = 0.25;
  for (int c = 0; c < options.iCameras; ++c) {
    std::vector<unsigned char> mask(nTexels * 3);
    for (int i = 0; i < iN; ++i) {
      for (int j = 0; j < iN; ++j) {
        float arfPoint[3];
        GridPoint(i, j, iN, arfPoint);
        const double arPoint[3] = {arfPoint[0], arfPoint[1], arfPoint[2]};
        double dX = 0, dY = 0;
        unsigned char bValue = 0;
        // A point that ProjectPoint turns down keeps the mask value 0, the same as one that lands
        // well outside the photo.
        if (ProjectPoint(cameras[static_cast<std::size_t>(c)], arPoint, &dX, &dY)) {
          const auto Inside = [](double d, double dLow, double dHigh) {
            return d >= dLow && d <= dHigh;
          };
          // The narrow range must be tested first, since the wide one contains it. For a width of
          // 480, x from 1.25 to 479.75 counts as seen, the rest of 0.75 to 480.25 is the open
          // band, and beyond that is unseen. Both coordinates must pass, so an x well inside with
          // a y in the band still gives 128.
          if (Inside(dX, 1 + kEdgeBand, options.iWidth - kEdgeBand) &&
              Inside(dY, 1 + kEdgeBand, options.iHeight - kEdgeBand)) {
            bValue = 255;
          } else if (Inside(dX, 1 - kEdgeBand, options.iWidth + kEdgeBand) &&
                     Inside(dY, 1 - kEdgeBand, options.iHeight + kEdgeBand)) {
            bValue = 128;
          }
        }
        const std::size_t n = static_cast<std::size_t>(i) * static_cast<std::size_t>(iN) +
                              static_cast<std::size_t>(j);
        // The image is written with three channels, so the grey value is repeated in each.
        for (std::size_t k = 0; k < 3; ++k) mask[3 * n + k] = bValue;
      }
    }
    const std::string strMask = strDir + "/" + SeenMaskName(c);
    if (WritePngFile(strMask.c_str(), mask.data(), iN, iN) != 0) {
      return WriteError(strMask, PngLastError(), pstrError);
    }
    // Counts texels by their first channel, and only those at 255, so the open band does not add
    // to the percentage printed.
    std::size_t nSeen = 0;
    for (std::size_t n = 0; n < mask.size(); n += 3) nSeen += mask[n] == 255;
    std::fprintf(pOut, "wrote %s: camera %02d sees %.1f%% of the texels\n", strMask.c_str(), c,
                 100.0 * static_cast<double>(nSeen) / static_cast<double>(nTexels));
  }
  return 0;
}

// What one camera sees, pixel by pixel, whatever the light.
struct CameraView {
  // Parallel arrays indexed by row * width + column. They depend on neither light nor time step,
  // so WriteCameraPhotos traces a camera once and uses the result for all its photos.
  std::vector<double> surfX, surfY, vignetting;  // vignetting 0 where the ray misses
};

CameraView TraceCamera(const SceneCamera& camera, int iWidth, int iHeight) {
  CameraView view;
  const std::size_t nPixels = static_cast<std::size_t>(iWidth) * static_cast<std::size_t>(iHeight);
  view.surfX.assign(nPixels, 0);
  view.surfY.assign(nPixels, 0);
  view.vignetting.assign(nPixels, 0);
  for (int r = 0; r < iHeight; ++r) {
    for (int c = 0; c < iWidth; ++c) {
      const std::size_t n = static_cast<std::size_t>(r) * static_cast<std::size_t>(iWidth) +
                            static_cast<std::size_t>(c);
      // Pixel centres are whole positions counted from 1, as in Warpsmith's sampler.
      if (!TracePixel(camera, c + 1, r + 1, &view.surfX[n], &view.surfY[n], &view.vignetting[n])) {
        // Set again in case TracePixel wrote a value before it gave up. The surface position of
        // such a pixel is still used for albedo and irradiance, and this zero is what cancels
        // them, leaving only noise in the photo.
        view.vignetting[n] = 0;
      }
    }
  }
  return view;
}

// The albedo seen at every pixel: of the white target, or of the sample at step iStep.
std::vector<float> AlbedoImage(const CameraView& view, bool bWhiteTarget, int iStep) {
  std::vector<float> albedo(view.surfX.size() * 3);
  for (std::size_t n = 0; n < view.surfX.size(); ++n) {
    double arAlbedo[3];
    SurfaceAlbedo(bWhiteTarget, view.surfX[n], view.surfY[n], iStep, arAlbedo);
    for (std::size_t k = 0; k < 3; ++k) albedo[3 * n + k] = static_cast<float>(arAlbedo[k]);
  }
  return albedo;
}

// One photo: signal = gain x exposure x albedo x irradiance x vignetting, then noise.
std::vector<unsigned char> Expose(const std::vector<float>& albedo,
                                  const std::vector<double>& light, double dExposure,
                                  std::uint64_t nSeed, std::uint64_t nImage) {
  std::vector<unsigned char> pixels(albedo.size());
  for (std::size_t n = 0; n < light.size(); ++n) {
    for (std::size_t k = 0; k < 3; ++k) {
      // light already holds gain, irradiance and vignetting, one value per pixel, while albedo
      // holds three, so albedo must be three times as long as light.
      const double dSignal = dExposure * albedo[3 * n + k] * light[n];
      // The noise is looked up by seed, photo and sample index instead of being drawn from a
      // sequence passed along, so the order in which photos are rendered does not matter.
      pixels[3 * n + k] = ExposeSample(dSignal, SensorNoise(nSeed, nImage, 3 * n + k));
    }
  }
  return pixels;
}

// Packs the four numbers into decimal fields: kind, two digits of step, three of light, two of
// camera. Kind 1, step 2, light 3, camera 4 gives 10200304. Ids stay distinct only while steps and
// cameras are below 100 and lights below 1000, which the bounds in ParseCaptureOptions ensure;
// widening those means widening the fields here.
std::uint64_t PhotoId(PhotoKind kind, int iStep, int iLight, int iCamera) {
  return ((static_cast<std::uint64_t>(kind) * 100 + static_cast<std::uint64_t>(iStep)) * 1000 +
          static_cast<std::uint64_t>(iLight)) *
             100 +
         static_cast<std::uint64_t>(iCamera);
}

// Every photo of camera c: the white target and both exposures of every time step, per light.
int WriteCameraPhotos(const CaptureOptions& options, const SceneCamera& camera, int c,
                      const std::vector<SceneLight>& lights, double dGain, std::FILE* pOut,
                      std::string* pstrError) {
  const int iW = options.iWidth, iH = options.iHeight;
  // The work is ordered by what it depends on: rays once per camera, albedo once per time step,
  // light once per lamp. Only Expose runs for every photo, which is 1 + 2 * iTimeSteps per light.
  const CameraView view = TraceCamera(camera, iW, iH);
  const std::vector<float> whiteAlbedo = AlbedoImage(view, true, 0);
  std::vector<std::vector<float>> sampleAlbedo;
  // All steps are kept in memory because the loop over lights is the outer one. At 480 x 360 each
  // takes about 2 MB, and every parallel job holds its own set.
  for (int t = 0; t < options.iTimeSteps; ++t) sampleAlbedo.push_back(AlbedoImage(view, false, t));
  std::vector<double> light(view.surfX.size());
  for (int l = 0; l < options.iLights; ++l) {
    for (std::size_t n = 0; n < light.size(); ++n) {
      light[n] = dGain * view.vignetting[n] *
                 Irradiance(lights[static_cast<std::size_t>(l)], view.surfX[n], view.surfY[n]);
    }
    const std::string strWhite =
        OutPath(options, kSampleWhiteFolder) + "/" + PairFileName(kPhotoStem, l, c, kPngExt);
    // The target does not change with time, so it has one photo per light and camera, and its id
    // uses step 0.
    if (WritePng(strWhite,
                 Expose(whiteAlbedo, light, kExposureWhite, options.nSeed,
                        PhotoId(kWhitePhoto, 0, l, c)),
                 iW, iH, pOut, pstrError) != 0) {
      return -1;
    }
    for (int t = 0; t < options.iTimeSteps; ++t) {
      const std::vector<float>& albedo = sampleAlbedo[static_cast<std::size_t>(t)];
      const std::string strPhotos = StepDir(options, t) + "/" + kSamplePhotosFolder + "/";
      if (WritePng(
              strPhotos + PairFileName(kHighExposureStem, l, c, kPngExt),
              Expose(albedo, light, kExposureHigh, options.nSeed, PhotoId(kHighPhoto, t, l, c)), iW,
              iH, pOut, pstrError) != 0 ||
          WritePng(strPhotos + PairFileName(kLowExposureStem, l, c, kPngExt),
                   Expose(albedo, light, kExposureLow, options.nSeed, PhotoId(kLowPhoto, t, l, c)),
                   iW, iH, pOut, pstrError) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

// The cameras' photos, in up to options.iJobs processes at a time. A child that fails says why
// itself; then *pstrError stays empty. Processes, not threads: the
// PNG writer keeps its libpng state in module-level handles. Every photo depends only on its
// own (light, camera, step), so the bytes are the same for any number of jobs.
int WritePhotos(const CaptureOptions& options, const std::vector<SceneCamera>& cameras,
                const std::vector<SceneLight>& lights, std::FILE* pOut, std::string* pstrError) {
  // Computed once from all the lights, before any fork, so that every photo shares one gain and
  // the sample can be compared with the white target.
  const double dGain = SensorGain(lights.data(), options.iLights);
  // Without a second process to gain from, the work stays in this one, and a failure's text comes
  // back in *pstrError instead of being printed here.
  if (options.iJobs <= 1 || options.iCameras == 1) {
    for (int c = 0; c < options.iCameras; ++c) {
      if (WriteCameraPhotos(options, cameras[static_cast<std::size_t>(c)], c, lights, dGain, pOut,
                            pstrError) != 0) {
        return -1;
      }
    }
    return 0;
  }
  std::fflush(pOut);             // else every child would print what is still buffered
  std::map<pid_t, int> running;  // process -> camera
  int iResult = 0;
  int c = 0;
  // Starts cameras while a slot is free, otherwise waits for one child to end. With 4 cameras and
  // 2 jobs, cameras 0 and 1 start, and camera 2 follows as soon as either is done. After a failure
  // no new camera starts, but the loop goes on until the running children have been waited for.
  while (running.size() > 0 || (c < options.iCameras && iResult == 0)) {
    if (c < options.iCameras && iResult == 0 && static_cast<int>(running.size()) < options.iJobs) {
      const pid_t pid = fork();
      if (pid == 0) {
        // A child is a run of its own: it says why it failed, and its parent only that it did.
        std::string strChildError;
        // The child works on its own copy of cameras, lights and c as they were at the fork, so
        // nothing has to be sent to it. Its only results are the files, the printed lines and the
        // exit status.
        const int iChild = WriteCameraPhotos(options, cameras[static_cast<std::size_t>(c)], c,
                                             lights, dGain, pOut, &strChildError);
        if (iChild != 0) std::fprintf(pOut, "make-sample-capture: %s\n", strChildError.c_str());
        // _exit does not flush stdio buffers, so a message still held there would be lost without
        // this.
        std::fflush(pOut);
        _exit(iChild == 0 ? 0 : 1);  // nothing of the parent's to tidy up
      }
      if (pid < 0) {
        *pstrError =
            FormatText("cannot start a process for camera %02d: %s", c, std::strerror(errno));
        iResult = -1;
      } else {
        running[pid] = c++;
      }
      continue;
    }
    int iStatus = 0;
    const pid_t pid = waitpid(-1, &iStatus, 0);
    if (pid < 0) break;  // no child left
    const auto found = running.find(pid);
    // waitpid(-1) reports any child of this process, including one that was not started by this
    // loop; such a child belongs to no camera.
    if (found == running.end()) continue;
    // A child killed by a signal could not explain itself, so the parent does. Only the first
    // message is kept, which relies on *pstrError being empty on entry. A child that exits with 1
    // has printed its reason and only sets iResult.
    if (WIFSIGNALED(iStatus) && pstrError->empty()) {
      *pstrError = FormatText("the process for camera %02d died of signal %d", found->second,
                              WTERMSIG(iStatus));
    }
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0) iResult = -1;
    running.erase(found);
  }
  return iResult;
}

}  // namespace

// Returns 0 to go on, 1 after --help and -1 after a refusal. Options take effect in order, so a
// repeated one overrides the earlier value, a bad value before --help is still refused, and
// *pOptions may be partly changed when the result is not 0.
int ParseCaptureOptions(int argc, char** argv, CaptureOptions* pOptions, std::FILE* pOut) {
  // The values must stay clear of the characters that getopt_long can return here, 'h', '?' and
  // ':', and of its end mark -1; counting up from 1 does that.
  enum {
    kOut = 1,
    kSampleId,
    kWidth,
    kHeight,
    kTextureSize,
    kLights,
    kCameras,
    kTimeSteps,
    kSeed,
    kJobs
  };
  static const option kOptions[] = {
      {"out", required_argument, nullptr, kOut},
      {"sample-id", required_argument, nullptr, kSampleId},
      {"width", required_argument, nullptr, kWidth},
      {"height", required_argument, nullptr, kHeight},
      {"texture-size", required_argument, nullptr, kTextureSize},
      {"lights", required_argument, nullptr, kLights},
      {"cameras", required_argument, nullptr, kCameras},
      {"time-steps", required_argument, nullptr, kTimeSteps},
      {"seed", required_argument, nullptr, kSeed},
      {"jobs", required_argument, nullptr, kJobs},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // One row per whole-number option. A new one needs a row in kBounds as well as an entry in
  // kOptions, or its value would be accepted and dropped.
  struct Bounds {
    int iOption;
    const char* strName;
    int iLow, iHigh;
    int* piValue;
  };
  // Names stay of fixed width (%03d lights, %02d cameras and steps) within these bounds.
  const Bounds kBounds[] = {
      {kWidth, "--width", 16, 8192, &pOptions->iWidth},
      {kHeight, "--height", 16, 8192, &pOptions->iHeight},
      {kTextureSize, "--texture-size", 2, 4096, &pOptions->iTextureSize},
      {kLights, "--lights", 1, 999, &pOptions->iLights},
      {kCameras, "--cameras", 1, 99, &pOptions->iCameras},
      {kTimeSteps, "--time-steps", 1, 99, &pOptions->iTimeSteps},
      {kJobs, "--jobs", 1, 256, &pOptions->iJobs},
  };
  optind = 0;  // GNU: start afresh, so the run can be called more than once
  // Keeps getopt_long from printing to standard error; Refuse reports to pOut instead.
  opterr = 0;
  int iOption;
  // The leading colon in ":h" makes a missing value come back as ':' rather than '?', which lets
  // the two get different messages.
  while ((iOption = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
    if (iOption == 'h') {
      std::fprintf(pOut, "%s", kCaptureUsage);
      return 1;
    }
    if (iOption == '?') return Refuse(pOut, FormatText("unknown option %s", argv[optind - 1]));
    if (iOption == ':') return Refuse(pOut, FormatText("%s needs a value", argv[optind - 1]));
    if (iOption == kOut) {
      // With an empty folder, OutPath would yield "/" plus the name, at the root of the file
      // system.
      if (*optarg == '\0') return Refuse(pOut, "--out needs a directory");
      pOptions->strOutDir = optarg;
    } else if (iOption == kSampleId) {
      // It names directories and pages: one path component.
      if (*optarg == '\0' || std::strchr(optarg, '/') || std::strcmp(optarg, ".") == 0 ||
          std::strcmp(optarg, "..") == 0) {
        return Refuse(pOut, FormatText("--sample-id must be a file name, not \"%s\"", optarg));
      }
      pOptions->strSampleId = optarg;
    } else if (iOption == kSeed) {
      if (ParseSeed(optarg, &pOptions->nSeed) != 0) {
        return Refuse(pOut, FormatText("--seed must be a whole number from 0, not \"%s\"", optarg));
      }
    }
    // Runs after every option; --out, --sample-id and --seed match no row and pass through
    // untouched. On a match ParseBoundedInt stores the value straight into *pOptions.
    for (const Bounds& bounds : kBounds) {
      if (bounds.iOption == iOption &&
          ParseBoundedInt(optarg, bounds.iLow, bounds.iHigh, bounds.piValue) != 0) {
        return Refuse(pOut, FormatText("%s must be a whole number from %d to %d, not \"%s\"",
                                       bounds.strName, bounds.iLow, bounds.iHigh, optarg));
      }
    }
  }
  // GNU getopt_long moves plain arguments behind the options, so this also catches one that stood
  // before them.
  if (optind < argc) return Refuse(pOut, FormatText("unexpected argument %s", argv[optind]));
  return 0;
}

// On failure it stops at the first step that went wrong and leaves the files written so far in
// place. *pstrError can then be empty, when a child has already printed the reason.
int WriteSampleCapture(const CaptureOptions& options, std::FILE* pOut, std::string* pstrError) {
  // The writers do not create folders themselves, so any new output folder has to be added to this
  // list.
  std::vector<std::string> dirs = {OutPath(options, kSamplePointsFolder),
                                   OutPath(options, kSampleTruthFolder),
                                   OutPath(options, kSampleWhiteFolder)};
  for (int t = 0; t < options.iTimeSteps; ++t) {
    dirs.push_back(StepDir(options, t) + "/" + kSamplePhotosFolder);
  }
  for (const std::string& strDir : dirs) {
    if (MakeDirectory(strDir, pstrError) != 0) return -1;
  }
  std::vector<SceneCamera> cameras;
  for (int c = 0; c < options.iCameras; ++c) {
    cameras.push_back(MakeCamera(c, options.iCameras, options.iWidth, options.iHeight));
  }
  std::vector<SceneLight> lights;
  for (int l = 0; l < options.iLights; ++l) lights.push_back(MakeLight(l, options.iLights));

  if (WritePoints(options, cameras, pOut, pstrError) != 0 ||
      WriteTruth(options, cameras, pOut, pstrError) != 0 ||
      WritePhotos(options, cameras, lights, pOut, pstrError) != 0) {
    return -1;
  }
  // Last, so that its presence means the capture is complete.
  const std::string strSettings = FormatText(
      "sample_id=%s\nwidth=%d\nheight=%d\ntexture_size=%d\nlights=%d\ncameras=%d\n"
      "time_steps=%d\nseed=%" PRIu64
      "\nexp_val_high=%.9g\nexp_val_low=%.9g\nexp_val_spec=%.9g\n"
      "scale=%.9g\nwhite_albedo=%.9g\n",
      options.strSampleId.c_str(), options.iWidth, options.iHeight, options.iTextureSize,
      options.iLights, options.iCameras, options.iTimeSteps, options.nSeed, kExposureHigh,
      kExposureLow, kExposureWhite, kScale, kWhiteAlbedo);
  return WriteText(OutPath(options, kSampleSettingsFile), strSettings, pOut, pstrError);
}

// Everything, errors included, is printed to pOut. The result is 0 for a finished capture or for
// --help, and -1 otherwise.
int RunSampleCapture(int argc, char** argv, std::FILE* pOut) {
  CaptureOptions options;
  // The processors this process may run on, as nproc counts them.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // When the call fails, for instance because the system's processor mask is larger than
  // cpu_set_t, one job is used.
  const int iProcessors = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  // The default does not go through ParseBoundedInt, so it is held to the 1 to 256 of --jobs here.
  // It is set before parsing so that a given --jobs replaces it.
  options.iJobs = std::max(1, std::min(iProcessors, 256));
  const int iParsed = ParseCaptureOptions(argc, argv, &options, pOut);
  if (iParsed != 0) return iParsed > 0 ? 0 : -1;
  std::string strError;
  if (WriteSampleCapture(options, pOut, &strError) == 0) return 0;
  if (!strError.empty()) std::fprintf(pOut, "make-sample-capture: %s\n", strError.c_str());
  return -1;
}
