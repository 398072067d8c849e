/*
 * Checks the flagging rules on small made-up tables. EvenTable gives a capture with slight
 * variation that raises no flag; each test then disturbs chosen pairs, runs FlagPairs and compares
 * the complete list of flagged pairs, so a neighbour flagged by mistake fails as well. Where the
 * wording matters the reasons are compared too. The last test fixes the exact text of the table
 * output.
 */
#include "quality.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

// A read texture of 100 texels with grey mean dMean and no black or capped texels.
void SetRead(QualityPair* pPair, double dMean) {
  // With 100 texels a count reads directly as a percentage. Counts already in the pair are not
  // reset, so tests call this before they set black or capped texels. The log fields stay
  // untouched, and at their -1 the black rule falls back on the other lights.
  pPair->bPresent = true;
  pPair->bRead = true;
  pPair->bFloat = true;
  pPair->stats.lTexels = 100;
  for (double& dChannel : pPair->stats.arfMean) dChannel = dMean;
}

// One time step of iLights x iViews, every pair read with a mean that varies a little (as noise
// makes it) around dMean.
QualityTable EvenTable(int iLights, int iViews, double dMean = 0.5) {
  QualityTable table;
  InitQualityTable(1, iLights, iViews, &table);
  for (QualityPair& pair : table.pairs) {
    // The remainder runs from 0 to 4, so the factor lies between 0.98 and 1.02 and the default
    // mean between 0.49 and 0.51. Light 2, view 1 gives 17 % 5 - 2 = 0, hence exactly 0.5.
    SetRead(&pair, dMean * (1 + 0.01 * ((pair.iLight * 7 + pair.iView * 3) % 5 - 2)));
  }
  return table;
}

std::vector<std::string> FlaggedNames(const QualityTable& table) {
  std::vector<std::string> names;
  for (const QualityPair* pPair : FlaggedPairs(table)) {
    // Names are light/view without the time step, in the order of FlaggedPairs, worst first. Tests
    // whose pairs have equal or close severities compare them without order.
    names.push_back(std::to_string(pPair->iLight) + "/" + std::to_string(pPair->iView));
  }
  return names;
}

TEST(MedianAndMad, OddEvenAndOutlier) {
  struct Case {
    std::vector<double> values;
    double dMedian, dMad;
  };
  // In the last case the sorted values are 0.49, 0.5, 0.51, 0.52, 9. The distances from 0.51 sort
  // to 0, 0.01, 0.01, 0.02, 8.49, with 0.01 in the middle.
  const Case kCases[] = {
      {{3}, 3, 0},
      {{1, 2, 3, 4}, 2.5, 1},
      {{0.5, 0.52, 0.49, 0.51, 9}, 0.51, 0.01},  // the outlier moves neither
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    double dMedian = 0, dMad = 0;
    MedianAndMad(c.values, &dMedian, &dMad);
    EXPECT_DOUBLE_EQ(c.dMedian, dMedian);
    // Distances such as 0.51 - 0.5 are not exact in binary, so the deviation gets a small
    // tolerance.
    EXPECT_NEAR(c.dMad, dMad, 1e-12);
  }
}

TEST(FlagPairs, AnEvenCaptureHasNoFlag) {
  // Means differ by 0.02 at the most, far below the floor of about 0.125 that a quarter of the
  // median gives.
  QualityTable table = EvenTable(5, 4);
  FlagPairs(QualityRules(), &table);
  EXPECT_THAT(FlaggedNames(table), ElementsAre());
}

