/*
 * Turns a finished quality table into one HTML page by appending to a string from top to bottom.
 * FormatReportPage writes the summary, the flagged pairs, the rules and an empty heatmap
 * container, then embeds the JSON from FormatReportData for the script to draw. The table must be
 * read and flagged beforehand, since no rule is applied here: a pair counts as flagged when its
 * list of reasons is not empty. Shares stay fractions from 0 to 1 in the data and become
 * percentages only in the text of the rules.
 */
#include "report_page.h"

#include <cmath>

#include "html_text.h"
#include "report_template.h"
#include "text_format.h"
#include "web_page.h"

namespace {

// Takes a fraction, not a percentage: 0.0125 gives "1.25%".
std::string Percent(double dShare) { return FormatText("%.4g%%", 100 * dShare); }

// A texture without texels gives 0. The division would give NAN, which the page shows as not
// known.
double Share(long long lCount, long long lTexels) {
  return lTexels > 0 ? static_cast<double>(lCount) / static_cast<double>(lTexels) : 0;
}

// A number for the page's JSON: finite, or null.
std::string JsonNumber(double dValue) {
  // printf writes NAN as nan, for which JSON has no token, and one such value would make the whole
  // data block fail to parse.
  return std::isfinite(dValue) ? FormatText("%.5g", dValue) : "null";
}

// One statistic per pair, for the heatmaps; null where it is not known.
struct StatColumn {
  const char* strKey;
  const char* strName;
  // True when the values and the limit are fractions of the texels, not reflectances.
  bool bShare;
  double dLimit;  // < 0: none
  // A plain function pointer is enough because the lambdas capture nothing. NAN stands for a value
  // that is not known.
  double (*Value)(const QualityPair&);
};

// The state, flagged and values sequences all follow the order of table.pairs, so position n means
// the same pair in each. A loop that skipped a pair would shift every later one.
std::string FormatReportData(const QualityTable& table, const QualityRules& rules,
                             const ReportPageInfo& info) {
  // Built on each call because the limits come from the rules. Keys and names go into the JSON
  // unescaped, so they must hold no quote or backslash.
  const StatColumn kColumns[] = {
      {"mean_r", "Mean reflectance, red", false, -1,
       [](const QualityPair& p) { return p.bRead ? p.stats.arfMean[0] : NAN; }},
      {"mean_g", "Mean reflectance, green", false, -1,
       [](const QualityPair& p) { return p.bRead ? p.stats.arfMean[1] : NAN; }},
      {"mean_b", "Mean reflectance, blue", false, -1,
       [](const QualityPair& p) { return p.bRead ? p.stats.arfMean[2] : NAN; }},
      {"black", "Black texels", true, rules.dMaxBlack,
       [](const QualityPair& p) { return p.bRead ? Share(p.stats.lBlack, p.stats.lTexels) : NAN; }},
      {"at_cap", "Texels at the 8-bit cap of 250 or above 1.0", true, rules.dMaxCap,
       [](const QualityPair& p) { return p.bRead ? Share(p.stats.lAtCap, p.stats.lTexels) : NAN; }},
      {"outside", "Texels outside the image (log)", true, -1,
       [](const QualityPair& p) {
         // A negative count means not known and must not look like a count of 0. The texture has
         // to be read as well, because its own texel count is the divisor: 50 of 1000 texels give
         // 0.05.
         return p.bRead && p.lOutside >= 0 ? Share(p.lOutside, p.stats.lTexels) : NAN;
       }},
      {"saturated", "Texels saturated in both exposures (log)", true, rules.dMaxSaturated,
       [](const QualityPair& p) {
         return p.bRead && p.lSaturated >= 0 ? Share(p.lSaturated, p.stats.lTexels) : NAN;
       }},
  };
  std::string strData =
      FormatText("{\"lights\":%d,\"views\":%d,\"timeSteps\":%d,\"showTime\":%s,\"viewer\":\"%s\",",
                 table.iLights, table.iViews, table.iTimeSteps, info.bTimeSteps ? "true" : "false",
                 info.strViewerLink.c_str());
  // One character per pair: 0 missing, 1 read, 2 unreadable; and the flagged ones.
  strData += "\"state\":\"";
  for (const QualityPair& pair : table.pairs)
    strData += !pair.bPresent ? '0' : pair.bRead ? '1' : '2';
  strData += "\",\"flagged\":\"";
  for (const QualityPair& pair : table.pairs) strData += pair.reasons.empty() ? '0' : '1';
  strData += "\",\"stats\":[";
  bool bFirst = true;
  for (const StatColumn& column : kColumns) {
    strData += bFirst ? "" : ",";
    bFirst = false;
    // A limit of 0 is a real limit, so only a negative one becomes null.
    strData += FormatText("{\"key\":\"%s\",\"name\":\"%s\",\"share\":%s,\"limit\":%s,\"values\":[",
                          column.strKey, column.strName, column.bShare ? "true" : "false",
                          column.dLimit >= 0 ? JsonNumber(column.dLimit).c_str() : "null");
    for (size_t n = 0; n < table.pairs.size(); ++n) {
      strData += (n ? "," : "") + JsonNumber(column.Value(table.pairs[n]));
    }
    strData += "]}";
  }
  return strData + "]}";
}

std::string Cell(const std::string& strText) { return "<td>" + strText + "</td>"; }

}  // namespace

