/*
 * Feeds the log parser literal text first, then the same kind of text through real files and
 * folders, and compares the pairs that come back. The parsing tests need no disk; the reading
 * tests build their logs under the fixture's PathOf folder and check the return code, the error
 * text and the order of the pairs. The reader appends to the vector it is given, so a test that
 * reads twice must empty it in between.
 */
#include "warpsmith_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// A serial run's standard output: a pair with both count lines, an ordinary one, a pair of
// mode 3 in CRLF lines, and the pair an error stopped.
const char kLog[] =
    "Warpsmith: Camera 00, Light 003\n"
    "\t File S-01/photos/refl1_003_00.png\n"
    "\t 12 of 2304 texels fall outside the image and are black\n"
    "\t 8 bit png file saved as S-01/normalizedBTF/norm_btf_003_00.png \n"
    "\t 32 bits float file saved As S-01/normalizedBTF/norm_btf_003_00.float \n"
    "\t 40 of 2304 texels are saturated in both exposures\n"
    "Warpsmith: Camera 01, Light 000\n"
    "\t File S-01/photos/refl1_000_01.png\n"
    "\t 8 bit png file saved as S-01/normalizedBTF/norm_btf_000_01.png \n"
    "Warpsmith: Camera 01, Light 001\r\n"
    "\t File S-01/photos/refl1_001_01.png\r\n"
    "\t 32 bits float file saved As out dir/norm_btf_001_01.float \r\n"
    "Warpsmith: Camera 01, Light 002\n"
    "\t File S-01/photos/refl1_002_01.png\n"
    "Error reading image File S-01/photos/refl1_002_01.png: No such file or directory\n";

TEST(ParseWarpsmithLog, ReadsTheCountsOfEveryFinishedPair) {
  const std::vector<LoggedPair> pairs = ParseWarpsmithLog(kLog);
  // Three of the four headers count, since the last pair has no saved line. The assertion must
  // stop the test here: a longer result would index past kExpected below.
  ASSERT_EQ(3u, pairs.size());
  struct Expected {
    int iCamera, iLight;
    const char* strImage;
    const char* strSaved;
    long long lOutside, lSaturated, lTexels;
  };
  // The initialisers are positional and put lTexels last, unlike LoggedPair. Pair 0 saves a PNG
  // and then a float file, so the PNG is expected; pairs without count lines keep 0 for all three
  // counts. The CRLF pair must lose its trailing space and carriage return but keep the space
  // inside "out dir".
  const Expected kExpected[] = {
      {0, 3, "S-01/photos/refl1_003_00.png", "S-01/normalizedBTF/norm_btf_003_00.png", 12, 40,
       2304},
      {1, 0, "S-01/photos/refl1_000_01.png", "S-01/normalizedBTF/norm_btf_000_01.png", 0, 0, 0},
      {1, 1, "S-01/photos/refl1_001_01.png", "out dir/norm_btf_001_01.float", 0, 0, 0},
  };
  for (size_t n = 0; n < pairs.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(kExpected[n].iCamera, pairs[n].iCamera);
    EXPECT_EQ(kExpected[n].iLight, pairs[n].iLight);
    EXPECT_EQ(kExpected[n].strImage, pairs[n].strImage);
    EXPECT_EQ(kExpected[n].strSaved, pairs[n].strSaved);
    EXPECT_EQ(kExpected[n].lOutside, pairs[n].lOutside);
    EXPECT_EQ(kExpected[n].lSaturated, pairs[n].lSaturated);
    EXPECT_EQ(kExpected[n].lTexels, pairs[n].lTexels);
  }
}

TEST(ParseWarpsmithLog, IgnoresLinesThatOnlyLookAlike) {
  const char kOdd[] =
      "Warpsmith: Camera 00, Light 000 and more\n"  // no header
      "\t 8 bit png file saved as x/norm_btf_000_00.png \n"
      "Warpsmith: Camera 00, Light 001\n"
      "\t 5 of 64 texels are saturated in one exposure\n"  // ends the pair's lines
      "\t 8 bit png file saved as x/norm_btf_001_00.png \n"
      "\t 7 of 64 texels fall outside the image and are black\n";  // outside any pair
  EXPECT_THAT(ParseWarpsmithLog(kOdd), testing::IsEmpty());
}

class ReadWarpsmithLogTest : public TempDirTest {};

TEST_F(ReadWarpsmithLogTest, ReadsAFileOrTheShardsOfAJobLogInJobOrder) {
  WriteAll(PathOf("run.out"), kLog);
  std::vector<LoggedPair> pairs;
  std::string strError;
  ASSERT_EQ(0, ReadWarpsmithLog(PathOf("run.out"), &pairs, &strError)) << strError;
  EXPECT_EQ(3u, pairs.size());

  // warpsmith-parallel's FILE.shards: job 10 after job 2, the standard error beside them and
  // the record of what was printed are no output.
  ASSERT_EQ(0, mkdir(PathOf("run.log.shards").c_str(), 0755));
  // The camera number marks which file a pair came from. It must be a single digit, because the
  // header's leading zero is fixed.
  const auto Pair = [](int iCamera) {
    return "Warpsmith: Camera 0" + std::to_string(iCamera) +
           ", Light 000\n\t File p/refl1_000_00.png\n\t 8 bit png file saved as d/x.png \n";
  };
  // Compared as text, "10.out" sorts before "2.out" and would give cameras 3, 1; job order gives
  // 1, 3.
  WriteAll(PathOf("run.log.shards/10.out"), Pair(3));
  WriteAll(PathOf("run.log.shards/2.out"), Pair(1));
  // Holds a valid pair, so reading it by mistake would show up as a third pair.
  WriteAll(PathOf("run.log.shards/2.out.err"), Pair(5));
  WriteAll(PathOf("run.log.shards/2.printed"), "1\n");
  // Without this the three pairs of run.out would stay in front, making five.
  pairs.clear();
  ASSERT_EQ(0, ReadWarpsmithLog(PathOf("run.log.shards"), &pairs, &strError)) << strError;
  ASSERT_EQ(2u, pairs.size());
  EXPECT_EQ(1, pairs[0].iCamera);
  EXPECT_EQ(3, pairs[1].iCamera);
}

TEST_F(ReadWarpsmithLogTest, SaysWhyALogCannotBeRead) {
  ASSERT_EQ(0, mkdir(PathOf("empty").c_str(), 0755));
  struct Case {
    const char* strName;
    const char* strError;
  };
  const Case kCases[] = {
      {"gone.log", "No such file or directory"},
      {"empty", "a folder without shard outputs <job>.out"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    // Fresh for each case, so a message left by the previous one cannot satisfy the check.
    std::vector<LoggedPair> pairs;
    std::string strError;
    EXPECT_EQ(-1, ReadWarpsmithLog(PathOf(c.strName), &pairs, &strError));
    // The whole message is compared, so the reason must come without the path.
    EXPECT_EQ(c.strError, strError);
  }
}

}  // namespace
