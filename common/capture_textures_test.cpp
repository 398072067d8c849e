// Finding a capture's textures by their names.
#include "capture_textures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// An ofstream creates no folders, so the parents come first. The tests look at names alone, so
// empty files do.
void Touch(const std::string& strPath) {
  fs::create_directories(fs::path(strPath).parent_path());
  std::ofstream(strPath) << "";
}

// (time, light, view, PNG, float) of each texture, in the lister's order.
using Found = std::tuple<int, int, int, bool, bool>;
// Keeps the order, so that comparing whole lists also catches the right textures in the wrong
// order.
std::vector<Found> FoundOf(const CaptureTextures& capture) {
  std::vector<Found> found;
  for (const CaptureTexture& t : capture.textures) {
    found.emplace_back(t.iTime, t.iLight, t.iView, t.bPng, t.bFloat);
  }
  return found;
}

// The names themselves are the layout's; a capture's numbers also stop at kMaxCaptureIndex.
TEST(ParseTextureName, TakesNamesAsWarpsmithWritesThemUpToTheLargestIndex) {
  struct Case {
    const char* strName;
    const char* strExt;
    int iLight;  // -1: not a texture name
    int iView;
  };
  // Light 1000 and view 1000 are spelled as the layout would write them, so only the index limit
  // refuses them. "012_5" fails because the view needs two digits, and the last row is a good name
  // asked for with the other extension.
  const Case kCases[] = {
      {"norm_btf_012_05.png", kPngExt, 12, 5},         {"norm_btf_999_999.png", kPngExt, 999, 999},
      {"norm_btf_999_100.float", kFloatExt, 999, 100}, {"norm_btf_1000_00.png", kPngExt, -1, 0},
      {"norm_btf_000_1000.png", kPngExt, -1, 0},       {"norm_btf_012_5.png", kPngExt, -1, 0},
      {"norm_btf_012_05.png", kFloatExt, -1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    // No case expects -7, so a call that returns true without setting a number shows up below.
    int iLight = -7, iView = -7;
    EXPECT_EQ(c.iLight >= 0,
              ParseTextureName(c.strName, kNormalizedStem, c.strExt, &iLight, &iView));
    if (c.iLight >= 0) {
      EXPECT_EQ(c.iLight, iLight);
      EXPECT_EQ(c.iView, iView);
    }
  }
}

class ListTexturesTest : public TempDirTest {};

TEST_F(ListTexturesTest, FindsPngAndFloatFilesOfEveryTimeStepAndNothingElse) {
  // A time step not normalised yet, gaps, floats with and without their PNG, and the other
  // files a lab's folders hold; created out of order, as a directory read may return them.
  for (const char* strName :
       {"norm_btf_002_01.png", "norm_btf_000_01.float", "norm_btf_000_00.png",
        "norm_btf_000_00.float", "norm_btf_0001_00.float", "btf_001_01.png", "btf_003_00.float",
        "norm_btf_001_01.float.part.h.7.x", "notes.txt"}) {
    Touch(PathOf("S-00/normalizedBTF/") + strName);
  }
  // Step 1 has photographs but no texture folder, and S-02 below is a plain file. Both still get
  // an entry in strFolders, and neither makes the listing fail.
  fs::create_directories(PathOf("S-01/photos"));
  Touch(PathOf("S-03/normalizedBTF/norm_btf_001_04.float"));
  Touch(PathOf("S-02"));
  // None of these three is a step of S: one digit where two are the least, a name with another
  // start, and a number past the limit. Taking light 5 from one would make iLights 6.
  Touch(PathOf("S-4/normalizedBTF/norm_btf_005_05.png"));
  Touch(PathOf("SS-05/normalizedBTF/norm_btf_005_05.png"));
  Touch(PathOf("S-1000/normalizedBTF/norm_btf_005_05.png"));

  CaptureTextures capture;
  std::string strError;
  ASSERT_EQ(0, ListTimeStepTextures(PathOf("S"), &capture, &strError)) << strError;
  EXPECT_TRUE(capture.bTimeSteps);
  EXPECT_EQ(kNormalizedStem, capture.strStem);
  // A PNG and a float with the same numbers share one entry. "norm_btf_0001_00.float" is left out
  // for its extra zero, the btf files for their stem, and the ".part" file because its name does
  // not end in the extension.
  EXPECT_EQ((std::vector<Found>{{0, 0, 0, true, true},
                                {0, 0, 1, false, true},
                                {0, 2, 1, true, false},
                                {3, 1, 4, false, true}}),
            FoundOf(capture));
  // One more than the highest index over all time steps, not the number present: light 2 comes
  // from step 0 and view 4 from step 3, which gives 3 and 5 despite the gaps.
  EXPECT_EQ(3, capture.iLights);
  EXPECT_EQ(5, capture.iViews);
  EXPECT_EQ((std::vector<std::string>{PathOf("S-00/normalizedBTF"), PathOf("S-01/normalizedBTF"),
                                      PathOf("S-02/normalizedBTF"), PathOf("S-03/normalizedBTF")}),
            capture.strFolders);
  EXPECT_EQ(PathOf("S-03/normalizedBTF/norm_btf_001_04.float"),
            CaptureTexturePath(capture, capture.textures[3], true));
  EXPECT_EQ(PathOf("S-00/normalizedBTF/norm_btf_002_01.png"),
            CaptureTexturePath(capture, capture.textures[2], false));
}

TEST_F(ListTexturesTest, TakesADestinationFolderOfEitherMode) {
  struct Case {
    std::vector<const char*> strNames;
    const char* strStem;
    std::vector<Found> found;
  };
  // In the second row btf_003_01.float leaves bFloat false, as floats count under the normalised
  // stem alone. A folder with no textures still succeeds, with the rectified stem and an empty
  // list.
  const Case kCases[] = {
      {{"norm_btf_001_00.png", "norm_btf_001_00.float", "norm_btf_000_02.float"},
       kNormalizedStem,
       {{0, 0, 2, false, true}, {0, 1, 0, true, true}}},
      {{"btf_000_00.png", "btf_003_01.png", "btf_003_01.float", "refl_004_00.png"},
       kRectifiedStem,
       {{0, 0, 0, true, false}, {0, 3, 1, true, false}}},
      // Both: the normalised ones, even as floats alone, are what the folder is for.
      {{"btf_005_00.png", "norm_btf_000_00.float"}, kNormalizedStem, {{0, 0, 0, false, true}}},
      {{"notes.txt"}, kRectifiedStem, {}},
  };
  int iCase = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "case " << iCase);
    // A new folder for each case keeps out the files of earlier ones.
    const std::string strDest = PathOf("dst" + std::to_string(iCase++));
    for (const char* strName : c.strNames) Touch(strDest + "/" + strName);
    CaptureTextures capture;
    std::string strError;
    ASSERT_EQ(0, ListFolderTextures(strDest, &capture, &strError)) << strError;
    EXPECT_EQ(c.strStem, capture.strStem);
    EXPECT_FALSE(capture.bTimeSteps);
    EXPECT_EQ(std::vector<std::string>{strDest}, capture.strFolders);
    EXPECT_EQ(c.found, FoundOf(capture));
  }
}

