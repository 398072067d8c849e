// The quality table of a capture: one row per (time step, light, view), its statistics, what
// Warpsmith's log said of the pair, and whether it is flagged and why.
#pragma once

#include <string>
#include <vector>

#include "texture_stats.h"

// When a pair is flagged. Shares are fractions of the pair's texels.
struct QualityRules {
  // Black texels beyond those the log puts outside the image, or without a log, beyond the
  // median of the other lights of the view in the time step: the part of the grid it does not
  // see.
  double dMaxBlack = 0.01;
  double dMaxCap = 0.01;        // at the 8-bit cap, or above 1.0 in a float file
  double dMaxSaturated = 0.01;  // saturated in both exposures, from the log
  // A mean is off from its neighbours when it departs from their median by more than
  // dMaxDeviations robust standard deviations (1.4826 x the median absolute deviation) and by
  // more than dMinDeparture of the median. The second keeps tiny departures of a very even
  // capture, whose deviation is near 0, from being flagged.
  double dMaxDeviations = 5;
  double dMinDeparture = 0.25;
};

// Neighbours are judged only in groups of at least this many means: with two, neither can be
// told to be the odd one.
constexpr int kMinNeighbours = 3;

struct QualityPair {
  int iTime = 0;
  int iLight = 0;
  int iView = 0;
  bool bPresent = false;  // a texture file of the pair exists
  bool bFloat = false;    // read from the float file (else the PNG)
  bool bRead = false;     // present and read; else strError says why not when present
  std::string strError;
  TextureStats stats;
  // From Warpsmith's log, -1 when no log covered the pair.
  long long lOutside = -1;
  long long lSaturated = -1;
  std::vector<std::string> reasons;  // empty: not flagged
  double dSeverity = 0;              // for the order of the flagged pairs: larger is worse
};

struct QualityTable {
  int iTimeSteps = 0;
  int iLights = 0;
  int iViews = 0;
  std::vector<QualityPair> pairs;  // at (t * iLights + l) * iViews + v, every triple
  bool bLogged = false;            // a log was read
};

// Sets up every (time step, light, view) of the given extent as missing.
void InitQualityTable(int iTimeSteps, int iLights, int iViews, QualityTable* pTable);

QualityPair& PairAt(QualityTable* pTable, int iTime, int iLight, int iView);
const QualityPair& PairAt(const QualityTable& table, int iTime, int iLight, int iView);

// The pair's mean over its three channels: what neighbours are compared on.
double GreyMean(const QualityPair& pair);

// The median and the median absolute deviation of values (not empty).
void MedianAndMad(std::vector<double> values, double* pdMedian, double* pdMad);

// Fills every pair's reasons and severity by the rules: missing, unreadable, each share over
// its limit, and a mean off from the other lights of its view or from the other views of its
// light in its time step.
void FlagPairs(const QualityRules& rules, QualityTable* pTable);

// The flagged pairs, worst first (ties in time step, light, view order).
std::vector<const QualityPair*> FlaggedPairs(const QualityTable& table);

// The table as tab-separated values with a header line, one line per pair in time step, light,
// view order. Shares are fractions; an empty field is a value not known.
std::string FormatQualityTsv(const QualityTable& table);
