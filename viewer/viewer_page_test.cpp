/*
 * Tests the viewer at three levels: which textures are found, what the formatted page holds, and
 * what a whole run prints, writes and returns. Captures are either made in memory by MakeCapture
 * or laid out on disk as empty files by Touch. To check a page, DataBlockOf cuts out its JSON,
 * ItemsOf splits one array of it and PresenceInPage turns the items back into (light, view) pairs,
 * so tests compare pairs whichever form the page chose. Runs go through RunWithArgs, or through
 * the real executable where exit status, signals or standard output matter.
 */
#include "viewer_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Pair = std::pair<int, int>;  // (light, view)

// The pairs of a time step's list.
std::set<Pair> PairsOf(const std::vector<int>& pairs, int iViews) {
  std::set<Pair> result;
  // Undoes light * iViews + view: with 2 views, 5 is light 2, view 1. iViews must be the count the
  // list was made with, and not 0 unless the list is empty. The set drops order and duplicates, so
  // comparing sets does not check that a list ascends.
  for (const int k : pairs) result.insert({k / iViews, k % iViews});
  return result;
}

// Bytes from base64, written here from the alphabet rather than taken from the code under test.
std::string DecodeBase64(const std::string& strText) {
  const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string strBytes;
  unsigned int iBits = 0;
  int iHeld = 0;
  // Each character adds six bits, and a byte is taken from the top as soon as eight are held.
  // "AQ==" gives 0 and 16: twelve bits held, the byte is 16 >> 4 = 1, and the four bits left over
  // are dropped at the "=". Bits already used stay in iBits; the mask hides them and later shifts
  // push them out.
  for (const char c : strText) {
    if (c == '=') break;
    const size_t nDigit = kAlphabet.find(c);
    // This text is not an error the caller checks for: it is read as flags like any other result
    // and shows up as wrong pairs.
    if (nDigit == std::string::npos) return "not base64";
    iBits = (iBits << 6) | static_cast<unsigned int>(nDigit);
    iHeld += 6;
    if (iHeld >= 8) {
      iHeld -= 8;
      strBytes += static_cast<char>((iBits >> iHeld) & 0xFF);
    }
  }
  return strBytes;
}

// The page's data block, and in it the items of the array named strKey: strings without their
// quotes, arrays of numbers as they are.
std::string DataBlockOf(const std::string& strPage) {
  const std::string kStart = "<script type=\"application/json\" id=\"capture\">";
  const size_t nStart = strPage.find(kStart);
  // An empty block makes ItemsOf return no items, so a page without its data fails on the number
  // of items and not by a crash.
  if (nStart == std::string::npos) return "";
  const size_t nEnd = strPage.find("</script>", nStart);
  return strPage.substr(nStart + kStart.size(), nEnd - nStart - kStart.size());
}
// A small scan, not a JSON parser: it relies on there being no spaces between items, no escaped
// quotes and no arrays nested deeper than one level. From "present":["Aw==",[0,5]] it gets Aw==
// and [0,5]. A key that is not there gives no items, the same as an empty array.
std::vector<std::string> ItemsOf(const std::string& strData, const std::string& strKey) {
  std::vector<std::string> items;
  size_t n = strData.find("\"" + strKey + "\":[");
  if (n == std::string::npos) return items;
  n = strData.find('[', n) + 1;
  while (n < strData.size() && strData[n] != ']') {
    if (strData[n] == ',') ++n;
    const char cOpen = strData[n];
    // A string ends at the next quote and a list at the next bracket, so the bracket that closes a
    // list is not taken for the end of the whole array.
    const size_t nClose = strData.find(cOpen == '"' ? '"' : ']', n + 1);
    if (nClose == std::string::npos) break;
    items.push_back(cOpen == '"' ? strData.substr(n + 1, nClose - n - 1)
                                 : strData.substr(n, nClose + 1 - n));
    n = nClose + 1;
  }
  return items;
}

