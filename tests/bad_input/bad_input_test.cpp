// The bad-input table: the real Warpsmith and Sheetwright on every broken input, unwritable
// output and interrupted run we know of. Each row checks the exit status, the exact error line
// and what is on disk afterwards: every output reported as saved holds what a good run writes,
// every other file holds the bytes it held before the run, and no half-written file sits under
// any name. Earlier outputs come from a run on other photographs, so a file that was rewritten
// cannot pass for one that was kept.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <png.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "png_forms.h"
#include "run_loop.h"
#include "run_settings.h"
#include "test_util.h"

namespace {

using testing::EndsWith;

constexpr int kN = 48;      // the texture: 48 x 48 texels, PNGs and float files > 4 KiB
constexpr int kSize = 50;   // the photographs: 50 x 50 pixels
constexpr int kLights = 2;  // lights 0, 1 and cameras 0, 1: four pairs, cameras outer
constexpr int kCameras = 2;

class BadInputTest;
using Step = std::function<void(BadInputTest&)>;
using ArgsEdit = std::function<void(BadInputTest&, std::vector<std::string>*)>;

enum class Tool { kWarpsmith, kSheetwright };
enum class Interrupt { kNone, kBetweenPairs, kWhileReadingAPair, kWhileWritingAnOutput };

// One row of the table. Texts may name the capture's folders as {tex}, {src}, {ref} and {dst}.
struct Row {
  std::string strName;
  Tool tool = Tool::kWarpsmith;
  int iMode = 4;  // Warpsmith's output mode
  Step Break;     // turns the good capture into this row's, after the earlier outputs exist
  ArgsEdit EditArgs;
  long lFileSizeLimit = 0;
  bool bReadOnly = false;        // the run must not write where permission bits forbid it
  bool bHugeAllocation = false;  // the run asks for more memory than any machine has
  bool bTraps = false;           // a stranger waits at the names the run could be expected to use
  int iStatus = 255;
  std::string strTail;  // what the output ends with; before it only progress lines
  std::string strAlsoPrinted;
  int iAlsoPrinted = 0;      // how often strAlsoPrinted is a line of the output
  int iSaved = 0;            // confirmation lines
  bool bOwnOutputs = false;  // Check judges the saved outputs, not the good run
  Step Check;
  // Interrupted runs: the FIFO that holds the run (a photograph in {src}, or the partial file
  // of an output in {dst}), and the skips that resume the walk at the interrupted pair.
  Interrupt interrupt = Interrupt::kNone;
  int iSignal = SIGKILL;
  int iLeftovers = 0;  // partial files a killed run leaves
  std::string strBlockingFile;
  std::vector<std::string> resumeSkips;
  std::string strPage;     // Sheetwright: the page a run that works writes
  std::string strPageHas;  // ... and a text it must hold

