/*
 * Decides which textures of a capture look wrong, and writes the result out. InitQualityTable lays
 * out the grid, the caller fills in what was read, and FlagPairs then judges each pair first by
 * itself and after that against its neighbours. Its findings stay in the pairs as reasons and a
 * severity, which FlaggedPairs sorts by and FormatQualityTsv prints, so both need FlagPairs to
 * have run.
 */
#include "quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text_format.h"

namespace {

// The robust standard deviation of a normal distribution from its median absolute deviation.
constexpr double kMadToSigma = 1.4826;

// A texture without texels counts as a share of 0, which avoids dividing by zero and stays within
// any limit that is not negative.
double Share(long long lCount, long long lTexels) {
  return lTexels > 0 ? static_cast<double>(lCount) / static_cast<double>(lTexels) : 0;
}

std::string Percent(double dShare) { return FormatText("%.1f%%", 100 * dShare); }

// Flags a share over its limit, with the severity as how far over it is.
void CheckShare(double dShare, double dLimit, const char* strWhat, QualityPair* pPair) {
  // A share equal to the limit passes: 1 texel of 100 against 0.01 is no flag, 2 of 100 is.
  if (!(dShare > dLimit)) return;
  pPair->reasons.push_back(Percent(dShare) + " of texels " + strWhat + " (limit " +
                           Percent(dLimit) + ")");
  // A share of 0.10 against a limit of 0.01 has severity 10. With a limit of 0 the largest finite
  // double stands in for the ratio, which still sorts behind the infinity of missing and
  // unreadable pairs. The maximum keeps the worst finding when several rules apply.
  pPair->dSeverity =
      std::max(pPair->dSeverity, dLimit > 0 ? dShare / dLimit : std::numeric_limits<double>::max());
}

// Compares each readable pair of one group (the lights of a view, or the views of a light) with
// the group's median. strOthers names the group for the reason.
void CheckGroup(const QualityRules& rules, const std::vector<QualityPair*>& group,
                const std::string& strOthers) {
  // Also keeps an empty group away from MedianAndMad, which needs at least one value.
  if (static_cast<int>(group.size()) < kMinNeighbours) return;
  std::vector<double> means;
  for (const QualityPair* pPair : group) means.push_back(GreyMean(*pPair));
  double dMedian = 0, dMad = 0;
  MedianAndMad(means, &dMedian, &dMad);
  const double dSigma = kMadToSigma * dMad;
  for (QualityPair* pPair : group) {
    const double dMean = GreyMean(*pPair);
    const double dDeparture = std::fabs(dMean - dMedian);
    const double dFloor = rules.dMinDeparture * dMedian;
    // Both tests must be passed. Around a median of 0.5 with the default 0.25 the floor is 0.125,
    // so a mean of 0.6 is left alone however even the group is. When more than half the group
    // agrees exactly, dSigma is 0 and the floor alone decides.
    if (!(dDeparture > rules.dMaxDeviations * dSigma) || !(dDeparture > dFloor)) continue;
    const std::string strDeviations =
        dSigma > 0 ? FormatText("%.1f robust deviations", dDeparture / dSigma) : "the others agree";
    pPair->reasons.push_back(FormatText("mean %.3f is off from %s (median %.3f, %s)", dMean,
                                        strOthers.c_str(), dMedian, strDeviations.c_str()));
    // Measured in multiples of the floor, as shares are in multiples of their limit, so both kinds
    // sort on one scale. A median of 0 gives no floor to divide by, and the severity is then at
    // least 1.
    pPair->dSeverity = std::max(pPair->dSeverity, dFloor > 0 ? dDeparture / dFloor : 1.0);
  }
}

std::string Field(double dValue) { return FormatText("%.6g", dValue); }

// The median count of black texels of the read textures of one view in one time step.
long long UsualBlack(const QualityTable& table, int iTime, int iView) {
  // The caller asks for the view of a pair that was read, so there is at least one count, that
  // pair's own. A caller without such a pair would hand MedianAndMad an empty list.
  std::vector<double> counts;
  for (int l = 0; l < table.iLights; ++l) {
    const QualityPair& pair = PairAt(table, iTime, l, iView);
    if (pair.bRead) counts.push_back(static_cast<double>(pair.stats.lBlack));
  }
  double dMedian = 0, dMad = 0;
  MedianAndMad(counts, &dMedian, &dMad);
  // With an even number of lights the median can end in .5, and the cast drops it: 2.5 becomes 2.
  return static_cast<long long>(dMedian);
}

}  // namespace

