/*
 * Checks the texel statistics on two levels: StatsAccumulator on arrays in memory, and
 * ReadTextureStats on files written to a temporary folder. Expected means are worked out by hand
 * over the texels that count, and the fast PNG path is compared with the plain one on random
 * bytes. The file tests cover a float file larger than one read block, and the exact reason given
 * for each kind of file that is refused.
 */
#include "texture_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Four texels are fewer than a block of 16, so AddPng handles them all in its remainder and the
// block path is not touched here.
TEST(StatsAccumulator, PngTexelsGiveExactMeansBlackAndCapped) {
  // Four texels at scale 200: black, at the cap in one channel, and two ordinary ones.
  const unsigned char pbTexels[] = {0, 0, 0, 250, 10, 20, 100, 40, 0, 50, 150, 249};
  StatsAccumulator sums;
  sums.AddPng(pbTexels, 4, 200);
  const TextureStats stats = sums.Finish();
  EXPECT_EQ(4, stats.lTexels);
  EXPECT_EQ(1, stats.lBlack);
  EXPECT_EQ(1, stats.lAtCap);  // 249 is below the cap
  // Over the three texels that are not black.
  EXPECT_DOUBLE_EQ((250 + 100 + 50) / 200.0 / 3, stats.arfMean[0]);
  // The 0 in the blue channel of (100, 40, 0) does not make that texel black, so the divisor is 3
  // for every channel.
  EXPECT_DOUBLE_EQ((10 + 40 + 150) / 200.0 / 3, stats.arfMean[1]);
  EXPECT_DOUBLE_EQ((20 + 0 + 249) / 200.0 / 3, stats.arfMean[2]);
}

TEST(StatsAccumulator, BlocksEqualTexelByTexelOnAnyTexels) {
  // Bytes drawn mostly from the edges that the blocks' shortcut turns on: 0, 1, 249, 250, 255.
  std::mt19937 random(3);
  // The seed above is fixed, so a failing size and round can be run again with the same bytes.
  const unsigned char kEdges[] = {0, 1, 249, 250, 255};
  // The sizes lie around the block of 16: none, a remainder only, exactly one block, and blocks
  // with a remainder. 4101 texels are 256 blocks and 5 more.
  for (std::size_t nTexels : {0, 1, 15, 16, 17, 33, 100, 4096 + 5}) {
    for (int iRound = 0; iRound < 20; ++iRound) {
      SCOPED_TRACE(testing::Message() << nTexels << " texels, round " << iRound);
      std::vector<unsigned char> texels(nTexels * 3);
      // From 0 in round 0, where every byte is random, to 4 in round 4, where half of them are
      // edge values. Few edges leave some blocks on the quick path, and many send nearly all of
      // them through the texel count.
      const int iEdgeShare = iRound % 5;  // in 8ths
      for (unsigned char& b : texels) {
        b = static_cast<int>(random() % 8) < iEdgeShare ? kEdges[random() % 5]
                                                        : static_cast<unsigned char>(random());
      }
      StatsAccumulator blocks, definition;
      blocks.AddPng(texels.data(), nTexels, 200);
      definition.AddPngOneByOne(texels.data(), nTexels, 200);
      const TextureStats a = blocks.Finish(), b = definition.Finish();
      EXPECT_EQ(b.lTexels, a.lTexels);
      EXPECT_EQ(b.lBlack, a.lBlack);
      EXPECT_EQ(b.lAtCap, a.lAtCap);
      // Compared for equality and not for nearness: both ways divide the same integer sums, so a
      // difference in the last bit is already a failure.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(b.arfMean[k], a.arfMean[k]);
    }
  }
}

TEST(StatsAccumulator, FloatTexelsCountAboveOneAndKeepInfinityOutOfTheMeans) {
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  const float pfTexels[] = {
      0,    0,     0,      // black
      0.5f, 0.25f, 1.0f,   // 1.0 is not above it
      1.5f, 0.5f,  0.25f,  // above 1.0
      0.0f, kInf,  0.0f,   // an infinite ratio: above the cap, in no mean
      kNan, 0.5f,  0.5f,   // in no count and no mean
  };
  StatsAccumulator sums;
  // The split after three texels puts finite values in the first call and the infinity and the NaN
  // in the second, so the totals must carry over between calls.
  sums.AddFloat(pfTexels, 3);
  sums.AddFloat(pfTexels + 9, 2);  // blocks add up as one
  const TextureStats stats = sums.Finish();
  EXPECT_EQ(5, stats.lTexels);
  EXPECT_EQ(1, stats.lBlack);
  // The texel with 1.5 and the one with infinity.
  EXPECT_EQ(2, stats.lAtCap);
  // Only the second and third texels are in the means: red (0.5 + 1.5) / 2, green (0.25 + 0.5) /
  // 2, blue (1.0 + 0.25) / 2.
  EXPECT_DOUBLE_EQ(1.0, stats.arfMean[0]);
  EXPECT_DOUBLE_EQ(0.375, stats.arfMean[1]);
  EXPECT_DOUBLE_EQ(0.625, stats.arfMean[2]);
}