TEST_F(ListTexturesTest, NamesTheFolderItCannotRead) {
  Touch(PathOf("file"));
  fs::create_directories(PathOf("S-00/normalizedBTF"));
  fs::permissions(PathOf("S-00/normalizedBTF"), fs::perms::none);
  const bool bRoot = geteuid() == 0;  // root reads it all the same
  struct Case {
    bool bFolder;
    std::string strWhat;
    std::string strError;  // empty: listed
  };
  // The message names the folder being read: for a sample ID its folder part, slash kept, or the
  // texture folder of a step already found. A sample with no steps, as T, is an empty capture and
  // not an error.
  const Case kCases[] = {
      {false, PathOf("nodir/S"),
       "Error reading folder " + PathOf("nodir/") + ": " + std::strerror(ENOENT)},
      {true, PathOf("nodir"),
       "Error reading folder " + PathOf("nodir") + ": " + std::strerror(ENOENT)},
      {true, PathOf("file"),
       "Error reading folder " + PathOf("file") + ": " + std::strerror(ENOTDIR)},
      {false, PathOf("S"),
       bRoot
           ? ""
           : "Error reading folder " + PathOf("S-00/normalizedBTF") + ": " + std::strerror(EACCES)},
      {false, PathOf("T"), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strWhat);
    CaptureTextures capture;
    std::string strError;
    // EXPECT rather than ASSERT lets a failed case go on to the others and to the restored
    // permissions at the end.
    EXPECT_EQ(c.strError.empty() ? 0 : -1,
              c.bFolder ? ListFolderTextures(c.strWhat, &capture, &strError)
                        : ListTimeStepTextures(c.strWhat, &capture, &strError));
    EXPECT_EQ(c.strError, strError);
    if (c.strError.empty()) {
      EXPECT_TRUE(capture.textures.empty());
    }
  }
  // Without access for its owner, the folder could not be listed by a later clean-up.
  fs::permissions(PathOf("S-00/normalizedBTF"), fs::perms::owner_all);
}

}  // namespace