TEST(FlagPairs, EachShareRuleFlagsJustOverItsLimit) {
  struct Case {
    const char* strRule;
    // Lambdas without a capture convert to this plain function pointer, so each case can carry its
    // own change to the pair.
    void (*Make)(QualityPair*);
    const char* strReason;  // empty: not flagged
  };
  const Case kCases[] = {
      {"black at the limit", [](QualityPair* p) { p->stats.lBlack = 1; }, ""},
      {"black over it", [](QualityPair* p) { p->stats.lBlack = 2; },
       "2.0% of texels black beyond those of the other lights of view 01 (limit 1.0%)"},
      {"black outside the image",
       [](QualityPair* p) {
         // 30 - 29 leaves 1 texel in 100, exactly the limit, so there is no flag.
         p->stats.lBlack = 30;
         p->lOutside = 29;
       },
       ""},
      {"black inside the image",
       [](QualityPair* p) {
         p->stats.lBlack = 30;
         p->lOutside = 20;
       },
       "10.0% of texels black inside the image (limit 1.0%)"},
      {"float above 1.0", [](QualityPair* p) { p->stats.lAtCap = 5; },
       "5.0% of texels above 1.0 (limit 1.0%)"},
      {"PNG at the cap",
       [](QualityPair* p) {
         // Just the wording differs from the float case; the count and the limit are the same.
         p->bFloat = false;
         p->stats.lAtCap = 5;
       },
       "5.0% of texels at the 8-bit cap of 250 (limit 1.0%)"},
      {"saturated at the limit", [](QualityPair* p) { p->lSaturated = 1; }, ""},
      {"saturated over it", [](QualityPair* p) { p->lSaturated = 3; },
       "3.0% of texels saturated in both exposures (limit 1.0%)"},
      {"missing", [](QualityPair* p) { p->bPresent = p->bRead = false; }, "missing"},
      {"unreadable",
       [](QualityPair* p) {
         // The pair stays present, which separates unreadable from missing.
         p->bRead = false;
         p->strError = "t.png: not a PNG file";
       },
       "unreadable: t.png: not a PNG file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strRule);
    QualityTable table = EvenTable(4, 4);
    // One pair of sixteen is changed. The other three lights of view 1 have no black texels, so
    // the median there is 0 and the whole count of this pair is judged. Even with this pair
    // missing, three neighbours remain, enough for a group.
    c.Make(&PairAt(&table, 0, 2, 1));
    FlagPairs(QualityRules(), &table);
    const std::vector<std::string> expected =
        *c.strReason ? std::vector<std::string>{"2/1"} : std::vector<std::string>{};
    EXPECT_EQ(expected, FlaggedNames(table));
    if (*c.strReason) {
      EXPECT_THAT(PairAt(table, 0, 2, 1).reasons, ElementsAre(c.strReason));
    }
  }
}

TEST(FlagPairs, WithoutALogTheBlackThatAViewHasUnderEveryLightIsNoFlag) {
  // View 3 does not see a fifth of the grid, under every light; under light 1 its reference is
  // dark on a tenth more. View 0 is black on a tenth under light 2 only.
  QualityTable table = EvenTable(5, 4);
  for (int l = 0; l < 5; ++l) PairAt(&table, 0, l, 3).stats.lBlack = 20;
  // Set after the loop, which would otherwise overwrite it with 20. The counts of view 3 have a
  // median of 20, leaving 10 texels for light 1 and none for the rest.
  PairAt(&table, 0, 1, 3).stats.lBlack = 30;
  // The other four lights have 0 here, so the median is 0 and all 10 texels count.
  PairAt(&table, 0, 2, 0).stats.lBlack = 10;
  FlagPairs(QualityRules(), &table);
  EXPECT_THAT(FlaggedNames(table), UnorderedElementsAre("1/3", "2/0"));
  EXPECT_THAT(PairAt(table, 0, 1, 3).reasons,
              ElementsAre("10.0% of texels black beyond those of the other lights of view 03 "
                          "(limit 1.0%)"));
}

TEST(FlagPairs, LimitsComeFromTheRules) {
  QualityTable table = EvenTable(4, 4);
  PairAt(&table, 0, 1, 1).stats.lBlack = 5;
  PairAt(&table, 0, 2, 2).stats.lAtCap = 5;
  QualityRules rules;
  // The same 5 % is tried against both limits: equal to 0.05 it passes, over 0.04 it is flagged.
  rules.dMaxBlack = 0.05;
  rules.dMaxCap = 0.04;
  FlagPairs(rules, &table);
  EXPECT_THAT(FlaggedNames(table), ElementsAre("2/2"));
}

TEST(FlagPairs, AnOutlierLightIsFlaggedInEveryViewAndNothingElse) {
  // Light 3 at 60 % of the others, in every view: off from the other lights of each view, but
  // not from the other views of its own light, which are all alike.
  QualityTable table = EvenTable(6, 4);
  // In view 2 the means sort to 0.3, 0.49, 0.495, 0.495, 0.505, 0.51, so the median is 0.495 and
  // light 3 departs by 0.195, above the floor of about 0.124. Among its own views the departure is
  // exactly 0.
  for (int v = 0; v < 4; ++v) SetRead(&PairAt(&table, 0, 3, v), 0.3);
  FlagPairs(QualityRules(), &table);
  EXPECT_THAT(FlaggedNames(table), UnorderedElementsAre("3/0", "3/1", "3/2", "3/3"));
  EXPECT_THAT(PairAt(table, 0, 3, 2).reasons,
              ElementsAre(HasSubstr("mean 0.300 is off from the other lights of view 02 "
                                    "(median 0.495")));
}

TEST(FlagPairs, AnOutlierViewAndASinglePairAreFlagged) {
  QualityTable table = EvenTable(4, 5);
  // Within view 4 all means are 0.9 and agree, so these pairs are caught just by the comparison
  // with the other views of their light.
  for (int l = 0; l < 4; ++l) SetRead(&PairAt(&table, 0, l, 4), 0.9);
  // This mean departs by about 0.445, some 3.6 times the floor. The 0.9 of view 4 departs by about
  // 0.4, some 3.3 times, and therefore sorts behind it.
  SetRead(&PairAt(&table, 0, 1, 2), 0.05);
  FlagPairs(QualityRules(), &table);
  // The single pair departs most, so it comes first.
  const std::vector<std::string> flagged = FlaggedNames(table);
  // Stops the test on a wrong count, so that flagged[0] is not read from an empty list.
  ASSERT_EQ(5u, flagged.size());
  EXPECT_EQ("1/2", flagged[0]);
  EXPECT_THAT(flagged, UnorderedElementsAre("1/2", "0/4", "1/4", "2/4", "3/4"));
  // The order is part of the check: FlagPairs goes through the views of a time step before its
  // lights.
  EXPECT_THAT(PairAt(table, 0, 1, 2).reasons,
              ElementsAre(HasSubstr("from the other lights of view 02"),
                          HasSubstr("from the other views of light 001")));
}

TEST(FlagPairs, DeparturesNeedBothTheDeviationsAndTheShare) {
  struct Case {
    const char* strWhat;
    double dOutlier;  // the mean of pair (1, 1), the others near 0.5
    double dMinDeparture;
    double dMaxDeviations;
    bool bFlagged;
  };
  // Near a median of 0.5, a limit of 0.25 asks for a departure of about 0.125 and 0.15 for about
  // 0.075, so 0.6 passes just the second. The mean 0.675 clears 0.125, but 1000 deviations, at a
  // deviation of under 0.01, allow several whole units.
  const Case kCases[] = {
      {"20 % off in an even capture: many deviations, too small a share", 0.6, 0.25, 5, false},
      {"20 % off with a departure limit of 15 %", 0.6, 0.15, 5, true},
      {"35 % off", 0.675, 0.25, 5, true},
      {"35 % off, but within the deviations allowed", 0.675, 0.25, 1000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strWhat);
    QualityTable table = EvenTable(5, 5);
    SetRead(&PairAt(&table, 0, 1, 1), c.dOutlier);
    QualityRules rules;
    rules.dMinDeparture = c.dMinDeparture;
    rules.dMaxDeviations = c.dMaxDeviations;
    FlagPairs(rules, &table);
    EXPECT_EQ(c.bFlagged ? std::vector<std::string>{"1/1"} : std::vector<std::string>{},
              FlaggedNames(table));
  }
}

TEST(FlagPairs, MissingPairsAreNoNeighboursAndTwoAreNoGroup) {
  // Two lights: neither can be told to be the odd one. With a third missing, the same.
  QualityTable table = EvenTable(3, 1);
  // At 0.1 against about 0.5 this light would be far over the floor, but with the third light
  // missing just two means are left, below kMinNeighbours. Each light also has a single view, so
  // no group is judged at all.
  SetRead(&PairAt(&table, 0, 0, 0), 0.1);
  PairAt(&table, 0, 2, 0).bPresent = PairAt(&table, 0, 2, 0).bRead = false;
  FlagPairs(QualityRules(), &table);
  EXPECT_THAT(FlaggedNames(table), ElementsAre("2/0"));
  EXPECT_THAT(PairAt(table, 0, 2, 0).reasons, ElementsAre("missing"));
}

TEST(FlagPairs, TimeStepsAreJudgedApart) {
  // A stain darkens the whole of time step 1: no pair is off from its neighbours.
  QualityTable table;
  InitQualityTable(2, 4, 4, &table);
  // Within a step all means are the same, so deviation and departure are both 0. The comparisons
  // are strict, and 0 is not more than 0.
  for (QualityPair& pair : table.pairs) SetRead(&pair, pair.iTime == 0 ? 0.5 : 0.2);
  FlagPairs(QualityRules(), &table);
  EXPECT_THAT(FlaggedNames(table), ElementsAre());
}

TEST(FormatQualityTsv, AnExactSmallTable) {
  QualityTable table;
  InitQualityTable(1, 2, 2, &table);
  QualityPair& png = PairAt(&table, 0, 0, 0);
  SetRead(&png, 0.5);
  png.bFloat = false;
  png.stats.arfMean[0] = 0.25;
  png.stats.lBlack = 3;
  // All three black texels lie outside the image, so none count against the pair, while the black
  // column still shows 0.03. The saturated 0 must be printed as a known value.
  png.lOutside = 3;
  png.lSaturated = 0;
  QualityPair& clipped = PairAt(&table, 0, 0, 1);
  // With two lights and two views no group reaches three, so this mean is not compared with its
  // neighbours and the cap is the sole reason.
  SetRead(&clipped, 2.125);
  clipped.stats.lAtCap = 100;
  QualityPair& bad = PairAt(&table, 0, 1, 0);
  bad.bPresent = true;
  // The tab and the line end in this error would break the row apart; the expected text has a
  // space for each.
  bad.strError = "S-00/normalizedBTF/norm_btf_001_00.png:\tnot\na PNG file";
  // The fourth pair was never touched and appears as missing. Without this call the reason column
  // would be empty for all four.
  FlagPairs(QualityRules(), &table);
  EXPECT_EQ(
      "time_step\tlight\tview\tpresent\tsource\tmean_r\tmean_g\tmean_b\tblack\tat_cap\ttexels"
      "\toutside\tsaturated\tflagged\treason\n"
      "0\t0\t0\tyes\tpng\t0.25\t0.5\t0.5\t0.03\t0\t100\t3\t0\tno\t\n"
      "0\t0\t1\tyes\tfloat\t2.125\t2.125\t2.125\t0\t1\t100\t\t\tyes\t100.0% of texels above 1.0 "
      "(limit 1.0%)\n"
      "0\t1\t0\tyes\tpng\t\t\t\t\t\t\t\t\tyes\tunreadable: S-00/normalizedBTF/norm_btf_001_00.png:"
      " not a PNG file\n"
      "0\t1\t1\tno\t\t\t\t\t\t\t\t\t\tyes\tmissing\n",
      FormatQualityTsv(table));
}

}  // namespace
