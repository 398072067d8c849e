// The capture's layout: the name of every file and folder the tools read, write or link, and
// the way back from a name to its numbers. A name is formed here and nowhere else, so adding or
// renaming one touches this module alone.
#pragma once

#include <string>

// Pair files: "<stem>_LLL_CC.<ext>", the light with at least three digits and the camera (the
// view) with at least two; wider numbers keep all their digits.
inline constexpr char kPhotoStem[] = "refl";                // mode 1's photograph
inline constexpr char kHighExposureStem[] = "refl1";        // modes 2-4, in srcImagesDir
inline constexpr char kLowExposureStem[] = "refl0";         // modes 2-4, in srcImagesDir
inline constexpr char kWhiteReferenceStem[] = "gaussSpec";  // in gaussImgagesDir
inline constexpr char kRectifiedStem[] = "btf";             // mode 1's texture
inline constexpr char kNormalizedStem[] = "norm_btf";       // modes 2-4's textures
inline constexpr char kPngExt[] = "png";
inline constexpr char kFloatExt[] = "float";  // modes 3 and 4, always under kNormalizedStem
inline constexpr char kExrExt[] = "exr";      // btf-export's float textures

std::string PairFileName(const char* strStem, int iLight, int iCamera, const char* strExt);

// The light and camera of a file named exactly as PairFileName names it: digits only, no leading
// zero beyond the minimum width, each within int. False for any other name.
bool ParsePairFileName(const std::string& strName, const char* strStem, const char* strExt,
                       int* piLight, int* piCamera);

// The same name as a printf format of the light and then the camera, for a page's script:
// "norm_btf_%03d_%02d.png".
std::string PairFileFormat(const char* strStem, const char* strExt);

// How a message names all pair files of a stem at once: "norm_btf_LLL_CC", or "norm_btf_LLL_VV"
// where the message speaks of views. No extension.
std::string PairFilesShown(const char* strStem, bool bViews);

// The grid and the camera files, in texPointsDir.
inline constexpr char kGridFileName[] = "texturePoints3d.txt";
std::string TexPoints3dFileName(const std::string& strTexPointsDir);
std::string CameraFileName(const std::string& strTexPointsDir, int iCamera);  // "%02d"
// The camera of a name CameraFileName gives (without its folder); false for any other.
bool ParseCameraFileName(const std::string& strName, int* piCamera);

// Time steps: <sampleID>-TT, each with its textures in <sampleID>-TT/normalizedBTF. A folder
// part of the sampleID ("data/S") stays in front.
inline constexpr char kTexturesFolder[] = "normalizedBTF";
std::string TimeStepFolderName(const std::string& strSampleID, int iTime);  // "%02d"
std::string TimeStepTexturesFolder(const std::string& strSampleID, int iTime);
// The time step of a folder named as TimeStepFolderName names it for strSampleID (no folder
// part); false for any other.
bool ParseTimeStepName(const std::string& strFolderName, const std::string& strSampleID,
                       int* piTime);
// How a message names every time step's folder, "<sampleID>-TT", and their textures' folders,
// "<sampleID>-TT/normalizedBTF".
std::string TimeStepFoldersShown(const std::string& strSampleID);
std::string TimeStepTexturesShown(const std::string& strSampleID);

// Pages. Sheetwright's "<sampleID>_lightLL.html", one per light, beside the time-step folders.
std::string OverviewPageName(const std::string& strSampleID, int iLight);
// The pages of a whole capture: "<sampleID>_viewer.html" beside the time-step folders, or
// "viewer.html" inside one destination folder (bFolder, strWhat the folder).
inline constexpr char kViewerPage[] = "viewer.html";
inline constexpr char kReportPage[] = "report.html";
inline constexpr char kReportTable[] = "report.tsv";
std::string CapturePageName(const std::string& strWhat, bool bFolder, const char* strPage);

// Logs. A sharded run keeps each shard's output as "<job>.out" in a folder of its own; the
// job's number, or -1 for any other name.
inline constexpr char kShardOutputSuffix[] = ".out";
long ParseShardOutputName(const std::string& strName);

// make-sample-capture's capture, below its output folder: the grid and cameras in points/, the
// white target's photographs (kPhotoStem) in whiteTarget/, each time step's exposures in
// <sampleID>-TT/photos/, the ground truth in truth/, and its settings, written last.
inline constexpr char kSamplePointsFolder[] = "points";
inline constexpr char kSampleWhiteFolder[] = "whiteTarget";
inline constexpr char kSamplePhotosFolder[] = "photos";
inline constexpr char kSampleTruthFolder[] = "truth";
inline constexpr char kSampleSettingsFile[] = "capture.txt";
std::string AlbedoTruthName(int iTime);  // "albedo_TT.float"
std::string SeenMaskName(int iCamera);   // "seen_CC.png"