// The (light, view) pairs of each time step as the page's script reads them: from a flag per
// pair in base64, or from a list of pairs. {-1, k} for a pair beyond the capture.
std::vector<std::set<Pair>> PresenceInPage(const std::string& strPage, int iLights, int iViews) {
  std::vector<std::set<Pair>> steps;
  // Flags come in whole bytes, so the last byte can have spare bits: 3 x 3 pairs use 9 of 16. A
  // spare bit that is set becomes {-1, k}, which matches no expected pair, where dividing alone
  // would make a light that looks plausible.
  const auto PairOf = [&](int k) {
    return k >= 0 && k < iLights * iViews ? Pair{k / iViews, k % iViews} : Pair{-1, k};
  };
  for (const std::string& strItem : ItemsOf(DataBlockOf(strPage), "present")) {
    std::set<Pair> pairs;
    // ItemsOf strips the quotes from a string but leaves a list its brackets, and "[" is no base64
    // digit, so the first character tells the two forms apart.
    if (!strItem.empty() && strItem[0] == '[') {
      // iUsed is the length of the number just read, and the 1 added steps over the comma. In
      // "[0,5]" the numbers are read at 1 and 3, then n is 5 and the loop ends. For "[]" the bound
      // is 1, so stoi is not called on a bracket, which would throw.
      for (size_t n = 1; n < strItem.size() - 1;) {
        size_t iUsed = 0;
        pairs.insert(PairOf(std::stoi(strItem.substr(n), &iUsed)));
        n += iUsed + 1;
      }
    } else {
      const std::string strBytes = DecodeBase64(strItem);
      for (int k = 0; k < static_cast<int>(strBytes.size()) * 8; ++k) {
        // The first pair is in the lowest bit: pair 9 is bit 1 of byte 1.
        if ((static_cast<unsigned char>(strBytes[k / 8]) >> (k % 8)) & 1) pairs.insert(PairOf(k));
      }
    }
    steps.push_back(pairs);
  }
  return steps;
}

// Builds a capture as a page from disk would have it, with bServed left false. Has is a plain
// function pointer, so only lambdas that capture nothing fit. Lights are the outer loop, which
// makes each list ascend as ViewerCapture::present requires. The folder names suit up to ten time
// steps, since the "0" before the number is fixed.
ViewerCapture MakeCapture(int iLights, int iViews, int iTimeSteps, bool (*Has)(int, int, int)) {
  ViewerCapture capture;
  capture.strHeading = "S - t";
  capture.strStem = kNormalizedStem;
  capture.iLights = iLights;
  capture.iViews = iViews;
  for (int t = 0; t < iTimeSteps; ++t) {
    capture.strFolders.push_back("./S-0" + std::to_string(t) + "/normalizedBTF/");
    std::vector<int> pairs;
    for (int l = 0; l < iLights; ++l) {
      for (int v = 0; v < iViews; ++v) {
        if (Has(l, v, t)) pairs.push_back(l * iViews + v);
      }
    }
    capture.iTextures += static_cast<int>(pairs.size());
    capture.present.push_back(pairs);
  }
  return capture;
}

// Empty files are enough for these tests, as textures are found by name and place alone. A file
// that already exists is emptied, and a failure to create one is not reported here.
void Touch(const std::string& strPath) {
  fs::create_directories(fs::path(strPath).parent_path());
  std::ofstream(strPath) << "";
}

// RunViewer on an argv built from strArgs, printing to a tmpfile() read back into *pstrOut.
int RunWithArgs(const std::vector<std::string>& strArgs, std::string* pstrOut) {
  // strArgs starts after the program's name, which is passed by itself, so an empty list stands
  // for the bare command.
  return RunInProcess(RunViewer, "btf-viewer", strArgs, pstrOut);
}

class FindTexturesTest : public TempDirTest {};