// With no texel left to average, the mean has to be 0 and not NaN, which would fail the
// comparison.
TEST(StatsAccumulator, AllBlackHasZeroMeans) {
  const unsigned char pbTexels[6] = {};
  StatsAccumulator sums;
  sums.AddPng(pbTexels, 2, 200);
  const TextureStats stats = sums.Finish();
  EXPECT_EQ(2, stats.lBlack);
  EXPECT_EQ(0, stats.arfMean[0]);
}

class ReadTextureStatsTest : public TempDirTest {
 protected:
  // The floats are written as they lie in memory, which is also how the reader takes them in.
  void WriteFloats(const std::string& strName, const std::vector<float>& values) {
    WriteAll(PathOf(strName), std::string(reinterpret_cast<const char*>(values.data()),
                                          values.size() * sizeof(float)));
  }
  int Read(const std::string& strName, bool bFloat, TextureStats* pStats, std::string* pstrError) {
    // The scale is 100 and not the 200 of the other tests, so a reader that ignored dScale would
    // be noticed.
    return ReadTextureStats(PathOf(strName), bFloat, 100, &buffers, pStats, pstrError);
  }
  // Shared by all reads of a test, as a thread shares them between textures, so a float file and a
  // PNG pass through the same buffers in turn.
  ReadBuffers buffers;
};

TEST_F(ReadTextureStatsTest, ReadsFloatFilesLargerThanOneBlockAndPngs) {
  // 160 x 160 texels, more than one block of the float reader, every texel 0.25, one 2.0.
  const int iN = 160;
  std::vector<float> values(static_cast<size_t>(iN) * iN * 3, 0.25f);
  // The red channel of the very last texel. The 25600 texels are read as 16384 and then 9216, so
  // this value is only seen if the second block is read and summed.
  values[values.size() - 3] = 2.0f;
  WriteFloats("t.float", values);
  TextureStats stats;
  std::string strError;
  ASSERT_EQ(0, Read("t.float", true, &stats, &strError)) << strError;
  EXPECT_EQ(iN * iN, stats.lTexels);
  EXPECT_EQ(1, stats.lAtCap);
  // One texel is 1.75 above the rest, which raises the mean by 1.75 / 25600.
  EXPECT_NEAR(0.25 + 1.75 / (iN * iN), stats.arfMean[0], 1e-12);

  std::vector<unsigned char> pixels(static_cast<size_t>(4) * 4 * 3, 50);
  // The black texel must not pull the mean down: the other 15 hold 50, so it stays at 50 / 100 =
  // 0.5 where 16 texels would give about 0.47.
  pixels[0] = pixels[1] = pixels[2] = 0;
  ASSERT_EQ(0, WritePngFile(PathOf("t.png").c_str(), pixels.data(), 4, 4));
  ASSERT_EQ(0, Read("t.png", false, &stats, &strError)) << strError;
  EXPECT_EQ(16, stats.lTexels);
  EXPECT_EQ(1, stats.lBlack);
  EXPECT_DOUBLE_EQ(0.5, stats.arfMean[1]);  // 50 at --scale 100
}

TEST_F(ReadTextureStatsTest, RefusesFilesThatAreNoTexture) {
  // 11 floats are 44 bytes, which do not divide by 12. The 18 floats of the next file are 72
  // bytes, whole texels, but 6 of them form no square.
  WriteFloats("short.float", std::vector<float>(2 * 2 * 3 - 1, 0.5f));
  WriteFloats("oblong.float", std::vector<float>(2 * 3 * 3, 0.5f));
  WriteAll(PathOf("empty.float"), "");
  const unsigned char pbPixels[4 * 2 * 3] = {};
  ASSERT_EQ(0, WritePngFile(PathOf("oblong.png").c_str(), pbPixels, 4, 2));
  WriteAll(PathOf("text.png"), "not a PNG at all");
  struct Case {
    const char* strName;
    bool bFloat;
    const char* strError;
  };
  const Case kCases[] = {
      {"short.float", true, "44 bytes, not 12 x N x N"},
      {"oblong.float", true, "72 bytes, not 12 x N x N"},
      {"empty.float", true, "0 bytes, not 12 x N x N"},
      {"gone.float", true, "No such file or directory"},
      {"oblong.png", false, "4 x 2 pixels, not square"},
      {"gone.png", false, "No such file or directory"},
      {"text.png", false, "not a PNG file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    TextureStats stats;
    std::string strError;
    EXPECT_EQ(-1, Read(c.strName, c.bFloat, &stats, &strError));
    EXPECT_EQ(c.strError, strError);
  }
}

}  // namespace