  Row& Breaks(Step step) {
    Break = std::move(step);
    return *this;
  }
  Row& Args(ArgsEdit edit) {
    EditArgs = std::move(edit);
    return *this;
  }
  Row& Fails(std::string strLine, int iSavedBefore) {
    strTail = std::move(strLine) + "\n";
    iSaved = iSavedBefore;
    return *this;
  }
  Row& Prints(std::string strText) {
    strTail = std::move(strText);
    return *this;
  }
  Row& Works(int iSavedOutputs) {
    iStatus = 0;
    iSaved = iSavedOutputs;
    return *this;
  }
  Row& Also(std::string strLine, int iTimes) {
    strAlsoPrinted = std::move(strLine);
    iAlsoPrinted = iTimes;
    return *this;
  }
  Row& OwnOutputs(Step check) {
    bOwnOutputs = true;
    Check = std::move(check);
    return *this;
  }
  Row& Limit(long lBytes) {
    lFileSizeLimit = lBytes;
    return *this;
  }
  Row& ReadOnly() {
    bReadOnly = true;
    return *this;
  }
  Row& Traps() {
    bTraps = true;
    return *this;
  }
  Row& Huge() {
    bHugeAllocation = true;
    return *this;
  }
  Row& KilledAt(Interrupt where, std::string strFile, int iSavedBefore,
                std::vector<std::string> skips, int iBy = SIGKILL) {
    interrupt = where;
    iSignal = iBy;
    strBlockingFile = std::move(strFile);
    iStatus = -1;
    iSaved = iSavedBefore;
    resumeSkips = std::move(skips);
    return *this;
  }
  Row& Leaves(int iPartialFiles) {
    iLeftovers = iPartialFiles;
    return *this;
  }
  Row& MakesPage(std::string strPageName, std::string strText) {
    iStatus = 0;
    strPage = std::move(strPageName);
    strPageHas = std::move(strText);
    return *this;
  }
};
void PrintTo(const Row& row, std::ostream* pOs) { *pOs << row.strName; }

Row Warpsmith(const char* strName, int iMode = 4) {
  Row row;
  row.strName = strName;
  row.iMode = iMode;
  return row;
}

Row Sheetwright(const char* strName) {
  Row row;
  row.strName = strName;
  row.tool = Tool::kSheetwright;
  return row;
}

// A photograph of noise, so its textures do not compress below 4 KiB; about one pixel in
// sixteen reaches the saturation level.
RgbImage Photo(int iLight, int iCamera, unsigned uSeed) {
  RgbImage image = MakeImage(kSize, kSize, 0, 0, 0);
  unsigned uState = uSeed * 7919u + static_cast<unsigned>(iLight) * 104729u +
                    static_cast<unsigned>(iCamera) * 1299709u + 1u;
  for (unsigned char& b : image.pixels) {
    uState = uState * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(uState >> 24);
  }
  return image;
}

RgbImage LowExposure(const RgbImage& high) {
  RgbImage low = high;
  for (unsigned char& b : low.pixels) b = static_cast<unsigned char>(b / 2 + 1);
  return low;
}

// An image of another layout with the same size, as libpng writes it.
std::string PngOf(int iColorType, int iBitDepth, bool bInterlaced, const RgbImage& image) {
  PngForm form;
  form.iWidth = image.iWidth;
  form.iHeight = image.iHeight;
  form.iColorType = iColorType;
  form.iBitDepth = iBitDepth;
  form.bInterlaced = bInterlaced;
  std::vector<unsigned char> samples(PngFormRowBytes(form) *
                                     static_cast<std::size_t>(form.iHeight));
  if (iColorType == PNG_COLOR_TYPE_RGB && iBitDepth == 8) {
    samples = image.pixels;
  } else {
    for (std::size_t n = 0; n < samples.size(); ++n) {
      samples[n] = image.pixels[n % image.pixels.size()];
    }
  }
  const std::string strPng = EncodePng(form, samples);
  EXPECT_FALSE(strPng.empty());
  return strPng;
}

// Where the IDAT chunk's type starts in a PNG file.
std::size_t FindImageData(const std::string& strPng) {
  const std::size_t nPos = strPng.find("IDAT");
  EXPECT_NE(std::string::npos, nPos);
  return nPos;
}

std::size_t ChunkLength(const std::string& strPng, std::size_t nTypePos) {
  const auto Byte = [&](std::size_t n) { return static_cast<unsigned char>(strPng[n]); };
  return (std::size_t{Byte(nTypePos - 4)} << 24) | (std::size_t{Byte(nTypePos - 3)} << 16) |
         (std::size_t{Byte(nTypePos - 2)} << 8) | Byte(nTypePos - 1);
}

// strPng with a header claiming 1000000 x 1000000 pixels, the largest libpng accepts, and a
// CRC to match: 3 TB of pixels to allocate.
std::string ClaimingATrillionPixels(std::string strPng) {
  for (std::size_t nField : {16u, 20u}) {
    const char arMillion[4] = {0x00, 0x0F, 0x42, 0x40};
    strPng.replace(nField, 4, arMillion, 4);
  }
  const uLong uCrc =
      crc32(0, reinterpret_cast<const Bytef*>(strPng.data()) + 12, 17);  // type and data
  for (std::size_t k = 0; k < 4; ++k)
    strPng[29 + k] = static_cast<char>((uCrc >> (24 - 8 * k)) & 0xFF);
  return strPng;
}

std::vector<float> ReadFloats(const std::string& strFileName) {
  const std::string strBytes = ReadAll(strFileName);
  std::vector<float> floats(strBytes.size() / sizeof(float));
  std::memcpy(floats.data(), strBytes.data(), floats.size() * sizeof(float));
  return floats;
}

// The regular files of a folder and their bytes. FIFOs are left out: reading one would block.
std::map<std::string, std::string> Snapshot(const std::string& strDir) {
  std::map<std::string, std::string> files;
  for (const std::string& strName : ListDir(strDir)) {
    struct stat info;
    const std::string strPath = strDir + "/" + strName;
    if (stat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      files[strName] = ReadAll(strPath);
    }
  }
  return files;
}

std::vector<std::string> Lines(const std::string& strText) {
  std::vector<std::string> lines;
  std::size_t nStart = 0;
  while (nStart < strText.size()) {
    const std::size_t nEnd = strText.find('\n', nStart);
    if (nEnd == std::string::npos) {
      lines.push_back(strText.substr(nStart));
      break;
    }
    lines.push_back(strText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return lines;
}

bool StartsWith(const std::string& str, const char* strPrefix) {
  return str.compare(0, std::strlen(strPrefix), strPrefix) == 0;
}

const char kPngSaved[] = "\t 8 bit png file saved as ";
const char kFloatSaved[] = "\t 32 bits float file saved As ";

// The lines Warpsmith prints for pairs that go well.
bool IsProgressLine(const std::string& strLine) {
  int iCamera = 0, iLight = 0;
  char cEnd = 0;
  if (std::sscanf(strLine.c_str(), "Warpsmith: Camera %2d, Light %3d%c", &iCamera, &iLight,
                  &cEnd) == 2) {
    return true;
  }
  const bool bSaved = StartsWith(strLine, kPngSaved) || StartsWith(strLine, kFloatSaved);
  if (bSaved) return strLine.back() == ' ';
  return StartsWith(strLine, "\t File ") ||
         (strLine.find(" texels fall outside the image and are black") != std::string::npos &&
          StartsWith(strLine, "\t "));
}

// The runs' child processes. The child waits for Start before it runs the program, so that
// names holding its process id can be prepared first.
// Polls until fnDone says so; fails the test when the child ends first or after a minute, so
// a run that never reaches the expected point cannot hang the suite.
bool WaitFor(Child* pChild, const std::function<bool()>& fnDone, const char* strWhat) {
  for (int iTry = 0; iTry < 30000; ++iTry) {
    if (fnDone()) return true;
    if (!pChild->Running()) {
      ADD_FAILURE() << "the run ended before " << strWhat;
      return false;
    }
    usleep(2000);
  }
  ADD_FAILURE() << "the run did not reach " << strWhat;
  return false;
}

class BadInputTest : public TempDirTest, public testing::WithParamInterface<Row> {
 public:
  std::string strTex, strSrc, strRef, strDst, strOld, strWant, strPages;

  void SetUp() override {
    TempDirTest::SetUp();
    strTex = PathOf("tex");
    strSrc = PathOf("src");
    strRef = PathOf("ref");
    strDst = PathOf("dst");
    strOld = PathOf("old");
    strWant = PathOf("want");
    strPages = PathOf("pages");
    for (const std::string* pstrDir :
         {&strTex, &strSrc, &strRef, &strDst, &strOld, &strWant, &strPages}) {
      ASSERT_EQ(0, mkdir(pstrDir->c_str(), 0755)) << *pstrDir;
    }
    // Texel (i, j) samples 0-based row i + 0.5 and column j + 0.5: between four pixels.
    WriteGrid(strTex, kN, 1, 1.5, 1.5);
    for (int c = 0; c < kCameras; ++c) WriteIdentityCamera(strTex, c);
    for (int c = 0; c < kCameras; ++c) {
      for (int l = 0; l < kLights; ++l) {
        WritePhotos(strSrc, l, c, 1);
        WritePhotos(strOld, l, c, 2);
        WritePng(strRef + "/" + PairFileName("gaussSpec", l, c, "png"),
                 MakeImage(kN, kN, 100, 120, 140));
      }
    }
  }

  // Mode 1's photograph, modes 2-4's high and low exposures of pair (l, c).
  static void WritePhotos(const std::string& strDir, int iLight, int iCamera, unsigned uSeed) {
    const RgbImage photo = Photo(iLight, iCamera, uSeed);
    WritePng(strDir + "/" + PairFileName("refl", iLight, iCamera, "png"), photo);
    WritePng(strDir + "/" + PairFileName("refl1", iLight, iCamera, "png"), photo);
    WritePng(strDir + "/" + PairFileName("refl0", iLight, iCamera, "png"), LowExposure(photo));
  }

  std::string Expand(std::string strText) const {
    const std::pair<const char*, const std::string*> kNames[] = {
        {"{tex}", &strTex}, {"{src}", &strSrc}, {"{ref}", &strRef}, {"{dst}", &strDst}};
    for (const auto& name : kNames) {
      std::size_t nPos = 0;
      while ((nPos = strText.find(name.first, nPos)) != std::string::npos) {
        strText.replace(nPos, std::strlen(name.first), *name.second);
        nPos += name.second->size();
      }
    }
    return strText;
  }

  std::vector<std::string> WarpsmithArgs(int iMode, const std::string& strSrcDir,
                                         const std::string& strDstDir) const {
    return BuilderArgs(strTex, strSrcDir, strDstDir, strRef, kLights, kCameras, iMode, kN);
  }

  static int Run(const char* strPath, const std::vector<std::string>& args,
                 const SpawnOptions& options, std::string* pstrOut) {
    Child child(strPath, args, options);
    child.Start();
    return child.Finish(pstrOut);
  }

  // The good run's outputs in want/, and the earlier run's, on other photographs, in dst/.
  void RunGoodAndEarlier(int iMode) {
    std::string strOut;
    ASSERT_EQ(0, Run(WARPSMITH_PATH, WarpsmithArgs(iMode, strSrc, strWant), {}, &strOut)) << strOut;
    ASSERT_EQ(0, Run(WARPSMITH_PATH, WarpsmithArgs(iMode, strOld, strDst), {}, &strOut)) << strOut;
  }

  // The names of the outputs the confirmation lines report, all in {dst}.
  std::vector<std::string> SavedNames(const std::string& strOut) const {
    std::vector<std::string> names;
    for (const std::string& strLine : Lines(strOut)) {
      for (const char* strPrefix : {kPngSaved, kFloatSaved}) {
        if (!StartsWith(strLine, strPrefix) || strLine.back() != ' ') continue;
        const std::string strPath =
            strLine.substr(std::strlen(strPrefix), strLine.size() - std::strlen(strPrefix) - 1);
        EXPECT_EQ(strDst + "/", strPath.substr(0, strDst.size() + 1)) << strLine;
        names.push_back(strPath.substr(strDst.size() + 1));
      }
    }
    return names;
  }

  // The output is the row's tail after nothing but progress lines.
  void CheckOutput(const Row& row, const std::string& strOut) const {
    const std::string strTail = Expand(row.strTail);
    ASSERT_THAT(strOut, EndsWith(strTail));
    int iAlso = 0, iOutside = 0;
    for (const std::string& strLine : Lines(strOut.substr(0, strOut.size() - strTail.size()))) {
      EXPECT_TRUE(IsProgressLine(strLine)) << "not a progress line: '" << strLine << "'";
      if (!row.strAlsoPrinted.empty() && strLine == row.strAlsoPrinted) ++iAlso;
      if (strLine.find("fall outside") != std::string::npos) ++iOutside;
    }
    EXPECT_EQ(row.iAlsoPrinted, iAlso) << row.strAlsoPrinted;
    // Pairs without texels outside the image print exactly the documented lines.
    EXPECT_EQ(iAlso, iOutside);
  }

  void CheckWarpsmith(const Row& row) {
    if (row.bHugeAllocation && ReadAll("/proc/sys/vm/overcommit_memory") == "1\n") {
      GTEST_SKIP() << "this machine hands out any amount of memory (vm.overcommit_memory = 1), "
                      "so the trillion-pixel photograph cannot fail its allocation";
    }
    RunGoodAndEarlier(row.iMode);
    if (HasFatalFailure()) return;
    if (row.Break) row.Break(*this);
    std::map<std::string, std::string> before = Snapshot(strDst);
    std::vector<std::string> args = WarpsmithArgs(row.iMode, strSrc, strDst);
    if (row.EditArgs) row.EditArgs(*this, &args);
    SpawnOptions options;
    options.lFileSizeLimit = row.lFileSizeLimit;
    options.bReadOnly = row.bReadOnly;
    options.bHugeAllocation = row.bHugeAllocation;
    Child child(WARPSMITH_PATH, args, options);
    if (row.bTraps) {
      PlantTraps(strDst, ListDir(strWant), child.Pid());
      before = Snapshot(strDst);
    }
    child.Start();
    std::string strOut;
    const int iStatus = child.Finish(&strOut);
    if (iStatus == kCannotDropOverride && strOut.empty()) {
      GTEST_SKIP() << "running as root without the right to give up overriding permission bits, "
                      "so a read-only folder cannot be made";
    }
    EXPECT_EQ(row.iStatus, iStatus) << strOut;
    CheckOutput(row, strOut);
    const std::vector<std::string> saved = SavedNames(strOut);
    EXPECT_EQ(row.iSaved, static_cast<int>(saved.size())) << strOut;

    // Nothing lost, nothing half-written: exactly the earlier files and the saved ones.
    std::set<std::string> expected;
    for (const auto& file : before) expected.insert(file.first);
    expected.insert(saved.begin(), saved.end());
    const std::vector<std::string> names = ListDir(strDst);
    EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end()));
    for (const std::string& strName : saved) {
      if (!row.bOwnOutputs) {
        EXPECT_EQ(ReadAll(strWant + "/" + strName), ReadAll(strDst + "/" + strName)) << strName;
      }
      if (row.bTraps) {
        EXPECT_TRUE(IsRegularFile(strDst + "/" + strName)) << strName;
      }
    }
    if (row.bTraps) CheckTrapsUntouched();
    for (const auto& file : before) {
      if (std::find(saved.begin(), saved.end(), file.first) != saved.end()) continue;
      EXPECT_EQ(file.second, ReadAll(strDst + "/" + file.first)) << file.first << " changed";
    }
    if (row.Check) row.Check(*this);
  }

  void CheckInterrupted(const Row& row) {
    RunGoodAndEarlier(row.iMode);
    if (HasFatalFailure()) return;
    const std::map<std::string, std::string> before = Snapshot(strDst);
    const std::map<std::string, std::string> want = Snapshot(strWant);
    const bool bInput = row.interrupt != Interrupt::kWhileWritingAnOutput;
    SpawnOptions options;
    options.bTraced = !bInput;
    Child child(WARPSMITH_PATH, WarpsmithArgs(row.iMode, strSrc, strDst), options);
    std::string strFifo, strInput, strOut, strTraced;
    int fdFifo = -1;
    if (bInput) {
      // The run blocks opening this photograph until the test opens it for writing.
      strFifo = strSrc + "/" + row.strBlockingFile;
      strInput = ReadAll(strFifo);
      ASSERT_EQ(0, unlink(strFifo.c_str()));
      ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0644));
    }
    child.Start();
    if (bInput) {
      WaitFor(
          &child,
          [&] {
            fdFifo = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK);
            return fdFifo >= 0;  // ENXIO until the run opens it
          },
          "the blocking photograph");
      child.Signal(row.iSignal);
    } else {
      // The partial file's name cannot be known beforehand, so the run is traced and stopped
      // at its first write into it.
      const std::string strPartial = child.RunUntilWriteInto("/" + row.strBlockingFile + ".part.");
      if (strPartial.empty() && child.Finish(&strOut) == kCannotTrace) {
        GTEST_SKIP() << "this sandbox forbids tracing a child, so a run cannot be stopped in "
                        "the middle of a write";
      }
      ASSERT_NE("", strPartial) << "the run did not write " << row.strBlockingFile << ": "
                                << strOut;
      strTraced = strPartial.substr(strPartial.rfind('/') + 1);
      child.Release(row.iSignal);
    }
    EXPECT_EQ(-1, child.Finish(&strOut));
    EXPECT_EQ(row.iSignal, child.TermSignal());
    if (fdFifo >= 0) close(fdFifo);
    for (const std::string& strLine : Lines(strOut)) {
      EXPECT_TRUE(IsProgressLine(strLine)) << "not a progress line: '" << strLine << "'";
    }
    const std::vector<std::string> saved = SavedNames(strOut);
    EXPECT_EQ(row.iSaved, static_cast<int>(saved.size())) << strOut;

    // Every pair reported as saved is complete; every other output is the earlier file or,
    // when it was renamed into place before its line got out, the complete new one. Killed, the
    // run leaves the partial files it had open for the next run to remove: the one it was
    // stopped in and the outputs of the pair before, not yet renamed. Stopped by a signal it
    // can catch, it removes them itself.
    std::set<std::string> leftovers;
    for (const std::string& strName : ListDir(strDst)) {
      if (row.iSignal == SIGKILL && strName.find(".part.") != std::string::npos) {
        leftovers.insert(strName);
        continue;
      }
      ASSERT_EQ(1u, before.count(strName)) << strName << " is new";
      const std::string strBytes = ReadAll(strDst + "/" + strName);
      if (std::find(saved.begin(), saved.end(), strName) != saved.end()) {
        EXPECT_EQ(want.at(strName), strBytes) << strName << " reported saved";
      } else {
        EXPECT_TRUE(strBytes == before.at(strName) || strBytes == want.at(strName))
            << strName << " is neither the earlier file nor a complete new one";
      }
    }
    if (row.iSignal == SIGKILL && !strTraced.empty()) {
      EXPECT_EQ(1u, leftovers.count(strTraced));
    }
    EXPECT_EQ(row.iLeftovers, static_cast<int>(leftovers.size()));
    EXPECT_EQ(before.size() + leftovers.size(), ListDir(strDst).size());

    // Resumed at the interrupted pair, the walk ends with what an uninterrupted run writes.
    if (bInput) {
      ASSERT_EQ(0, unlink(strFifo.c_str()));
      WriteAll(strFifo, strInput);
    }
    std::vector<std::string> args = WarpsmithArgs(row.iMode, strSrc, strDst);
    args.insert(args.end(), row.resumeSkips.begin(), row.resumeSkips.end());
    ASSERT_EQ(0, Run(WARPSMITH_PATH, args, {}, &strOut)) << strOut;
    EXPECT_THAT(strOut, testing::StartsWith("Warpsmith: Camera 0" + row.resumeSkips[0] +
                                            ", Light 00" + row.resumeSkips[1] + "\n"));
    // The resume wrote the output the killed run was writing, and with it removed the
    // partial file that the dead run left.
    std::map<std::string, std::string> after = Snapshot(strDst);
    EXPECT_EQ(ListDir(strDst).size(), after.size());
    EXPECT_EQ(want, after);
  }

  void CheckSheetwright(const Row& row) {
    std::string strOut;
    SpawnOptions options;
    options.strWorkDir = strPages;
    ASSERT_EQ(0, Run(SHEETWRIGHT_PATH, {"S", "earlier", "3", "1", "7"}, options, &strOut));
    if (row.Break) row.Break(*this);
    std::map<std::string, std::string> before = Snapshot(strPages);
    std::vector<std::string> args = {"S", "My sample", "3", "1", "7"};
    if (row.EditArgs) row.EditArgs(*this, &args);
    options.lFileSizeLimit = row.lFileSizeLimit;
    options.bReadOnly = row.bReadOnly;
    Child child(SHEETWRIGHT_PATH, args, options);
    if (row.bTraps) {
      PlantTraps(strPages, {row.strPage}, child.Pid());
      before = Snapshot(strPages);
    }
    child.Start();
    const int iStatus = child.Finish(&strOut);
    if (iStatus == kCannotDropOverride && strOut.empty()) {
      GTEST_SKIP() << "running as root without the right to give up overriding permission bits, "
                      "so a read-only folder cannot be made";
    }
    EXPECT_EQ(row.iStatus, iStatus);
    EXPECT_EQ(row.strTail, strOut);
    std::set<std::string> expected;
    for (const auto& file : before) expected.insert(file.first);
    if (!row.strPage.empty()) expected.insert(row.strPage);
    const std::vector<std::string> names = ListDir(strPages);
    EXPECT_EQ(expected, std::set<std::string>(names.begin(), names.end()));
    for (const auto& file : before) {
      if (file.first == row.strPage) continue;
      EXPECT_EQ(file.second, ReadAll(strPages + "/" + file.first)) << file.first << " changed";
    }
    if (row.bTraps) {
      EXPECT_TRUE(IsRegularFile(strPages + "/" + row.strPage));
      CheckTrapsUntouched();
    }
    if (!row.strPage.empty()) {
      const std::string strPage = ReadAll(strPages + "/" + row.strPage);
      EXPECT_THAT(strPage, EndsWith("\n<br>\n</body>\n</html>\n"));
      EXPECT_THAT(strPage, testing::HasSubstr(row.strPageHas));
    }
  }

  // What a stranger sharing the folder can plant at the names a run of process pid could be
  // expected to use: at each output's partial file name as earlier versions made it, a symlink
  // to a file outside the folder that only its owner may read and write (or, every other one,
  // a regular file), and at the first output's own name a symlink too.
  void PlantTraps(const std::string& strFolder, const std::vector<std::string>& outputs,
                  pid_t pid) {
    const std::string strOutside = PathOf("outside");
    ASSERT_EQ(0, mkdir(strOutside.c_str(), 0700));
    char strHost[256] = {};
    ASSERT_EQ(0, gethostname(strHost, sizeof strHost - 1));
    for (std::size_t n = 0; n < outputs.size(); ++n) {
      const std::string strTrap =
          strFolder + "/" + outputs[n] + ".part." + strHost + "." + std::to_string(pid);
      if (n % 2 == 1) {
        WriteAll(strTrap, "planted");
        continue;
      }
      const std::string strTarget = strOutside + "/" + outputs[n];
      WriteAll(strTarget, "private " + outputs[n]);
      ASSERT_EQ(0, chmod(strTarget.c_str(), 0600));
      ASSERT_EQ(0, symlink(strTarget.c_str(), strTrap.c_str()));
    }
    const std::string strTarget = strOutside + "/final";
    WriteAll(strTarget, "private final");
    ASSERT_EQ(0, chmod(strTarget.c_str(), 0600));
    unlink((strFolder + "/" + outputs[0]).c_str());
    ASSERT_EQ(0, symlink(strTarget.c_str(), (strFolder + "/" + outputs[0]).c_str()));
  }
  void CheckTrapsUntouched() const {
    for (const std::string& strName : ListDir(PathOf("outside"))) {
      const std::string strPath = PathOf("outside/" + strName);
      EXPECT_EQ("private " + strName, ReadAll(strPath)) << strName << " outside changed";
      struct stat info = {};
      ASSERT_EQ(0, stat(strPath.c_str(), &info));
      EXPECT_EQ(0600u, info.st_mode & 07777) << strName;
    }
  }
  static bool IsRegularFile(const std::string& strPath) {
    struct stat info = {};
    return lstat(strPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  // Row steps.
  void Remove(const std::string& strFileName) { ASSERT_EQ(0, unlink(strFileName.c_str())); }
  void Edit(const std::string& strFileName,
            const std::function<std::string(const std::string&)>& fnChange) {
    WriteAll(strFileName, fnChange(ReadAll(strFileName)));
  }
  // The photograph of the second pair (camera 0, light 1), where most breaks happen.
  std::string SecondPhoto() const { return strSrc + "/refl1_001_00.png"; }
  RgbImage SecondPhotoPixels() const { return Photo(1, 0, 1); }
};

TEST_P(BadInputTest, EndsInOneLineAndASafeState) {
  const Row& row = GetParam();
  if (row.tool == Tool::kSheetwright) {
    CheckSheetwright(row);
  } else if (row.interrupt != Interrupt::kNone) {
    CheckInterrupted(row);
  } else {
    CheckWarpsmith(row);
  }
}

// Argument edits.
ArgsEdit Keep(std::size_t nArgs) {
  return [nArgs](BadInputTest&, std::vector<std::string>* pArgs) { pArgs->resize(nArgs); };
}
ArgsEdit Set(std::size_t nIndex, const char* strValue) {
  return [nIndex, strValue](BadInputTest&, std::vector<std::string>* pArgs) {
    (*pArgs)[nIndex] = strValue;
  };
}
ArgsEdit Append(std::vector<std::string> extra) {
  return [extra](BadInputTest&, std::vector<std::string>* pArgs) {
    pArgs->insert(pArgs->end(), extra.begin(), extra.end());
  };
}

std::string WithCrlf(const std::string& strText) {
  std::string strOut;
  for (const char c : strText) {
    if (c == '\n') strOut += '\r';
    strOut += c;
  }
  return strOut;
}

std::string WithoutLastLine(const std::string& strText) {
  return strText.substr(0, strText.rfind('\n', strText.size() - 2) + 1);
}

const std::string kModeError =
    std::string("* Error:  Unrecognized output request.\n") + kShortUsage + kModeLine;
const char kGrid[] = "{tex}/texturePoints3d.txt";
const char kSecondCamera[] = "{tex}/texturePoints2d_01.txt";
const char kOutsideLine[] = "\t 2304 of 2304 texels fall outside the image and are black";

std::vector<Row> WarpsmithRows() {
  const auto ImageError = [](const char* strFile, const char* strReason) {
    return std::string("Error reading image File ") + strFile + ": " + strReason;
  };
  const auto ReplaceSecond = [](std::function<std::string(BadInputTest&)> fnBytes) {
    return [fnBytes](BadInputTest& t) { WriteAll(t.SecondPhoto(), fnBytes(t)); };
  };
  const auto AsLayout = [](int iColorType, int iBitDepth) {
    return [iColorType, iBitDepth](BadInputTest& t) {
      return PngOf(iColorType, iBitDepth, false, t.SecondPhotoPixels());
    };
  };
  const char* kSecond = "{src}/refl1_001_00.png";
  return {
      // The command line.
      Warpsmith("NoArguments").Args(Keep(0)).Prints(kLongUsage),
      Warpsmith("ElevenArguments").Args(Keep(11)).Prints(kLongUsage),
      Warpsmith("FifteenArguments").Args(Append({"0", "0", "0"})).Prints(kLongUsage),
      Warpsmith("ModeZero").Args(Set(6, "0")).Prints(kModeError),
      Warpsmith("ModeFive").Args(Set(6, "5")).Prints(kModeError),
      Warpsmith("TextureSizeZero")
          .Args(Set(7, "0"))
          .Fails("Error: textureSize must be at least 1, not 0", 0),
      Warpsmith("TextureSizeNegative")
          .Args(Set(7, "-3"))
          .Fails("Error: textureSize must be at least 1, not -3", 0),
      Warpsmith("TextureTooLargeToAllocate")
          .Args(Set(7, "2000000000"))
          .Fails("Error: out of memory for the 2000000000 x 2000000000 texture points", 0),
      Warpsmith("NegativeSkipsCountAsZero").Args(Append({"-1", "-4"})).Works(8),
      Warpsmith("NegativeLightCountDoesNothing").Args(Set(4, "-2")).Works(0),
      Warpsmith("NegativeCameraCountDoesNothing").Args(Set(5, "-1")).Works(0),
      // The first camera has no light left; the second still starts at light 0.
      Warpsmith("SkipLightBeyondTheLast").Args(Append({"0", "7"})).Works(4),
      Warpsmith("SkipCameraBeyondTheLast").Args(Append({"5"})).Works(0),
      Warpsmith("LongFolderNames")
          .Breaks([](BadInputTest& t) {
            // Names far beyond 200 characters, joined with "/".
            std::string strDeep = t.PathOf(std::string(100, 'd'));
            ASSERT_EQ(0, mkdir(strDeep.c_str(), 0755));
            strDeep += "/" + std::string(100, 'e');
            ASSERT_EQ(0, mkdir(strDeep.c_str(), 0755));
            for (std::string* pstrDir : {&t.strTex, &t.strSrc, &t.strRef, &t.strDst}) {
              const std::string strMoved =
                  strDeep + "/" + std::string(60, 'f') + pstrDir->substr(pstrDir->rfind('/') + 1);
              ASSERT_EQ(0, std::rename(pstrDir->c_str(), strMoved.c_str()));
              *pstrDir = strMoved;
            }
          })
          .Works(8),

      // Texture point files.
      Warpsmith("GridMissing")
          .Breaks([](BadInputTest& t) { t.Remove(t.strTex + "/texturePoints3d.txt"); })
          .Fails(std::string("Error opening texture points File ") + kGrid, 0),
      Warpsmith("GridIsAFolder")
          .Breaks([](BadInputTest& t) {
            t.Remove(t.strTex + "/texturePoints3d.txt");
            ASSERT_EQ(0, mkdir((t.strTex + "/texturePoints3d.txt").c_str(), 0755));
          })
          .Fails(std::string("Error reading texture points File ") + kGrid + ": Is a directory", 0),
      Warpsmith("GridEmpty")
          .Breaks([](BadInputTest& t) { WriteAll(t.strTex + "/texturePoints3d.txt", ""); })
          .Fails(std::string("Error reading texture points File ") + kGrid +
                     ": record 1 of 2304 is missing: the file ends early",
                 0),
      Warpsmith("GridShortByOneRecord")
          .Breaks(
              [](BadInputTest& t) { t.Edit(t.strTex + "/texturePoints3d.txt", WithoutLastLine); })
          .Fails(std::string("Error reading texture points File ") + kGrid +
                     ": record 2304 of 2304 is missing: the file ends early",
                 0),
      Warpsmith("GridWithANonNumber")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.strTex + "/texturePoints3d.txt", [](const std::string& s) {
              std::string strOut = s;
              const std::size_t nFifth = [&] {
                std::size_t n = 0;
                for (int k = 0; k < 4; ++k) n = strOut.find('\n', n) + 1;
                return n;
              }();
              strOut.replace(nFifth, 1, "x");  // record 5 starts with x
              return strOut;
            });
          })
          .Fails(std::string("Error reading texture points File ") + kGrid +
                     ": record 5 of 2304 holds something that is not a number",
                 0),
      Warpsmith("GridWithCrlf")
          .Breaks([](BadInputTest& t) { t.Edit(t.strTex + "/texturePoints3d.txt", WithCrlf); })
          .Works(8),
      // Mistyping N is the likeliest way to get the grid wrong: refused before any image.
      Warpsmith("GridForAnotherTextureSize")
          .Breaks([](BadInputTest& t) { WriteGrid(t.strTex, 64, 1, 1.5, 1.5); })
          .Fails(std::string("Error reading texture points File ") + kGrid +
                     ": it holds 4096 records, textureSize 48 needs 2304 (the file fits "
                     "textureSize 64)",
                 0),
      Warpsmith("GridWithSomethingAfterItsRecords")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.strTex + "/texturePoints3d.txt",
                   [](const std::string& s) { return s + " \r\n\t# made by hand\n"; });
          })
          .Fails(std::string("Error reading texture points File ") + kGrid +
                     ": after the 2304 records textureSize 48 needs, it holds something that is "
                     "not a number",
                 0),
      // "%f" takes them, and they would make every texture black with exit 0.
      Warpsmith("GridWithANumberBeyondAFloat")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.strTex + "/texturePoints3d.txt",
                   [](const std::string& s) { return "1 1e39 1\n" + s.substr(s.find('\n') + 1); });
          })
          .Fails(std::string("Error reading texture points File ") + kGrid +
                     ": record 1 of 2304 holds inf or a number beyond a float's range, not a "
                     "finite number",
                 0),
      Warpsmith("SecondCameraWithANan")
          .Breaks([](BadInputTest& t) {
            WriteAll(t.strTex + "/texturePoints2d_01.txt", "0 0 0\n1 0 0\n0 1 0\n0 nan 1\n");
          })
          .Fails(std::string("Error reading texture points File ") + kSecondCamera +
                     ": record 4 of 4 holds nan, not a finite number",
                 4),
      Warpsmith("SecondCameraWithAnInfinity")
          .Breaks([](BadInputTest& t) {
            WriteAll(t.strTex + "/texturePoints2d_01.txt", "0 0 -inf\n1 0 0\n0 1 0\n0 0 1\n");
          })
          .Fails(std::string("Error reading texture points File ") + kSecondCamera +
                     ": record 1 of 4 holds inf or a number beyond a float's range, not a "
                     "finite number",
                 4),
      Warpsmith("SecondCameraMissing")
          .Breaks([](BadInputTest& t) { t.Remove(t.strTex + "/texturePoints2d_01.txt"); })
          .Fails(std::string("Error opening texture points File ") + kSecondCamera, 4),
      Warpsmith("SecondCameraEmpty")
          .Breaks([](BadInputTest& t) { WriteAll(t.strTex + "/texturePoints2d_01.txt", ""); })
          .Fails(std::string("Error reading texture points File ") + kSecondCamera +
                     ": record 1 of 4 is missing: the file ends early",
                 4),
      Warpsmith("SecondCameraShortByOneRecord")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.strTex + "/texturePoints2d_01.txt", WithoutLastLine);
          })
          .Fails(std::string("Error reading texture points File ") + kSecondCamera +
                     ": record 4 of 4 is missing: the file ends early",
                 4),
      Warpsmith("SecondCameraWithANonNumber")
          .Breaks([](BadInputTest& t) {
            WriteAll(t.strTex + "/texturePoints2d_01.txt", "0 0 0\n1 0 0\n0 one 0\n0 0 1\n");
          })
          .Fails(std::string("Error reading texture points File ") + kSecondCamera +
                     ": record 3 of 4 holds something that is not a number",
                 4),
      Warpsmith("CameraWithCrlf")
          .Breaks([](BadInputTest& t) { t.Edit(t.strTex + "/texturePoints2d_00.txt", WithCrlf); })
          .Works(8),
      Warpsmith("CameraWithExtraRecords")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.strTex + "/texturePoints2d_00.txt",
                   [](const std::string& s) { return s + "9 9 9\n"; });
          })
          .Works(8),
      // h2 = 0 for every texel: positions are infinite or NaN, so all fall outside.
      Warpsmith("CameraWithEveryPointInItsFocalPlane")
          .Breaks([](BadInputTest& t) {
            WriteAll(t.strTex + "/texturePoints2d_00.txt", "0 0 0\n1 0 0\n0 1 0\n0 0 0\n");
          })
          .Works(8)
          .Also(kOutsideLine, 2)
          .OwnOutputs([](BadInputTest& t) {
            for (int l = 0; l < kLights; ++l) {
              for (const unsigned char b :
                   ReadPng(t.strDst + "/" + PairFileName("norm_btf", l, 0, "png")).pixels) {
                ASSERT_EQ(0, b);
              }
              for (const float f :
                   ReadFloats(t.strDst + "/" + PairFileName("norm_btf", l, 0, "float"))) {
                ASSERT_EQ(0.0f, f);
              }
              for (const char* strExt : {"png", "float"}) {  // camera 1 is unchanged
                const std::string strName = PairFileName("norm_btf", l, 1, strExt);
                EXPECT_EQ(ReadAll(t.strWant + "/" + strName), ReadAll(t.strDst + "/" + strName));
              }
            }
          }),
      Warpsmith("GridPartlyOutsideThePhotographs")
          .Breaks([](BadInputTest& t) { WriteGrid(t.strTex, kN, 1, 0.5, 1.5); })
          .Works(8)
          .Also("\t 48 of 2304 texels fall outside the image and are black", 4)
          .OwnOutputs([](BadInputTest& t) {
            // Column -0.5 is outside: the first texel of every row is black, the second not.
            const RgbImage texture = ReadPng(t.strDst + "/norm_btf_000_00.png");
            const std::vector<float> floats = ReadFloats(t.strDst + "/norm_btf_000_00.float");
            ASSERT_EQ(3u * kN * kN, floats.size());
            for (int i = 0; i < kN; ++i) {
              for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t nFirst = static_cast<std::size_t>(i * kN) * 3 + k;
                EXPECT_EQ(0, texture.pixels[nFirst]);
                EXPECT_EQ(0.0f, floats[nFirst]);
                EXPECT_LT(0.0f, floats[nFirst + 3]);
              }
            }
          }),

      // Settings that make values undefined, infinite or negative.
      Warpsmith("RatiosOfZeroAndOverZero")
          .Breaks([](BadInputTest& t) {
            // Pair (0, 1): photographs of (0, 100, 100), a reference of (0, 0, 200).
            const RgbImage photo = MakeImage(kSize, kSize, 0, 100, 100);
            WritePng(t.SecondPhoto(), photo);
            WritePng(t.strSrc + "/refl0_001_00.png", photo);
            WritePng(t.strRef + "/gaussSpec_001_00.png", MakeImage(kN, kN, 0, 0, 200));
          })
          .Works(8)
          .OwnOutputs([](BadInputTest& t) {
            // 0 / 0 is 0 in both; 50 / 0 is infinite, 250 in the PNG; 50 / 200 is 0.25.
            const RgbImage texture = ReadPng(t.strDst + "/norm_btf_001_00.png");
            const std::vector<float> floats = ReadFloats(t.strDst + "/norm_btf_001_00.float");
            ASSERT_EQ(3u * kN * kN, floats.size());
            for (std::size_t n = 0; n < floats.size(); n += 3) {
              ASSERT_EQ(0, texture.pixels[n]);
              ASSERT_EQ(0.0f, floats[n]);
              ASSERT_EQ(250, texture.pixels[n + 1]);
              ASSERT_TRUE(std::isinf(floats[n + 1]) && floats[n + 1] > 0);
              ASSERT_EQ(25, texture.pixels[n + 2]);
              ASSERT_EQ(0.25f, floats[n + 2]);
            }
          }),
      // The normalising modes divide by the exposure values: refused before any file is read.
      Warpsmith("NegativeExposureValue")
          .Args(Set(8, "-2"))
          .Fails("Error: expValHigh must be a finite number above 0, not \"-2\" (read as -2)", 0),
      Warpsmith("MistypedExposureValue")
          .Args(Set(9, "O.5"))
          .Fails("Error: expValLow must be a finite number above 0, not \"O.5\" (read as 0)", 0),

      // Photographs and references of the second pair.
      Warpsmith("PhotoMissing")
          .Breaks([](BadInputTest& t) { t.Remove(t.SecondPhoto()); })
          .Fails(ImageError(kSecond, "No such file or directory"), 2),
      Warpsmith("PhotoEmpty")
          .Breaks(ReplaceSecond([](BadInputTest&) { return std::string(); }))
          .Fails(ImageError(kSecond, "not a PNG file"), 2),
      Warpsmith("PhotoIsAJpeg")
          .Breaks(ReplaceSecond([](BadInputTest&) {
            static const char kJpegStart[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01";
            return std::string(kJpegStart, sizeof kJpegStart - 1);
          }))
          .Fails(ImageError(kSecond, "not a PNG file"), 2),
      Warpsmith("PhotoCutInItsImageData")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.SecondPhoto(), [](const std::string& s) {
              const std::size_t nData = FindImageData(s) + 4;
              return s.substr(0, nData + ChunkLength(s, nData - 4) / 2);
            });
          })
          .Fails(ImageError(kSecond, "Read Error"), 2),
      Warpsmith("PhotoWithABadCrc")
          .Breaks([](BadInputTest& t) {
            t.Edit(t.SecondPhoto(), [](const std::string& s) {
              std::string strOut = s;
              const std::size_t nType = FindImageData(s);
              strOut[nType + 4 + ChunkLength(s, nType)] ^= 0x55;  // first byte of IDAT's CRC
              return strOut;
            });
          })
          .Fails(ImageError(kSecond, "IDAT: CRC error"), 2),
      Warpsmith("PhotoGrey")
          .Breaks(ReplaceSecond(AsLayout(PNG_COLOR_TYPE_GRAY, 8)))
          .Fails(ImageError(kSecond, "8-bit grey, 8-bit RGB needed"), 2),
      Warpsmith("PhotoGreyWithAlpha")
          .Breaks(ReplaceSecond(AsLayout(PNG_COLOR_TYPE_GRAY_ALPHA, 8)))
          .Fails(ImageError(kSecond, "8-bit grey with alpha, 8-bit RGB needed"), 2),
      Warpsmith("PhotoPalette")
          .Breaks(ReplaceSecond(AsLayout(PNG_COLOR_TYPE_PALETTE, 8)))
          .Fails(ImageError(kSecond, "8-bit palette, 8-bit RGB needed"), 2),
      Warpsmith("PhotoOf16Bits")
          .Breaks(ReplaceSecond(AsLayout(PNG_COLOR_TYPE_RGB, 16)))
          .Fails(ImageError(kSecond, "16-bit RGB, 8-bit RGB needed"), 2),
      Warpsmith("PhotoRgba")
          .Breaks(ReplaceSecond(AsLayout(PNG_COLOR_TYPE_RGB_ALPHA, 8)))
          .Fails(ImageError(kSecond, "8-bit RGBA, 8-bit RGB needed"), 2),
      Warpsmith("PhotoInterlaced")
          .Breaks(ReplaceSecond([](BadInputTest& t) {
            return PngOf(PNG_COLOR_TYPE_RGB, 8, true, t.SecondPhotoPixels());
          }))
          .Works(8),
      Warpsmith("PhotoClaimingATrillionPixels")
          .Breaks([](BadInputTest& t) { t.Edit(t.SecondPhoto(), ClaimingATrillionPixels); })
          .Huge()
          .Fails(ImageError(kSecond, "Zizova ZOZ: out of memory"), 2),
      Warpsmith("LowExposureMissing")
          .Breaks([](BadInputTest& t) { t.Remove(t.strSrc + "/refl0_001_00.png"); })
          .Fails(ImageError("{src}/refl0_001_00.png", "No such file or directory"), 2),
      Warpsmith("LowExposureOfAnotherSize")
          .Breaks([](BadInputTest& t) {
            WritePng(t.strSrc + "/refl0_001_00.png", MakeImage(kSize, kSize - 1, 9, 9, 9));
          })
          .Fails(
              ImageError("{src}/refl0_001_00.png", "50 x 49 pixels, the high exposure is 50 x 50"),
              2),
      Warpsmith("LowExposureRgba")
          .Breaks([](BadInputTest& t) {
            WriteAll(t.strSrc + "/refl0_001_00.png",
                     PngOf(PNG_COLOR_TYPE_RGB_ALPHA, 8, false, t.SecondPhotoPixels()));
          })
          .Fails(ImageError("{src}/refl0_001_00.png", "8-bit RGBA, 8-bit RGB needed"), 2),
      Warpsmith("ReferenceMissing")
          .Breaks([](BadInputTest& t) { t.Remove(t.strRef + "/gaussSpec_001_00.png"); })
          .Fails(ImageError("{ref}/gaussSpec_001_00.png", "No such file or directory"), 2),
      Warpsmith("ReferenceOfAnotherSize")
          .Breaks([](BadInputTest& t) {
            WritePng(t.strRef + "/gaussSpec_001_00.png", MakeImage(kSize, kSize, 9, 9, 9));
          })
          .Fails(ImageError("{ref}/gaussSpec_001_00.png", "50 x 50 pixels, the texture is 48 x 48"),
                 2),
      Warpsmith("ReferenceOf16Bits")
          .Breaks([](BadInputTest& t) {
            WriteAll(t.strRef + "/gaussSpec_001_00.png",
                     PngOf(PNG_COLOR_TYPE_RGB, 16, false, MakeImage(kN, kN, 9, 9, 9)));
          })
          .Fails(ImageError("{ref}/gaussSpec_001_00.png", "16-bit RGB, 8-bit RGB needed"), 2),
      Warpsmith("RectifiedPhotoMissing", 1)
          .Breaks([](BadInputTest& t) { t.Remove(t.strSrc + "/refl_001_00.png"); })
          .Fails(ImageError("{src}/refl_001_00.png", "No such file or directory"), 1),

      // Outputs that cannot be written.
      Warpsmith("DestinationMissing")
          .Breaks([](BadInputTest& t) { ASSERT_LT(0u, std::filesystem::remove_all(t.strDst)); })
          .Fails(
              "Error writing 8 bit png File {dst}/norm_btf_000_00.png: No such file or directory",
              0),
      Warpsmith("FloatDestinationMissing", 3)
          .Breaks([](BadInputTest& t) { ASSERT_LT(0u, std::filesystem::remove_all(t.strDst)); })
          .Fails("Error writing float File {dst}/norm_btf_000_00.float: No such file or directory",
                 0),
      Warpsmith("DestinationIsAFile")
          .Args([](BadInputTest& t, std::vector<std::string>* pArgs) {
            (*pArgs)[2] = t.strTex + "/texturePoints3d.txt";
          })
          .Fails("Error writing 8 bit png File {tex}/texturePoints3d.txt/norm_btf_000_00.png: "
                 "Not a directory",
                 0),
      Warpsmith("DestinationReadOnly")
          .Breaks([](BadInputTest& t) { ASSERT_EQ(0, chmod(t.strDst.c_str(), 0555)); })
          .ReadOnly()
          .Fails("Error writing 8 bit png File {dst}/norm_btf_000_00.png: Permission denied", 0),
      // Each file may grow to the limit: the PNG's first buffer does not fit.
      Warpsmith("PngWriteFailsMidway")
          .Limit(1000)
          .Fails("Error writing 8 bit png File {dst}/norm_btf_000_00.png: Write Error: File too "
                 "large",
                 0),
      // The PNG (about 6 KiB) fits, the float file (27 KiB) does not.
      Warpsmith("FloatWriteFailsMidway")
          .Limit(16384)
          .Fails("Error writing float File {dst}/norm_btf_000_00.float: File too large", 1),

      // Symlinks to files outside, and files, at every name a stranger could predict.
      Warpsmith("StrangersWaitingAtPredictableNames").Traps().Works(8),

      // Runs killed with SIGKILL, then resumed at the first pair not reported saved. A pair's
      // outputs are renamed, and reported, once the next pair's images are read.
      Warpsmith("KilledBetweenPairs")
          .KilledAt(Interrupt::kBetweenPairs, "refl1_001_00.png", 0, {"0", "0"})
          .Leaves(2),
      Warpsmith("KilledWhileReadingAPair")
          .KilledAt(Interrupt::kWhileReadingAPair, "refl0_000_01.png", 2, {"0", "1"})
          .Leaves(2),
      Warpsmith("KilledWhileWritingAPng")
          .KilledAt(Interrupt::kWhileWritingAnOutput, "norm_btf_001_01.png", 6, {"1", "1"})
          .Leaves(2),
      Warpsmith("KilledWhileWritingAFloatFile")
          .KilledAt(Interrupt::kWhileWritingAnOutput, "norm_btf_001_00.float", 2, {"0", "1"})
          .Leaves(1),
      // Stopped by a signal it can catch: the partial files go with the run.
      Warpsmith("TerminatedWhileReadingAPair")
          .KilledAt(Interrupt::kWhileReadingAPair, "refl0_000_01.png", 2, {"0", "1"}, SIGTERM),
      Warpsmith("TerminatedWhileWritingAPng")
          .KilledAt(Interrupt::kWhileWritingAnOutput, "norm_btf_001_01.png", 6, {"1", "1"},
                    SIGTERM),
      Warpsmith("InterruptedWhileWritingAFloatFile")
          .KilledAt(Interrupt::kWhileWritingAnOutput, "norm_btf_001_00.float", 2, {"0", "1"},
                    SIGINT),
  };
}

