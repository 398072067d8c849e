/*
 * Turns a command line into a quality table and writes that as a page and a tab-separated file.
 * RunReport parses the arguments, lists the textures, reads the logs, sizes the table, has ReadAll
 * fill it, flags the pairs and writes both files. The table gets its final size before the threads
 * start, because they fill its pairs in place through pointers. Flagging waits for the log counts
 * and the statistics, since it compares pairs with their neighbours. A texture that cannot be read
 * only leaves an error in its pair, while a bad argument, listing, log or output file ends the run
 * with -1.
 */
#include "report_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "capture_textures.h"
#include "html_text.h"
#include "layout.h"
#include "png_io.h"
#include "processors.h"
#include "quality.h"
#include "report_page.h"
#include "text_format.h"
#include "texture_stats.h"
#include "warpsmith_log.h"
#include "web_page.h"

namespace {

const char kUsage[] =
    "usage : btf-report [options] <sampleID> [title] | btf-report [options] --textures <dir> "
    "[title]\n"
    "  options: -j N, --log FILE..., --scale S, --black PCT, --cap PCT, --saturated PCT,\n"
    "           --departure PCT, --deviations K (man btf-report)\n";

// The rules hold fractions, not the percentages typed: ParseArguments converts them on the way in.
// What the command line leaves out keeps the defaults given here and in QualityRules.
struct ReportSettings {
  bool bFolder = false;
  std::string strWhat;  // the sampleID, or the folder
  std::string strTitle;
  int iThreads = 0;  // 0: every processor this process may run on
  std::vector<std::string> logs;
  double dScale = 200;
  QualityRules rules;
};

// A number that is all of strText, finite, in [dLow, dHigh].
bool ParseNumber(const char* strText, double dLow, double dHigh, double* pdValue) {
  char* pEnd = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // make a good number fail below.
  errno = 0;
  const double dValue = std::strtod(strText, &pEnd);
  // An empty text leaves pEnd at strText, and trailing characters as in "5x" leave it short of the
  // end. errno catches "1e400", and isfinite catches a typed "inf" or "nan", which set no errno. A
  // nan would also pass both range comparisons that follow.
  if (pEnd == strText || *pEnd != '\0' || errno != 0 || !std::isfinite(dValue)) return false;
  if (dValue < dLow || dValue > dHigh) return false;
  *pdValue = dValue;
  return true;
}

// 0, or -1 with the line to print in *pstrError (empty for the usage).
int ParseArguments(int argc, char** argv, ReportSettings* pSettings, std::string* pstrError) {
  std::vector<std::string> positional;
  bool bLogSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string strArg = argv[i];
    if (strArg == "--textures") {
      pSettings->bFolder = true;
      continue;
    }
    if (strArg == "--log") {
      bLogSeen = true;
      // Tells whether the loop took a file: with --log at i = 2, iFirst is 3. If none follows, i
      // stays 2 and i + 1 equals iFirst; one file moves i to 3 and the test fails.
      const int iFirst = i + 1;
      while (i + 1 < argc && argv[i + 1][0] != '-') pSettings->logs.push_back(argv[++i]);
      if (i + 1 == iFirst) {
        *pstrError =
            "Error: --log needs a file: Warpsmith's output, or warpsmith-parallel's "
            "FILE.shards folder";
        return -1;
      }
      continue;
    }
    // One option that takes a number. The limits apply to the number as typed, before dFactor is
    // applied, and pdValue points into *pSettings, so a match stores straight into the settings.
    struct NumberOption {
      const char* strName;
      double dLow, dHigh, dFactor;
      double* pdValue;
      const char* strWhat;
    };
    // The factor 0.01 turns a percentage into the fraction the rules use: --black 2 stores 0.02 in
    // dMaxBlack.
    const NumberOption kOptions[] = {
        {"--scale", 1e-9, 1e9, 1, &pSettings->dScale, "a number above 0"},
        {"--black", 0, 100, 0.01, &pSettings->rules.dMaxBlack, "a percentage from 0 to 100"},
        {"--cap", 0, 100, 0.01, &pSettings->rules.dMaxCap, "a percentage from 0 to 100"},
        {"--saturated", 0, 100, 0.01, &pSettings->rules.dMaxSaturated,
         "a percentage from 0 to 100"},
        {"--departure", 0, 1e6, 0.01, &pSettings->rules.dMinDeparture, "a percentage of 0 or more"},
        {"--deviations", 0, 1e6, 1, &pSettings->rules.dMaxDeviations, "a number of 0 or more"},
    };
    // A continue inside the loop over the options moves only that loop on, so this flag carries
    // the match out to the loop over the arguments.
    bool bOption = false;
    for (const NumberOption& option : kOptions) {
      if (strArg != option.strName) continue;
      bOption = true;
      double dValue = 0;
      // The next argument is taken as the value even when it starts with a dash, so "--cap
      // --black" is reported as a bad value for --cap.
      if (i + 1 >= argc || !ParseNumber(argv[i + 1], option.dLow, option.dHigh, &dValue)) {
        *pstrError = FormatText("Error: %s needs %s, not \"%s\"", option.strName, option.strWhat,
                                i + 1 < argc ? argv[i + 1] : "");
        return -1;
      }
      *option.pdValue = dValue * option.dFactor;
      // Steps over the value, which would otherwise be read as a sampleID or title.
      ++i;
    }
    if (bOption) continue;
    if (strArg == "-j" || strArg.compare(0, 2, "-j") == 0) {
      // Accepts both "-j8" and "-j 8". With nothing after it the count is an empty text, which
      // ParseNumber refuses.
      const char* strCount = strArg.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : "");
      double dThreads = 0;
      // ParseNumber lets fractions through, so the floor test refuses "2.5". The range up to 4096
      // also makes the cast to int below exact.
      if (!ParseNumber(strCount, 1, 4096, &dThreads) || dThreads != std::floor(dThreads)) {
        *pstrError =
            FormatText("Error: -j needs a number of threads from 1 to 4096, not \"%s\"", strCount);
        return -1;
      }
      pSettings->iThreads = static_cast<int>(dThreads);
      continue;
    }
    // A lone "-" counts as positional, but a title that begins with a dash and goes on is refused
    // here.
    if (strArg.size() > 1 && strArg[0] == '-') {
      *pstrError = "Error: unknown option " + strArg + " (man btf-report)";
      return -1;
    }
    positional.push_back(strArg);
  }
  // In "btf-report --log run.log S" the S is taken as a second log and no positional argument is
  // left. This gets its own message because the usage text would not explain it.
  if (positional.empty() && bLogSeen) {
    *pstrError = std::string("Error: no ") + (pSettings->bFolder ? "folder" : "sampleID") +
                 ": --log takes every argument after it up to the next option, so give the " +
                 (pSettings->bFolder ? "folder" : "sampleID") + " before --log";
    return -1;
  }
  if (positional.empty() || positional.size() > 2) {
    // An empty error text is the signal for RunReport to print the usage instead of an error line.
    pstrError->clear();
    return -1;
  }
  pSettings->strWhat = positional[0];
  if (positional.size() == 2) pSettings->strTitle = positional[1];
  return 0;
}