// The ampersands are written as HTML entities, so the result goes into an href attribute as it is.
// Escaping it again, or using it outside HTML, would break the parameters.
std::string ViewerLink(const ReportPageInfo& info, const QualityPair& pair) {
  std::string strLink = info.strViewerLink + FormatText("#l=%d&amp;v=%d", pair.iLight, pair.iView);
  if (info.bTimeSteps) strLink += FormatText("&amp;t=%d", pair.iTime);
  return strLink;
}

std::string FormatReportPage(const QualityTable& table, const QualityRules& rules,
                             const ReportPageInfo& info) {
  std::string strPage = PageStart(info.strHeading + " - quality report");
  strPage += kReportStyle;
  strPage +=
      "</head>\n<body>\n<h1>" + EscapeHtmlText(info.strHeading) + " &#8212; quality report</h1>\n";

  // The summary, per time step and in all.
  std::vector<int> present(static_cast<size_t>(table.iTimeSteps), 0);
  std::vector<int> flagged(present.size(), 0);
  for (const QualityPair& pair : table.pairs) {
    // The bools add as 0 or 1. The index is not checked, so iTime must lie below table.iTimeSteps.
    present[static_cast<size_t>(pair.iTime)] += pair.bPresent;
    flagged[static_cast<size_t>(pair.iTime)] += !pair.reasons.empty();
  }
  // The pairs of one time step, from which the missing ones follow: 3 lights and 4 views make 12,
  // so 10 present leave 2 missing. A texture that is there but cannot be read counts as present.
  const int iPairs = table.iLights * table.iViews;
  int iPresent = 0, iFlagged = 0;
  strPage += "<section id=\"summary\">\n<h2>Summary</h2>\n<table>\n<tr><th>" +
             std::string(info.bTimeSteps ? "Time step" : "Folder") +
             "</th><th>Textures</th><th>Missing</th><th>Flagged</th></tr>\n";
  for (size_t t = 0; t < present.size(); ++t) {
    iPresent += present[t];
    iFlagged += flagged[t];
    strPage += "<tr>" + Cell(info.bTimeSteps ? FormatText("%02zu", t) : "all") +
               Cell(FormatText("%d", present[t])) + Cell(FormatText("%d", iPairs - present[t])) +
               Cell(FormatText("%d", flagged[t])) + "</tr>\n";
  }
  // With a single time step, a total would only repeat its row.
  if (present.size() > 1) {
    strPage += "<tr class=\"total\">" + Cell("all") + Cell(FormatText("%d", iPresent)) +
               Cell(FormatText("%d", iPairs * table.iTimeSteps - iPresent)) +
               Cell(FormatText("%d", iFlagged)) + "</tr>\n";
  }
  strPage += "</table>\n";
  strPage += "<p>" + Counted(table.iLights, "light") + " &#215; " + Counted(table.iViews, "view");
  if (info.bTimeSteps) strPage += " &#215; " + Counted(table.iTimeSteps, "time step");
  strPage += ". Textures are read from their float files where present, else from the PNGs, " +
             FormatText("whose values are reflectance &#215; %g.", info.dScale) + " ";
  strPage += info.iLogs > 0 ? "Warpsmith's output was read from " + Counted(info.iLogs, "log") + "."
                            : std::string(
                                  "No Warpsmith log was given (--log), so texels outside "
                                  "the image and saturated ones are not known.");
  strPage += " The whole table: <a id=\"tsv\" href=\"" + info.strTsvLink + "\">" +
             EscapeHtmlText(info.strTsvLink) + "</a>.</p>\n</section>\n";

  // The flagged pairs, worst first.
  const std::vector<const QualityPair*> worst = FlaggedPairs(table);
  strPage += "<section>\n<h2>Flagged pairs, worst first</h2>\n";
  if (worst.empty()) {
    strPage += "<p id=\"noneFlagged\">No pair is flagged.</p>\n";
  } else {
    strPage += "<table id=\"flagged\">\n<tr><th>#</th>" +
               std::string(info.bTimeSteps ? "<th>Time step</th>" : "") +
               "<th>Light</th><th>View</th><th>Reason</th></tr>\n";
    int iRank = 0;
    for (const QualityPair* pPair : worst) {
      std::string strReason;
      // One pair can have several reasons. They share a row, joined by semicolons, each escaped
      // first.
      for (const std::string& strPart : pPair->reasons) {
        strReason += (strReason.empty() ? "" : "; ") + EscapeHtmlText(strPart);
      }
      // The attributes carry plain indexes while the cells pad them: light 7 is 7 here but shows
      // as 007.
      strPage += FormatText("<tr data-t=\"%d\" data-l=\"%d\" data-v=\"%d\">", pPair->iTime,
                            pPair->iLight, pPair->iView);
      strPage += Cell(FormatText("%d", ++iRank));
      if (info.bTimeSteps) strPage += Cell(FormatText("%02d", pPair->iTime));
      strPage += Cell(FormatText("%03d", pPair->iLight)) + Cell(FormatText("%02d", pPair->iView));
      strPage +=
          "<td><a href=\"" + ViewerLink(info, *pPair) + "\">" + strReason + "</a></td></tr>\n";
    }
    strPage += "</table>\n";
  }
  strPage += "</section>\n";

  // The rules, as set for this report.
  strPage += "<section id=\"rules\">\n<h2>Rules</h2>\n<ul>\n";
  strPage +=
      "<li>A missing texture (no PNG and no float file in the extent of lights, views and "
      "time steps found) or one that cannot be read is flagged.</li>\n";
  strPage +=
      "<li>Black texels (all three channels 0), less those the log puts outside the "
      "image, or without a log, less the median of the other lights of the view (the part "
      "of the grid its camera does not see): flagged above <span id=\"limitBlack\">" +
      Percent(rules.dMaxBlack) + "</span> (--black).</li>\n";
  strPage +=
      "<li>Texels with a channel at the 8-bit cap of 250 (PNG) or above 1.0 (float file): "
      "flagged above <span id=\"limitCap\">" +
      Percent(rules.dMaxCap) + "</span> (--cap).</li>\n";
  strPage +=
      "<li>Texels saturated in both exposures, from the log: flagged above "
      "<span id=\"limitSaturated\">" +
      Percent(rules.dMaxSaturated) + "</span> (--saturated).</li>\n";
  // This whole text is a format string, so a literal percent sign in it would have to be doubled.
  // The departure limit comes in through Percent, whose temporary string lives until the call is
  // over.
  strPage += FormatText(
      "<li>Off from its neighbours: a texture's mean reflectance (over the texels that are not "
      "black, averaged over the three channels) is compared with the other lights of its view "
      "and with the other views of its light, in its time step. It is flagged when it departs "
      "from their median by more than <span id=\"limitDeviations\">%g</span> robust deviations "
      "(1.4826 &#215; the median absolute deviation; --deviations) and by more than "
      "<span id=\"limitDeparture\">%s</span> of the median (--departure). Groups of fewer "
      "than %d textures are not judged.</li>\n",
      rules.dMaxDeviations, Percent(rules.dMinDeparture).c_str(), kMinNeighbours);
  strPage += "</ul>\n</section>\n";

  strPage +=
      "<section>\n<h2>Heatmaps</h2>\n<p class=\"note\">One row per light, one column "
      "per view. Hatched grey: missing; a red frame: flagged; white: not known. A click "
      "opens the texture in the viewer.</p>\n<div id=\"heatmaps\"></div>\n</section>\n";
  // The data and the heatmap container stand before the script, so both are already in the
  // document when it runs.
  strPage += DataElement("report", FormatReportData(table, rules, info));
  strPage += ScriptElement(kReportScript);
  strPage += "</body>\n</html>\n";
  return strPage;
}