std::vector<Row> SheetwrightRows() {
  const std::string kUsage =
      "usage : Sheetwright <sampleID> <title> numCam lastFrame targetLight\n";
  const std::string strLongId(240, '#');  // its page name, and nearly its partial's, at NAME_MAX
  std::string strLongLink;
  for (int n = 0; n < 240; ++n) strLongLink += "%23";
  const std::string strLongTitle(3000, 't');
  return {
      Sheetwright("NoArguments").Args(Keep(0)).Prints(kUsage),
      Sheetwright("FourArguments").Args(Keep(4)).Prints(kUsage),
      Sheetwright("SixArguments").Args(Append({"extra"})).Prints(kUsage),
      Sheetwright("PageFolderMissing")
          .Args(Set(0, "nodir/x"))
          .Prints("  -- Error opening file nodir/x_light07.html\n"),
      Sheetwright("PageFolderReadOnly")
          .Breaks([](BadInputTest& t) { ASSERT_EQ(0, chmod(t.strPages.c_str(), 0555)); })
          .ReadOnly()
          .Prints("  -- Error opening file S_light07.html\n"),
      Sheetwright("PageWriteFailsMidway")
          .Limit(300)
          .Prints("  -- Error writing file S_light07.html: File too large\n"),
      Sheetwright("LongestSampleIdAndALongTitle")
          .Args([strLongId, strLongTitle](BadInputTest&, std::vector<std::string>* pArgs) {
            (*pArgs)[0] = strLongId;
            (*pArgs)[1] = strLongTitle;
          })
          .MakesPage(strLongId + "_light07.html",
                     "<title>\n" + strLongId + " - " + strLongTitle + "\n</title>\n" +
                         "</head>\n\n<body>\n<font size = \"2\" face = \"verdana\">\n\n<center>\n" +
                         "<font size=+2> " + strLongId + " - " + strLongTitle +
                         " </font><br><br><br>\n" + "\n\n<br><hr>\n<center>\n<table>\n<tr>\n" +
                         "<td><p><font size = \"2\" face = \"verdana\">View \\ Time </p></td>\n"
                         "<td><p><font size = \"2\" face = \"verdana\">View 00</p></td>\n"
                         "<td><p><font size = \"2\" face = \"verdana\">View 01</p></td>\n"
                         "<td><p><font size = \"2\" face = \"verdana\">View 02</p></td>\n</tr>\n\n"
                         "<tr>\n<td><p><font size = \"2\" face = \"verdana\">Time 00</p></td>\n"
                         "<td><a href = \"./" +
                         strLongLink + "-00/normalizedBTF/norm_btf_007_00.png\"><img src = \"./" +
                         strLongLink +
                         "-00/normalizedBTF/norm_btf_007_00.png\" border = \"1\" width "
                         "=\"128\"></td>\n"),
      Sheetwright("StrangersWaitingAtPredictableNames")
          .Traps()
          .MakesPage("S_light07.html", "<title>\nS - My sample\n</title>"),
      Sheetwright("SampleIdThatLinksMustEncode")
          .Args(Set(0, "a b#c?d%e"))
          .MakesPage("a b#c?d%e_light07.html",
                     "<td><a href = \"./a%20b%23c%3Fd%25e-01/normalizedBTF/norm_btf_007_02.png\">"
                     "<img src = \"./a%20b%23c%3Fd%25e-01/normalizedBTF/norm_btf_007_02.png\" "
                     "border = \"1\" width =\"128\"></td>\n</tr>\n"),
      Sheetwright("TitleWithMarkup")
          .Args(Set(1, "x<y> & \"z\""))
          .MakesPage("S_light07.html",
                     "<title>\nS - x&lt;y&gt; &amp; \"z\"\n</title>\n</head>\n\n<body>\n"
                     "<font size = \"2\" face = \"verdana\">\n\n<center>\n"
                     "<font size=+2> S - x&lt;y&gt; &amp; \"z\" </font><br><br><br>\n"),
  };
}