void InitQualityTable(int iTimeSteps, int iLights, int iViews, QualityTable* pTable) {
  pTable->iTimeSteps = iTimeSteps;
  pTable->iLights = iLights;
  pTable->iViews = iViews;
  // Replaces earlier contents, so references and pointers into the old pairs are no longer valid.
  // The factors are widened before multiplying, since the product may not fit an int.
  pTable->pairs.assign(
      static_cast<size_t>(iTimeSteps) * static_cast<size_t>(iLights) * static_cast<size_t>(iViews),
      QualityPair());
  for (int t = 0; t < iTimeSteps; ++t) {
    for (int l = 0; l < iLights; ++l) {
      for (int v = 0; v < iViews; ++v) {
        QualityPair& pair = PairAt(pTable, t, l, v);
        // Each pair carries its own place, because FlagPairs and FormatQualityTsv walk the flat
        // vector without indices.
        pair.iTime = t;
        pair.iLight = l;
        pair.iView = v;
      }
    }
  }
}

QualityPair& PairAt(QualityTable* pTable, int iTime, int iLight, int iView) {
  // View runs fastest, then light, then time step. With 5 lights and 4 views, (0, 2, 1) is at (0 *
  // 5 + 2) * 4 + 1 = 9. The indices must lie within the table's extent, as they are not checked.
  return pTable->pairs[(static_cast<size_t>(iTime) * static_cast<size_t>(pTable->iLights) +
                        static_cast<size_t>(iLight)) *
                           static_cast<size_t>(pTable->iViews) +
                       static_cast<size_t>(iView)];
}

const QualityPair& PairAt(const QualityTable& table, int iTime, int iLight, int iView) {
  // The cast lets both overloads share one index formula. Nothing is written, and the result is
  // const again for the caller.
  return PairAt(const_cast<QualityTable*>(&table), iTime, iLight, iView);
}

double GreyMean(const QualityPair& pair) {
  return (pair.stats.arfMean[0] + pair.stats.arfMean[1] + pair.stats.arfMean[2]) / 3;
}

void MedianAndMad(std::vector<double> values, double* pdMedian, double* pdMad) {
  // Sorts in place, which is why values is taken by copy. An even count averages the two middle
  // values.
  const auto Median = [](std::vector<double>* pValues) {
    std::sort(pValues->begin(), pValues->end());
    const size_t n = pValues->size();
    return n % 2 ? (*pValues)[n / 2] : ((*pValues)[n / 2 - 1] + (*pValues)[n / 2]) / 2;
  };
  *pdMedian = Median(&values);
  // The copy is reused for the distances from the median. For {1, 2, 3, 4} the median is 2.5, the
  // distances sort to 0.5, 0.5, 1.5, 1.5, and their median is 1.
  for (double& dValue : values) dValue = std::fabs(dValue - *pdMedian);
  *pdMad = Median(&values);
}