TEST_F(FindTexturesTest, FindsEveryTextureOfEveryTimeStepAndNothingElse) {
  // A sampleID that needs escaping, a time step not normalised yet, gaps, and the other files
  // a lab's folders hold.
  const std::string strId = "a b&c";
  // Only the first three names count. The others fail one by one: a float file when not served, a
  // light of four digits, the rectified stem beside normalised files, a partial file's suffix, and
  // a file of another kind.
  for (const char* strName : {"norm_btf_000_00.png", "norm_btf_000_01.png", "norm_btf_002_01.png",
                              "norm_btf_001_00.float", "norm_btf_0001_00.png", "btf_001_01.png",
                              "norm_btf_001_01.png.part77", "notes.txt"}) {
    Touch(PathOf(strId + "-00/normalizedBTF/" + strName));
  }
  // No normalizedBTF below it, yet step 1 must stay in the lists as an empty one, because step 2
  // has a texture and a step's index is its time.
  fs::create_directories(PathOf(strId + "-01/photos"));
  Touch(PathOf(strId + "-02/normalizedBTF/norm_btf_001_01.png"));
  // A plain file where a time-step folder could be.
  Touch(PathOf(strId + "-03"));
  // These four hold a light 5 and a view 5, so accepting any of them would show at once as 6
  // lights and 6 views. Wrong in turn are a one-digit step, a suffix after the step, a different
  // sampleID that starts the same, and a texture outside normalizedBTF.
  Touch(PathOf(strId + "-4/normalizedBTF/norm_btf_005_05.png"));
  Touch(PathOf(strId + "-05.bak/normalizedBTF/norm_btf_005_05.png"));
  Touch(PathOf(strId + "d-06/normalizedBTF/norm_btf_005_05.png"));
  Touch(PathOf(strId + "-07/norm_btf_005_05.png"));
  Touch(PathOf(strId + "_light00.html"));

  ViewerCapture capture;
  std::string strError;
  ASSERT_EQ(0, FindTimeStepTextures(PathOf(strId), &capture, &strError)) << strError;
  EXPECT_EQ(kNormalizedStem, capture.strStem);
  EXPECT_TRUE(capture.bTimeSteps);
  // Counts are one past the highest index, so light 2 makes 3 lights although step 0 has nothing
  // for light 1. The 4 textures are 3 of step 0 and 1 of step 2.
  EXPECT_EQ(3, capture.iLights);
  EXPECT_EQ(2, capture.iViews);
  EXPECT_EQ(4, capture.iTextures);
  // Linked from the folder the page goes to, which is the one holding the time steps.
  EXPECT_EQ(
      (std::vector<std::string>{"./a%20b%26c-00/normalizedBTF/", "./a%20b%26c-01/normalizedBTF/",
                                "./a%20b%26c-02/normalizedBTF/"}),
      capture.strFolders);
  ASSERT_EQ(3u, capture.present.size());
  EXPECT_EQ((std::set<Pair>{{0, 0}, {0, 1}, {2, 1}}), PairsOf(capture.present[0], 2));
  EXPECT_EQ(std::set<Pair>{}, PairsOf(capture.present[1], 2));
  EXPECT_EQ((std::set<Pair>{{1, 1}}), PairsOf(capture.present[2], 2));
}

TEST_F(FindTexturesTest, TakesADestinationFolderOfEitherMode) {
  struct Case {
    std::vector<const char*> strNames;
    const char* strStem;
    std::set<Pair> pairs;
  };
  // The float file in the first case adds no pair, since bServed is false, and refl_004_00.png in
  // the second matches neither stem; counted, it would bring a light 4.
  const Case kCases[] = {
      {{"norm_btf_001_00.png", "norm_btf_001_00.float", "norm_btf_000_02.png"},
       kNormalizedStem,
       {{1, 0}, {0, 2}}},
      {{"btf_000_00.png", "btf_003_01.png", "refl_004_00.png"}, kRectifiedStem, {{0, 0}, {3, 1}}},
      // Both: the normalised ones are what the folder is for.
      {{"btf_005_00.png", "norm_btf_000_00.png"}, kNormalizedStem, {{0, 0}}},
  };
  int iCase = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "case " << iCase);
    // Each case needs a folder of its own: normalised files left by the first would win over the
    // btf_ files of the second.
    const std::string strDest = PathOf("dst" + std::to_string(iCase++));
    for (const char* strName : c.strNames) Touch(strDest + "/" + strName);
    ViewerCapture capture;
    std::string strError;
    ASSERT_EQ(0, FindFolderTextures(strDest, &capture, &strError)) << strError;
    EXPECT_EQ(c.strStem, capture.strStem);
    EXPECT_FALSE(capture.bTimeSteps);
    EXPECT_EQ(std::vector<std::string>{"./"}, capture.strFolders);
    ASSERT_EQ(1u, capture.present.size());
    // The number of views differs by case, 3, 2 and 1, and is what the list was numbered with, so
    // the pairs have to be taken apart with the capture's own iViews.
    EXPECT_EQ(c.pairs, PairsOf(capture.present[0], capture.iViews));
  }
}