std::vector<Row> AllRows() {
  std::vector<Row> rows = WarpsmithRows();
  for (Row& row : SheetwrightRows()) rows.push_back(std::move(row));
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, testing::ValuesIn(AllRows()),
                         [](const testing::TestParamInfo<Row>& paramInfo) {
                           return (paramInfo.param.tool == Tool::kWarpsmith ? "Warpsmith_"
                                                                            : "Sheetwright_") +
                                  paramInfo.param.strName;
                         });

class StoppedPageTest : public BadInputTest {};

// Sheetwright stopped by SIGINT or SIGTERM inside the write of its page: it removes the partial
// file and dies of the signal, and the earlier page stays as it was.
TEST_F(StoppedPageTest, SheetwrightRemovesItsPartialPageAndDiesOfTheSignal) {
  std::string strOut;
  SpawnOptions options;
  options.strWorkDir = strPages;
  ASSERT_EQ(0, Run(SHEETWRIGHT_PATH, {"S", "earlier", "3", "1", "7"}, options, &strOut));
  const std::map<std::string, std::string> before = Snapshot(strPages);
  options.bTraced = true;
  for (const int iSignal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(testing::Message() << "signal " << iSignal);
    Child child(SHEETWRIGHT_PATH, {"S", "My sample", "3", "1", "7"}, options);
    child.Start();
    const std::string strPartial = child.RunUntilWriteInto("/S_light07.html.part.");
    if (strPartial.empty() && child.Finish(&strOut) == kCannotTrace) {
      GTEST_SKIP() << "this sandbox forbids tracing a child, so a run cannot be stopped in the "
                      "middle of a write";
    }
    ASSERT_NE("", strPartial) << strOut;
    child.Release(iSignal);
    EXPECT_EQ(-1, child.Finish(&strOut));
    EXPECT_EQ(iSignal, child.TermSignal());
    EXPECT_EQ(before, Snapshot(strPages));
    EXPECT_EQ(before.size(), ListDir(strPages).size());
  }
}