// The time step a logged pair belongs to: the last folder named strName + "-TT" in the path of
// what it saved, else of the photograph it read. -1 when neither names one.
int LoggedTimeStep(const LoggedPair& pair, const std::string& strName) {
  // The photograph's path is searched only when the saved path names no time step, so the saved
  // path wins if the two disagree.
  for (const std::string* pstrPath : {&pair.strSaved, &pair.strImage}) {
    int iFound = -1;
    size_t nStart = 0;
    // The comparison includes size() so that an empty path or one ending in a slash still gets a
    // last, empty part; substr allows a start at size(). After the last part nStart is size() + 1,
    // which ends the loop.
    while (nStart <= pstrPath->size()) {
      size_t nEnd = pstrPath->find('/', nStart);
      if (nEnd == std::string::npos) nEnd = pstrPath->size();
      int iTime = 0;
      if (ParseTimeStepName(pstrPath->substr(nStart, nEnd - nStart), strName, &iTime) &&
          iTime <= kMaxCaptureIndex) {
        // Keeps going after a match so that the deepest folder wins: for the name S,
        // "S-01/S-02/a.png" gives 2.
        iFound = iTime;
      }
      nStart = nEnd + 1;
    }
    if (iFound >= 0) return iFound;
  }
  return -1;
}