TEST_F(FindTexturesTest, SaysInOneLineWhatIsMissing) {
  // S has a float texture only. A page from disk cannot show it, so the message must be the same
  // as for T, which has no folder at all.
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.float"));
  Touch(PathOf("S-01/photos/refl1_000_00.png"));
  Touch(PathOf("empty/notes.txt"));
  // The system's own wording, so that the expected lines hold on any platform.
  const std::string strNoSuchFolder = std::strerror(ENOENT);
  struct Case {
    bool bFolder;
    std::string strWhat;
    std::string strError;
  };
  // A sampleID's folder is the part up to its last slash, which the message keeps: "nodir/". A
  // destination folder is named as given, and when it can be read but holds nothing, both stems
  // are named, since either would have done.
  const Case kCases[] = {
      {false, PathOf("S"),
       "No texture found as " + PathOf("S") + "-TT/normalizedBTF/norm_btf_LLL_VV.png"},
      {false, PathOf("T"),
       "No texture found as " + PathOf("T") + "-TT/normalizedBTF/norm_btf_LLL_VV.png"},
      {false, PathOf("nodir/S"),
       "Error reading folder " + PathOf("nodir/") + ": " + strNoSuchFolder},
      {true, PathOf("empty"),
       "No texture found as " + PathOf("empty/norm_btf_LLL_CC.png") + " or " +
           PathOf("empty/btf_LLL_CC.png")},
      {true, PathOf("nodir"), "Error reading folder " + PathOf("nodir") + ": " + strNoSuchFolder},
      {true, PathOf("empty/notes.txt"),
       "Error reading folder " + PathOf("empty/notes.txt") + ": " + std::strerror(ENOTDIR)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strWhat);
    ViewerCapture capture;
    std::string strError;
    EXPECT_EQ(-1, c.bFolder ? FindFolderTextures(c.strWhat, &capture, &strError)
                            : FindTimeStepTextures(c.strWhat, &capture, &strError));
    EXPECT_EQ(c.strError, strError);
  }
}

TEST(FormatViewerPage, CarriesWhichTexturesExistAndWhereTheyAre) {
  // Shapes whose flags fill no whole byte, and bytes that fill no whole base64 group.
  struct Case {
    int iLights, iViews, iTimeSteps;
  };
  // Both forms of a list occur. For 1 x 1 the flags would take 6 characters with their quotes, so
  // the shorter [0] is written. For 3 x 3 the 9 flags take two bytes and the same 6 characters,
  // which the 7 pairs of step 0 exceed as a list, so base64 is written.
  const Case kCases[] = {{1, 1, 1}, {3, 3, 2}, {5, 5, 1}, {4, 6, 3}, {7, 2, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.iLights << " x " << c.iViews << " x " << c.iTimeSteps);
    // The pattern moves with the time step: step 0 lacks the pairs whose light and view add up to
    // 3 or 7, step 1 those with 0, 4 or 8. Steps written in the wrong order would therefore not
    // match.
    const ViewerCapture capture =
        MakeCapture(c.iLights, c.iViews, c.iTimeSteps,
                    [](int l, int v, int t) { return (l * 7 + v * 3 + t) % 4 != 1; });
    const std::string strPage = FormatViewerPage(capture);
    const std::vector<std::set<Pair>> steps = PresenceInPage(strPage, c.iLights, c.iViews);
    ASSERT_EQ(static_cast<size_t>(c.iTimeSteps), steps.size());
    for (int t = 0; t < c.iTimeSteps; ++t) {
      EXPECT_EQ(PairsOf(capture.present[static_cast<size_t>(t)], c.iViews), steps[t])
          << "time " << t;
    }
    EXPECT_EQ(capture.strFolders, ItemsOf(DataBlockOf(strPage), "folders"));
    // The file name stays a printf format in the page, to be filled in by the script, so its
    // percent signs must arrive unchanged. The text searched for also fixes the order of the keys.
    EXPECT_NE(
        std::string::npos,
        DataBlockOf(strPage).find(
            "\"lights\":" + std::to_string(c.iLights) + ",\"views\":" + std::to_string(c.iViews) +
            ",\"timeSteps\":true,\"names\":{\"png\":\"norm_btf_%03d_%02d.png\"}"));
  }
}