void FlagPairs(const QualityRules& rules, QualityTable* pTable) {
  for (QualityPair& pair : pTable->pairs) {
    // Results of an earlier run are dropped, so the table can be judged again under other rules.
    // This has to be finished for all pairs before the groups below add their reasons.
    pair.reasons.clear();
    pair.dSeverity = 0;
    if (!pair.bPresent) {
      pair.reasons.push_back("missing");
      // Infinity puts these pairs ahead of those with a finite severity. Their statistics were
      // never filled, so the share rules are skipped.
      pair.dSeverity = std::numeric_limits<double>::infinity();
      continue;
    }
    if (!pair.bRead) {
      pair.reasons.push_back("unreadable: " + pair.strError);
      pair.dSeverity = std::numeric_limits<double>::infinity();
      continue;
    }
    const long long lTexels = pair.stats.lTexels;
    // The log may put more texels outside the image than are black, and the difference is then
    // held at 0. With 30 black and 20 outside, 10 of 100 texels are judged.
    if (pair.lOutside >= 0) {
      CheckShare(Share(std::max(0LL, pair.stats.lBlack - pair.lOutside), lTexels), rules.dMaxBlack,
                 "black inside the image", &pair);
    } else {
      // Without the log, the texels a camera does not see are those black under most of its
      // lights: they are the same for every light, where a dark reference is not.
      const long long lUsual = UsualBlack(*pTable, pair.iTime, pair.iView);
      // With counts of 20, 30, 20, 20 and 20 under five lights the usual count is 20, so just the
      // second light has 10 left over.
      CheckShare(
          Share(std::max(0LL, pair.stats.lBlack - lUsual), lTexels), rules.dMaxBlack,
          FormatText("black beyond those of the other lights of view %02d", pair.iView).c_str(),
          &pair);
    }
    CheckShare(Share(pair.stats.lAtCap, lTexels), rules.dMaxCap,
               pair.bFloat ? "above 1.0" : "at the 8-bit cap of 250", &pair);
    // Skips both -1, where no log covered the pair, and 0.
    if (pair.lSaturated > 0) {
      CheckShare(Share(pair.lSaturated, lTexels), rules.dMaxSaturated,
                 "saturated in both exposures", &pair);
    }
  }
  // Holds pointers into pTable->pairs, through which CheckGroup adds reasons. They stay valid
  // because the vector is not resized here.
  std::vector<QualityPair*> group;
  for (int t = 0; t < pTable->iTimeSteps; ++t) {
    for (int v = 0; v < pTable->iViews; ++v) {
      group.clear();
      for (int l = 0; l < pTable->iLights; ++l) {
        QualityPair& pair = PairAt(pTable, t, l, v);
        if (pair.bRead) group.push_back(&pair);
      }
      CheckGroup(rules, group, FormatText("the other lights of view %02d", v));
    }
    // The second grouping finds a view that is off under every light, which the first cannot see
    // because all means in that view's group are off alike. Neither grouping crosses time steps.
    for (int l = 0; l < pTable->iLights; ++l) {
      group.clear();
      for (int v = 0; v < pTable->iViews; ++v) {
        QualityPair& pair = PairAt(pTable, t, l, v);
        if (pair.bRead) group.push_back(&pair);
      }
      CheckGroup(rules, group, FormatText("the other views of light %03d", l));
    }
  }
}

std::vector<const QualityPair*> FlaggedPairs(const QualityTable& table) {
  // The result points into the table, which must outlive it and keep its pairs in place.
  std::vector<const QualityPair*> flagged;
  for (const QualityPair& pair : table.pairs) {
    if (!pair.reasons.empty()) flagged.push_back(&pair);
  }
  // A stable sort, so equal severities, such as several missing pairs, keep the order of the
  // table.
  std::stable_sort(
      flagged.begin(), flagged.end(),
      [](const QualityPair* pA, const QualityPair* pB) { return pA->dSeverity > pB->dSeverity; });
  return flagged;
}

std::string FormatQualityTsv(const QualityTable& table) {
  std::string strTsv =
      "time_step\tlight\tview\tpresent\tsource\tmean_r\tmean_g\tmean_b\tblack\tat_cap\ttexels"
      "\toutside\tsaturated\tflagged\treason\n";
  for (const QualityPair& pair : table.pairs) {
    strTsv += FormatText("%d\t%d\t%d\t%s\t", pair.iTime, pair.iLight, pair.iView,
                         pair.bPresent ? "yes" : "no");
    if (pair.bRead) {
      const TextureStats& stats = pair.stats;
      strTsv += std::string(pair.bFloat ? "float" : "png") + "\t" + Field(stats.arfMean[0]) + "\t" +
                Field(stats.arfMean[1]) + "\t" + Field(stats.arfMean[2]) + "\t" +
                Field(Share(stats.lBlack, stats.lTexels)) + "\t" +
                Field(Share(stats.lAtCap, stats.lTexels)) + "\t" +
                FormatText("%lld", stats.lTexels) + "\t";
    } else {
      strTsv += pair.bPresent ? std::string(pair.bFloat ? "float" : "png") : std::string();
      // Seven tabs, as many as the branch above writes, end the source and leave six statistics
      // empty. The later columns stay in line that way.
      strTsv += "\t\t\t\t\t\t\t";
    }
    // A known 0 is printed and an unknown -1 leaves the field empty, so the two can be told apart.
    strTsv += (pair.lOutside >= 0 ? FormatText("%lld", pair.lOutside) : "") + "\t";
    strTsv += (pair.lSaturated >= 0 ? FormatText("%lld", pair.lSaturated) : "") + "\t";
    std::string strReason;
    for (const std::string& strPart : pair.reasons) {
      strReason += (strReason.empty() ? "" : "; ") + strPart;
    }
    // A reason quotes a read error, which could hold a tab or a line end.
    std::replace(strReason.begin(), strReason.end(), '\t', ' ');
    std::replace(strReason.begin(), strReason.end(), '\n', ' ');
    strTsv += std::string(pair.reasons.empty() ? "no" : "yes") + "\t" + strReason + "\n";
  }
  return strTsv;
}