// Reads every present texture's statistics into the table on iThreads threads, each holding one
// texture at a time. Shows a progress line on pOut when it is a terminal.
void ReadAll(const CaptureTextures& capture, double dScale, int iThreads, std::FILE* pOut,
             QualityTable* pTable) {
  // work and textures run in parallel: index n is the same texture in both. The pointers lead into
  // pTable->pairs, so that vector must not be resized until the threads are joined.
  std::vector<QualityPair*> work;
  std::vector<const CaptureTexture*> textures;
  for (const CaptureTexture& texture : capture.textures) {
    QualityPair& pair = PairAt(pTable, texture.iTime, texture.iLight, texture.iView);
    pair.bPresent = true;
    pair.bFloat = texture.bFloat;
    work.push_back(&pair);
    textures.push_back(&texture);
  }
  // next hands out indices, and the atomic increment gives an index to one thread only, so the
  // pairs need no lock. done counts finished textures for the progress line.
  std::atomic<size_t> next{0}, done{0};
  const auto Work = [&]() {
    ReadBuffers buffers;
    for (size_t n = next++; n < work.size(); n = next++) {
      QualityPair* pPair = work[n];
      const std::string strPath = CaptureTexturePath(capture, *textures[n], pPair->bFloat);
      pPair->bRead = ReadTextureStats(strPath, pPair->bFloat, dScale, &buffers, &pPair->stats,
                                      &pPair->strError) == 0;
      if (!pPair->bRead) pPair->strError = strPath + ": " + pPair->strError;
      // Failed reads count too; otherwise the progress loop, which waits for done to reach
      // work.size(), would never end.
      ++done;
    }
  };
  // With 5 textures and 8 threads, 5 are used. The lower bound of 1 keeps the count valid for an
  // empty list.
  const int iUsed = std::max(1, std::min(iThreads, static_cast<int>(work.size())));
  std::vector<std::thread> threads;
  // Starts one reader fewer than iUsed. The last one is either the extra thread below or the
  // calling thread itself, so iUsed threads read in both cases.
  for (int i = 1; i < iUsed; ++i) threads.emplace_back(Work);
  const bool bTerminal = isatty(fileno(pOut)) != 0;
  if (bTerminal) {
    // The main thread shows the progress and leaves the reading to the others.
    std::thread last(Work);
    while (done < work.size()) {
      std::fprintf(pOut, "\rbtf-report: read %zu of %zu textures", done.load(), work.size());
      std::fflush(pOut);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    last.join();
    // The loop can end without having shown the full count, so the finished line is printed once
    // more, now with its newline.
    std::fprintf(pOut, "\rbtf-report: read %zu of %zu textures\n", work.size(), work.size());
  } else {
    Work();
  }
  // The threads use work, textures and the counters by reference, so they must end before this
  // function returns. Joining also makes their results visible to the caller.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

// Flagged or missing pairs do not make the run fail: it returns 0 once both files are written.
int RunReport(int argc, char** argv, std::FILE* pOut) {
  SetPngWarningProgram("btf-report");
  ReportSettings settings;
  std::string strError;
  if (ParseArguments(argc, argv, &settings, &strError) != 0) {
    if (strError.empty()) {
      std::fputs(kUsage, pOut);
    } else {
      std::fprintf(pOut, "%s\n", strError.c_str());
    }
    return -1;
  }
  CaptureTextures capture;
  const int iListed = settings.bFolder
                          ? ListFolderTextures(settings.strWhat, &capture, &strError)
                          : ListTimeStepTextures(settings.strWhat, &capture, &strError);
  if (iListed != 0) {
    std::fprintf(pOut, "%s\n", strError.c_str());
    return -1;
  }
  if (capture.textures.empty()) {
    if (settings.bFolder) {
      const std::string strTextures =
          JoinPath(settings.strWhat, PairFilesShown(kNormalizedStem, false));
      std::fprintf(pOut, "No texture found as %s.%s or %s.%s\n", strTextures.c_str(), kFloatExt,
                   strTextures.c_str(), kPngExt);
    } else {
      std::fprintf(
          pOut, "No texture found as %s.%s or .%s\n",
          JoinPath(TimeStepTexturesShown(settings.strWhat), PairFilesShown(kNormalizedStem, true))
              .c_str(),
          kPngExt, kFloatExt);
    }
    return -1;
  }
  // The data set's name without the folder it lies in, as the other pages head it.
  const std::string strName = settings.strWhat.substr(settings.strWhat.rfind('/') + 1);

  std::vector<LoggedPair> logged;
  for (const std::string& strLog : settings.logs) {
    if (ReadWarpsmithLog(strLog, &logged, &strError) != 0) {
      std::fprintf(pOut, "Error reading log %s: %s\n", strLog.c_str(), strError.c_str());
      return -1;
    }
  }
  // A pair the log says Warpsmith wrote is part of the capture even when its file is gone, so a
  // missing last light or view still shows as missing.
  int iTimeSteps = static_cast<int>(capture.strFolders.size());
  // Logs can widen the lights and views, but not the time steps. If the textures give 4 lights and
  // a log names light 6, the table has 7, and lights 4 and 5 show as missing too.
  int iLights = capture.iLights, iViews = capture.iViews;
  std::vector<int> loggedTimes;
  for (const LoggedPair& pair : logged) {
    // A single folder has one time step, so a logged pair goes to step 0 whatever its path says.
    const int iTime = settings.bFolder ? 0 : LoggedTimeStep(pair, strName);
    loggedTimes.push_back(iTime);
    // Pairs skipped here must not stretch the table: the upper limit keeps one absurd index in a
    // log from creating a huge number of missing pairs.
    if (iTime < 0 || iTime >= iTimeSteps || pair.iLight < 0 || pair.iCamera < 0 ||
        pair.iLight > kMaxCaptureIndex || pair.iCamera > kMaxCaptureIndex) {
      continue;
    }
    iLights = std::max(iLights, pair.iLight + 1);
    iViews = std::max(iViews, pair.iCamera + 1);
  }
  QualityTable table;
  InitQualityTable(iTimeSteps, iLights, iViews, &table);
  table.bLogged = !settings.logs.empty();
  long long lUnplaced = 0;
  for (size_t n = 0; n < logged.size(); ++n) {
    const LoggedPair& pair = logged[n];
    const int iTime = loggedTimes[n];
    // Guards the index into the table, which is computed from these three numbers. The pair is
    // counted, not dropped silently, so the outcome can mention it.
    if (iTime < 0 || iTime >= iTimeSteps || pair.iLight < 0 || pair.iCamera < 0 ||
        pair.iLight >= iLights || pair.iCamera >= iViews) {
      ++lUnplaced;
      continue;
    }
    // A resumed run logs its failed pair again: the last lines of a pair are the ones that hold.
    QualityPair& entry = PairAt(&table, iTime, pair.iLight, pair.iCamera);
    entry.lOutside = pair.lOutside;
    entry.lSaturated = pair.lSaturated;
  }

  ReadAll(capture, settings.dScale, settings.iThreads > 0 ? settings.iThreads : UsableProcessors(),
          pOut, &table);
  // Needs the whole table: without log counts the black share is judged against the other lights
  // of the view, and means are judged within groups.
  FlagPairs(settings.rules, &table);

  ReportPageInfo info;
  info.strHeading = PageHeading(settings.strWhat, settings.bFolder, settings.strTitle);
  info.bTimeSteps = !settings.bFolder;
  info.dScale = settings.dScale;
  info.iLogs = static_cast<int>(settings.logs.size());
  // The report, its table and the viewer page lie in one folder: a link is a name in it.
  const auto Link = [&](const char* strPage) {
    // Links use the name without its folder, while the file names below use strWhat whole. For
    // "site/mycap" the link is built from "mycap", as the browser resolves it from the page's own
    // folder.
    return PercentEncode(
        CapturePageName(settings.bFolder ? "" : strName, settings.bFolder, strPage));
  };
  info.strViewerLink = Link(kViewerPage);
  info.strTsvLink = Link(kReportTable);
  const std::string strPageFileName =
      CapturePageName(settings.strWhat, settings.bFolder, kReportPage);
  const std::string strTsvFileName =
      CapturePageName(settings.strWhat, settings.bFolder, kReportTable);
  // The table first: the page links to it.
  const std::string strTsv = FormatQualityTsv(table);
  const std::string strPage = FormatReportPage(table, settings.rules, info);
  // The pairs hold pointers, so the texts are not copied. If the page fails after the table was
  // written, the new table stays.
  for (const auto& output :
       {std::make_pair(&strTsvFileName, &strTsv), std::make_pair(&strPageFileName, &strPage)}) {
    if (WriteFileAtomically(*output.first, output.second->data(), output.second->size(),
                            &strError) != 0) {
      std::fprintf(pOut, "Error writing file %s: %s\n", output.first->c_str(), strError.c_str());
      return -1;
    }
  }
  if (lUnplaced > 0) {
    std::fprintf(pOut,
                 "btf-report: %s of the logs name no texture of this capture (no folder %s in "
                 "their paths, or a time step not found); their counts are left out\n",
                 Counted(lUnplaced, "pair").c_str(), TimeStepFoldersShown(strName).c_str());
  }
  long long lPresent = 0, lFlagged = 0;
  // Adds booleans as 0 or 1. A texture that exists but could not be read counts as present, not
  // missing.
  for (const QualityPair& pair : table.pairs) {
    lPresent += pair.bPresent;
    lFlagged += !pair.reasons.empty();
  }
  std::string strShape = Counted(iLights, "light") + " x " + Counted(iViews, "view");
  if (!settings.bFolder) strShape += " x " + Counted(iTimeSteps, "time step");
  // Missing is the table's size less the present ones: 2 lights x 3 views x 1 time step make 6
  // pairs, so 5 textures leave 1 missing.
  std::fprintf(pOut, "Wrote %s and %s: %s of %s, %lld missing, %lld flagged\n",
               strPageFileName.c_str(), strTsvFileName.c_str(),
               Counted(lPresent, "texture").c_str(), strShape.c_str(),
               static_cast<long long>(table.pairs.size()) - lPresent, lFlagged);
  return 0;
}