TEST(FormatViewerPage, EscapesTheHeadingAndKeepsToAsciiAndTheDisk) {
  ViewerCapture capture = MakeCapture(2, 2, 1, [](int, int, int) { return true; });
  capture.strHeading = "a<b>&c - x </script> y";
  const std::string strPage = FormatViewerPage(capture);
  const std::string kHeading = "a&lt;b&gt;&amp;c - x &lt;/script&gt; y";
  EXPECT_NE(std::string::npos, strPage.find("<title>" + kHeading + "</title>"));
  EXPECT_NE(std::string::npos, strPage.find("<h1>" + kHeading + "</h1>"));
  // Holds for the fixed parts as well: a <b> in the template or the script would fail here, not
  // only one from the heading.
  EXPECT_EQ(std::string::npos, strPage.find("<b>"));
  // What scripts and tests hold on to.
  for (const char* strId :
       {"<img id=\"texture\"", "<input type=\"range\" id=\"light\"",
        "<input type=\"range\" id=\"view\"", "<input type=\"range\" id=\"time\""}) {
    EXPECT_NE(std::string::npos, strPage.find(strId)) << strId;
  }
  // Nothing from a network, and no byte a wrong charset could garble.
  EXPECT_EQ(std::string::npos, strPage.find("://"));
  for (const char c : strPage) ASSERT_EQ(0, c & 0x80) << "a byte beyond ASCII";
}

TEST(FormatViewerPage, CarriesItsScriptsAsTheirFilesHoldThem) {
  const std::string strViewer = "<script>\n" + ReadAll(VIEWER_JS_PATH) + "</script>\n";
  const std::string strServed = "<script>\n" + ReadAll(VIEWER_SERVED_JS_PATH) + "</script>\n";
  // If a script could not be read, or were empty both here and in the program, the comparison
  // below would compare nothing and still pass.
  ASSERT_GT(strViewer.size(), 1000u);
  ASSERT_GT(strServed.size(), 1000u);
  for (const bool bServed : {false, true}) {
    SCOPED_TRACE(bServed ? "served" : "from disk");
    ViewerCapture capture = MakeCapture(2, 2, 1, [](int, int, int) { return true; });
    capture.bServed = bServed;
    const std::string strPage = FormatViewerPage(capture);
    // The served script builds on the other, so it comes after it, and both end the body.
    const std::string strEnd = bServed ? strViewer + strServed : strViewer;
    // Matching the end of the page as one piece also shows that nothing stands between the scripts
    // or after them.
    EXPECT_THAT(strPage, testing::EndsWith(strEnd + "</body>\n</html>\n"));
  }
}

TEST(FormatViewerPage, StaysSmallForALargeCapture) {
  // 81 lights x 81 views x 10 time steps, all there or with scattered gaps: the flags cost
  // the same either way.
  for (bool (*Has)(int, int, int) : {+[](int, int, int) { return true; },
                                     +[](int l, int v, int t) { return (l + v + t) % 3 != 0; }}) {
    // The plus signs above turn both lambdas into plain function pointers, so the loop's list has
    // a single type.
    ViewerCapture capture = MakeCapture(81, 81, 10, Has);
    capture.strHeading = "S - a title of the usual length for a measured material";
    const std::string strPage = FormatViewerPage(capture);
    // Each step has 6561 flags, which are 821 bytes or 1096 base64 digits, about 11 KB for ten
    // steps. The rest of the limit is for the style, body and script. Written as lists, a full
    // step alone would take over 31 KB.
    EXPECT_LE(strPage.size(), 50u * 1000u);
    EXPECT_EQ(10u, PresenceInPage(strPage, 81, 81).size());
  }
}

TEST_F(FindTexturesTest, ServedTheFloatTexturesCountToo) {
  // PNGs at time 0, floats alone at time 1 and at a light beyond the PNGs.
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.float"));
  Touch(PathOf("S-01/normalizedBTF/norm_btf_003_01.float"));
  for (const bool bServed : {false, true}) {
    SCOPED_TRACE(bServed ? "served" : "from disk");
    CaptureTextures found;
    ViewerCapture capture;
    // Has to be set before the call: FindPageTextures reads it to decide whether float files
    // count.
    capture.bServed = bServed;
    std::string strError;
    ASSERT_EQ(0, FindPageTextures(PathOf("S"), false, &found, &capture, &strError)) << strError;
    // From disk only the one PNG counts, and step 1, left with nothing to show, is dropped.
    // Served, the pair at time 0 has both files but counts once, and the float of light 3 makes 4
    // lights and a second step.
    EXPECT_EQ(bServed ? 2 : 1, capture.iTextures);
    EXPECT_EQ(bServed ? 4 : 1, capture.iLights);
    EXPECT_EQ(bServed ? 2u : 1u, capture.strFolders.size());
    const std::string strPage = FormatViewerPage(capture);
    EXPECT_EQ(bServed, strPage.find("\"served\":true") != std::string::npos);
    // A line of viewer_served.js serves as the sign that the script is in the page; rewording it
    // there means changing it here.
    EXPECT_EQ(bServed, strPage.find("viewer.state = state;") != std::string::npos);
    EXPECT_EQ(bServed, strPage.find("\"float\":\"norm_btf_%03d_%02d.float\"") != std::string::npos);
    if (bServed) {
      // Step 1 has no PNG but keeps its empty list, so present and floats stay equally long. With
      // 2 views, light 3 and view 1 are pair 3 * 2 + 1 = 7.
      EXPECT_EQ((std::vector<std::string>{"[0]", "[]"}), ItemsOf(DataBlockOf(strPage), "present"));
      EXPECT_EQ((std::vector<std::string>{"[0]", "[7]"}), ItemsOf(DataBlockOf(strPage), "floats"));
    }
  }
}