class SyncTest : public BadInputTest {};

// Each output is synced to the disk while it is still the partial file, so that no power loss
// after its rename can leave it short; BTF_SYNC=0 leaves the sync out.
TEST_F(SyncTest, EachOutputIsSyncedBeforeItsRenameUnlessTurnedOff) {
  RunGoodAndEarlier(4);
  if (HasFatalFailure()) return;
  for (const char* strSync : {"", "BTF_SYNC=0"}) {
    SCOPED_TRACE(strSync);
    SpawnOptions options;
    options.bTraced = true;
    if (*strSync) options.environment.push_back(strSync);
    Child child(WARPSMITH_PATH, WarpsmithArgs(4, strSrc, strDst), options);
    child.Start();
    // Stopped at a sync of the first float file's partial file (one the kernel runs in the
    // background counts), or, without syncs, at the first write into the next pair's PNG.
    const auto AtSync = [](long lSysCall, const std::string& strPath) {
      return ((lSysCall == SYS_fsync || lSysCall == SYS_fdatasync ||
               lSysCall == SYS_io_uring_enter) &&
              strPath.find("/norm_btf_000_00.float.part.") != std::string::npos) ||
             (lSysCall == SYS_write &&
              strPath.find("/norm_btf_001_00.png.part.") != std::string::npos);
    };
    long lCall = 0;
    std::string strRequest;
    std::string strFile = child.RunUntil(AtSync, &lCall, &strRequest);
    // A direct write (of all but the float file's last 3 KiB, 48 x 48 texels not filling whole
    // pages) is not synced with its data (RWF_SYNC, 0x4), but after it.
    if (strRequest.find("opcode:WRITE,") == 0) {
      EXPECT_EQ(std::string::npos, strRequest.find("rw_flags:0x4,")) << strRequest;
      strFile = child.RunUntil(AtSync, &lCall, &strRequest);
    }
    std::string strOut;
    if (strFile.empty() && child.Finish(&strOut) == kCannotTrace) {
      GTEST_SKIP() << "this sandbox forbids tracing a child, so its syncs cannot be seen";
    }
    ASSERT_NE("", strFile) << strOut;
    if (*strSync) {
      EXPECT_EQ(SYS_write, lCall) << strFile;
    } else {
      EXPECT_NE(SYS_write, lCall) << strFile;
      // Synced whole: what the partial file holds then is the complete output.
      EXPECT_EQ(ReadAll(strWant + "/norm_btf_000_00.float"), ReadAll(strFile));
    }
    child.Release(SIGCONT);  // lets it go on untraced
    EXPECT_EQ(0, child.Finish(&strOut)) << strOut;
  }
}