class RunViewerTest : public TempDirTest {};

TEST_F(RunViewerTest, APageGrowsWithTheTexturesPresentNotWithTheLargestIndex) {
  // One stray empty file far beyond a small capture: its flags alone would be a million pairs
  // in each of a thousand time steps.
  for (const char* strName :
       {"S-00/normalizedBTF/norm_btf_000_00.png", "S-00/normalizedBTF/norm_btf_001_01.png",
        "S-01/normalizedBTF/norm_btf_002_00.png", "S-999/normalizedBTF/norm_btf_999_999.png"}) {
    Touch(PathOf(strName));
  }
  std::string strOut;
  ASSERT_EQ(0, RunWithArgs({PathOf("S")}, &strOut)) << strOut;
  const std::string strPage = ReadAll(PathOf("S_viewer.html"));
  // As flags, a million pairs would take about 167 KB a step, or 167 MB in all. As lists most
  // steps are just "[]", and the thousand folder names, at some 25 characters each, become the
  // larger part of the data.
  EXPECT_LE(strPage.size(), 64u * 1000u);
  const std::vector<std::set<Pair>> steps = PresenceInPage(strPage, 1000, 1000);
  ASSERT_EQ(1000u, steps.size());
  EXPECT_EQ((std::set<Pair>{{0, 0}, {1, 1}}), steps[0]);
  EXPECT_EQ((std::set<Pair>{{2, 0}}), steps[1]);
  EXPECT_EQ((std::set<Pair>{{999, 999}}), steps[999]);
  // A step without any folder is still listed, as an empty one.
  EXPECT_EQ(std::set<Pair>{}, steps[500]);
}

TEST_F(RunViewerTest, PrintsTheUsageForAnyOtherCommandLine) {
  // The first four have too few or too many arguments. The last two have a number that would do,
  // and are refused only because an option stands where the title goes.
  const std::vector<std::vector<std::string>> kCommandLines = {
      {},
      {"--textures"},
      {"S", "title", "more"},
      {"--textures", "dst", "title", "more"},
      // An option after what it applies to.
      {"S", "--textures"},
      {"--textures", "dst", "--serve"}};
  for (const std::vector<std::string>& strArgs : kCommandLines) {
    SCOPED_TRACE(testing::Message() << strArgs.size() << " arguments");
    std::string strOut;
    EXPECT_EQ(-1, RunWithArgs(strArgs, &strOut));
    EXPECT_EQ(
        "usage : btf-viewer <sampleID> [title] | btf-viewer --textures <dir> [title]\n"
        "        btf-viewer --serve [--port <port>] [--points <texPointsDir>] (<sampleID> | "
        "--textures "
        "<dir>) [title]\n",
        strOut);
  }
}

TEST_F(RunViewerTest, WritesThePageBesideTheTimeStepsAndSaysWhatItHolds) {
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  Touch(PathOf("S-00/normalizedBTF/norm_btf_002_01.png"));
  Touch(PathOf("S-02/normalizedBTF/norm_btf_001_01.png"));
  std::string strOut;
  ASSERT_EQ(0, RunWithArgs({PathOf("S"), "My sample"}, &strOut)) << strOut;
  // The shape has 3 x 2 x 3 = 18 places, and 18 - 3 = 15 are missing. Step 1 has no folder, yet
  // its 6 places count among them.
  EXPECT_EQ("Wrote " + PathOf("S_viewer.html") +
                ": 3 textures of 3 lights x 2 views x 3 time steps, 15 missing\n",
            strOut);
  const std::string strPage = ReadAll(PathOf("S_viewer.html"));
  EXPECT_NE(std::string::npos, strPage.find("<h1>S - My sample</h1>"));
  EXPECT_EQ(3u, PresenceInPage(strPage, 3, 2).size());
  // Besides the page's name this shows that no partial file was left beside it.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S-02", "S_viewer.html"}), ListDir());

  // Without a title, the heading is the sampleID alone.
  ASSERT_EQ(0, RunWithArgs({PathOf("S")}, &strOut)) << strOut;
  EXPECT_NE(std::string::npos, ReadAll(PathOf("S_viewer.html")).find("<h1>S</h1>"));
}

TEST_F(RunViewerTest, WritesThePageOfADestinationFolderIntoIt) {
  Touch(PathOf("dst/btf_000_00.png"));
  Touch(PathOf("dst/btf_001_01.png"));
  std::string strOut;
  ASSERT_EQ(0, RunWithArgs({"--textures", PathOf("dst"), "white target"}, &strOut)) << strOut;
  // One folder is a single time step, which the line leaves out: 2 x 2 = 4 places, 2 of them
  // filled.
  EXPECT_EQ(
      "Wrote " + PathOf("dst/viewer.html") + ": 2 textures of 2 lights x 2 views, 2 missing\n",
      strOut);
  const std::string strPage = ReadAll(PathOf("dst/viewer.html"));
  // A destination folder is headed by its path as given, where a sampleID is headed by its last
  // part only.
  EXPECT_NE(std::string::npos, strPage.find("<h1>" + PathOf("dst") + " - white target</h1>"));
  EXPECT_NE(std::string::npos,
            strPage.find("\"names\":{\"png\":\"btf_%03d_%02d.png\"},\"folders\":[\"./\"]"));
}