class FullStdoutTest : public BadInputTest {};

// Standard output on a full disk: the progress and error lines are lost, so the run says so on
// standard error and fails. Warpsmith stops after the first pair, whose lines could not be kept.
TEST_F(FullStdoutTest, ARunWhoseLinesAreLostSaysSoAndFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "this machine has no /dev/full";
  RunGoodAndEarlier(4);
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> before = Snapshot(strDst);
  const std::map<std::string, std::string> want = Snapshot(strWant);
  struct Case {
    const char* strName;
    const char* strPath;
    std::vector<std::string> args;
    int iStatus;
    std::string strStderr;
  };
  std::vector<std::string> noGrid = WarpsmithArgs(4, strSrc, strDst);
  noGrid[0] = PathOf("absent");
  const std::string kWarpsmithLine =
      "Warpsmith: cannot write to standard output: No space left on device\n";
  const Case kCases[] = {
      {"a good run", WARPSMITH_PATH, WarpsmithArgs(4, strSrc, strDst), 255, kWarpsmithLine},
      {"a failing run", WARPSMITH_PATH, noGrid, 255, kWarpsmithLine},
      {"a page", SHEETWRIGHT_PATH, {"S", "My sample", "3", "1", "7"}, 0, ""},  // prints nothing
      {"a usage text",
       SHEETWRIGHT_PATH,
       {"S"},
       255,
       "Sheetwright: cannot write to standard output: No space left on device\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strName);
    SpawnOptions options;
    options.strStdout = "/dev/full";
    options.strWorkDir = strPages;
    std::string strStderr;
    EXPECT_EQ(c.iStatus, Run(c.strPath, c.args, options, &strStderr));
    EXPECT_EQ(c.strStderr, strStderr);
  }
  // The first pair's outputs are new, every other is the earlier run's.
  for (const auto& file : Snapshot(strDst)) {
    const bool bFirstPair = file.first.find("_000_00.") != std::string::npos;
    EXPECT_EQ(bFirstPair ? want.at(file.first) : before.at(file.first), file.second) << file.first;
  }
}

// Two containers on one machine have one host name and run their programs as pid 1, so their
// runs share what earlier partial names were made of. Each run here is pid 1 of a pid namespace
// of its own under the host name "node", as unshare --pid --fork --uts makes it.
constexpr int kNoNamespaces = 123;  // the exit status when namespaces are not permitted

// Forks a process that waits for a byte on fdGo, then runs strPath with args, its output thrown
// away, as pid 1 of a new pid namespace named "node", and exits with its exit status.
pid_t StartInContainer(const std::string& strPath, const std::vector<std::string>& args, int fdGo) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(strPath.c_str()));
  for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (unshare(CLONE_NEWPID | CLONE_NEWUTS) != 0 || sethostname("node", 4) != 0) {
    _exit(kNoNamespaces);
  }
  char c = 0;
  if (read(fdGo, &c, 1) != 1) _exit(127);
  const pid_t pidOne = fork();  // the first process of the new namespace
  if (pidOne == 0) {
    const int fdNull = open("/dev/null", O_WRONLY);
    dup2(fdNull, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int iStatus = 0;
  if (pidOne < 0 || waitpid(pidOne, &iStatus, 0) != pidOne) _exit(127);
  _exit(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus));
}