// A stranger sharing the folder waits at the names a run could be expected to use: the page's
// own and its partial file's as earlier versions made it. The run writes a page of its own and
// nothing outside the folder changes.
TEST_F(RunViewerTest, StrangersAtPredictableNamesRedirectNothing) {
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  char strHost[256] = {};
  // The size passed is one less than the array's, so the last byte stays zero and the name is
  // terminated even if it had to be cut short.
  ASSERT_EQ(0, gethostname(strHost, sizeof strHost - 1));
  // The process id is this test's own, so the name fits a run made inside this process.
  const std::string strOld =
      "S_viewer.html.part." + std::string(strHost) + "." + std::to_string(getpid());
  fs::create_directories(PathOf("outside"));
  for (const char* strName : {"page", "partial"}) {
    std::ofstream(PathOf("outside/") + strName) << "private";
    ASSERT_EQ(0, chmod((PathOf("outside/") + strName).c_str(), 0600));
  }
  ASSERT_EQ(0, symlink(PathOf("outside/page").c_str(), PathOf("S_viewer.html").c_str()));
  ASSERT_EQ(0, symlink(PathOf("outside/partial").c_str(), PathOf(strOld).c_str()));
  std::string strOut;
  ASSERT_EQ(0, RunWithArgs({PathOf("S")}, &strOut)) << strOut;
  struct stat info = {};
  // lstat looks at the name itself. stat would follow a link to outside/page, which is a regular
  // file too, and the check would pass even with the link still there.
  ASSERT_EQ(0, lstat(PathOf("S_viewer.html").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_NE(std::string::npos, ReadAll(PathOf("S_viewer.html")).find("<h1>S</h1>"));
  EXPECT_EQ("private", ReadAll(PathOf("outside/page")));
  EXPECT_EQ("private", ReadAll(PathOf("outside/partial")));
  // The link at the partial file's name is still there: the run neither wrote through it nor
  // removed it.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S_viewer.html", strOld, "outside"}), ListDir());
}

TEST_F(RunViewerTest, FailsInOneLineAndLeavesNoFileBehind) {
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  fs::create_directories(PathOf("S_viewer.html"));  // the page cannot take its name
  std::string strOut;
  EXPECT_EQ(-1, RunWithArgs({PathOf("S")}, &strOut));
  // The page is complete by the time it is renamed, and a file cannot be renamed onto a folder,
  // hence EISDIR. The listing after it shows that the partial file was removed again.
  EXPECT_EQ(
      "  -- Error writing file " + PathOf("S_viewer.html") + ": " + std::strerror(EISDIR) + "\n",
      strOut);
  EXPECT_EQ((std::vector<std::string>{"S-00", "S_viewer.html"}), ListDir());

  EXPECT_EQ(-1, RunWithArgs({PathOf("T")}, &strOut));
  EXPECT_EQ("No texture found as " + PathOf("T") + "-TT/normalizedBTF/norm_btf_LLL_VV.png\n",
            strOut);
  EXPECT_EQ(-1, RunWithArgs({"--textures", PathOf("S-00/normalizedBTF/x")}, &strOut));
  EXPECT_EQ("Error reading folder " + PathOf("S-00/normalizedBTF/x") + ": " +
                std::strerror(ENOENT) + "\n",
            strOut);
  // Neither failed search wrote a page: textures are looked for before any file is made.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S_viewer.html"}), ListDir());
}

// Standard output on a full disk loses the line that says what the page holds: the run says
// so on standard error and fails, though the page is written.
TEST_F(RunViewerTest, ARunWhoseLineIsLostSaysSoAndFails) {
  // On Linux every write to this device fails for lack of space, which stands in for a full disk.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this machine has no /dev/full";
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  SpawnOptions options;
  options.strStdout = "/dev/full";
  const RunResult result = RunExecutable(BTF_VIEWER_PATH, {PathOf("S")}, options);
  // A shell sees only the low eight bits of the status, so -1 becomes 255.
  EXPECT_EQ(255, result.iStatus);
  // With standard output sent to the device, what strOut holds here is the message from standard
  // error.
  EXPECT_EQ("btf-viewer: cannot write to standard output: No space left on device\n",
            result.strOut);
  EXPECT_TRUE(FileExists(PathOf("S_viewer.html")));
}

// Stopped by SIGTERM inside the write of its page, btf-viewer removes the partial file and
// dies of the signal; the earlier page stays.
TEST_F(RunViewerTest, StoppedInsideItsWriteItRemovesThePartialPage) {
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  std::ofstream(PathOf("S_viewer.html")) << "earlier";
  SpawnOptions options;
  options.bTraced = true;
  Child child(BTF_VIEWER_PATH, {PathOf("S")}, options);
  child.Start();
  const std::string strPartial = child.RunUntilWriteInto("/S_viewer.html.part.");
  std::string strOut;
  // Finish is called here only if the child was not caught in a write; its result then tells a
  // sandbox that forbids tracing, which skips the test, from a run that wrote no such file, which
  // fails below with its output. When the child was caught, Finish waits until after Release.
  if (strPartial.empty() && child.Finish(&strOut) == kCannotTrace) {
    GTEST_SKIP() << "this sandbox forbids tracing a child, so a run cannot be stopped in the "
                    "middle of a write";
  }
  ASSERT_NE("", strPartial) << strOut;
  child.Release(SIGTERM);
  // A child killed by a signal has no exit status, so -1 is expected here and TermSignal names the
  // cause. Had the program caught SIGTERM and then exited normally, both checks would fail.
  EXPECT_EQ(-1, child.Finish(&strOut));
  EXPECT_EQ(SIGTERM, child.TermSignal());
  EXPECT_EQ((std::vector<std::string>{"S-00", "S_viewer.html"}), ListDir());
  // The old text is intact because the new page was going into a file of its own and had not been
  // renamed yet.
  EXPECT_EQ("earlier", ReadAll(PathOf("S_viewer.html")));
}

TEST_F(RunViewerTest, TheProgramExitsWithWhatTheRunReturns) {
  // The real executable, as a shell sees it: 0 for a page, 255 for any failure.
  RunResult result = RunExecutable(BTF_VIEWER_PATH, {PathOf("S")});
  EXPECT_EQ(255, result.iStatus);
  EXPECT_EQ("No texture found as " + PathOf("S") + "-TT/normalizedBTF/norm_btf_LLL_VV.png\n",
            result.strOut);
  Touch(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"));
  result = RunExecutable(BTF_VIEWER_PATH, {PathOf("S")});
  EXPECT_EQ(0, result.iStatus);
  // With one of everything, each noun has to be singular.
  EXPECT_EQ("Wrote " + PathOf("S_viewer.html") +
                ": 1 texture of 1 light x 1 view x 1 time step, 0 missing\n",
            result.strOut);
}

}  // namespace