class ContainersTest : public BadInputTest {};

// Both runs succeed, and each output is one whole run's file: that of the photographs in src/
// or that of the others.
TEST_F(ContainersTest, TwoRunsAsPidOneOfHostNodeIntoOneFolderEachWriteWholeFiles) {
  constexpr int kRounds = 4;
  RunGoodAndEarlier(4);
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> wantFromSrc = Snapshot(strWant);
  const std::map<std::string, std::string> wantFromOld = Snapshot(strDst);
  for (int iRound = 0; iRound < kRounds; ++iRound) {
    SCOPED_TRACE(testing::Message() << "round " << iRound);
    int arGo[2];
    ASSERT_EQ(0, pipe(arGo));
    const pid_t pidA = StartInContainer(WARPSMITH_PATH, WarpsmithArgs(4, strSrc, strDst), arGo[0]);
    const pid_t pidB = StartInContainer(WARPSMITH_PATH, WarpsmithArgs(4, strOld, strDst), arGo[0]);
    ASSERT_LT(0, pidA);
    ASSERT_LT(0, pidB);
    close(arGo[0]);
    ASSERT_EQ(2, write(arGo[1], "gg", 2));  // both start at once
    close(arGo[1]);
    int iStatusA = 0, iStatusB = 0;
    ASSERT_EQ(pidA, waitpid(pidA, &iStatusA, 0));
    ASSERT_EQ(pidB, waitpid(pidB, &iStatusB, 0));
    ASSERT_TRUE(WIFEXITED(iStatusA) && WIFEXITED(iStatusB));
    if (WEXITSTATUS(iStatusA) == kNoNamespaces || WEXITSTATUS(iStatusB) == kNoNamespaces) {
      GTEST_SKIP() << "new pid and host name namespaces are not permitted here (unshare needs "
                      "root or user namespaces), so two runs cannot pose as containers";
    }
    EXPECT_EQ(0, WEXITSTATUS(iStatusA));
    EXPECT_EQ(0, WEXITSTATUS(iStatusB));
    const std::map<std::string, std::string> got = Snapshot(strDst);
    EXPECT_EQ(ListDir(strDst).size(), got.size()) << "something else than whole files";
    EXPECT_EQ(wantFromSrc.size(), got.size());
    for (const auto& file : got) {
      EXPECT_TRUE(file.second == wantFromSrc.at(file.first) ||
                  file.second == wantFromOld.at(file.first))
          << file.first << " is neither run's whole file (" << file.second.size() << " bytes)";
    }
  }
}

}  // namespace
