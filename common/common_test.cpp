// The shared helpers: leading numbers as the command lines read them, and files written beside
// their names.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "test_support.h"
#include "text_format.h"

namespace {

TEST(ParseLeadingInt, ReadsTheLeadingNumberLikeAtoi) {
  struct Case {
    const char* strArg;
    int iExpected;
  };
  const Case kCases[] = {
      {"7", 7},
      {"007", 7},
      {"123", 123},
      {"-3", -3},
      {"+4", 4},
      {" \t\n12", 12},
      {"12abc", 12},
      {"3.9", 3},
      {"1e3", 1},
      {"0x10", 0},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+-1", 0},
      {"- 1", 0},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "argument '" << c.strArg << "'");
    EXPECT_EQ(c.iExpected, ParseLeadingInt(c.strArg));
  }
}

TEST(FormatText, FormatsTextOfAnyLengthWhole) {
  const std::string strLong(5000, 'x');
  EXPECT_EQ(strLong + "/refl1_007_123.png",
            FormatText("%s/refl1_%03d_%02d.png", strLong.c_str(), 7, 123));
  EXPECT_EQ("", FormatText("%s", ""));
}

TEST(Counted, SaysOneInTheSingularAndEveryOtherCountInThePlural) {
  EXPECT_EQ("1 light", Counted(1, "light"));
  EXPECT_EQ("0 time steps", Counted(0, "time step"));
  EXPECT_EQ("2 views", Counted(2, "view"));
  EXPECT_EQ("-1 pairs", Counted(-1, "pair"));
  EXPECT_EQ("6561000000 textures", Counted(6561000000LL, "texture"));
}

// The id of a process that has ended: a child that exited and was reaped.
long EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int iStatus = 0;
  waitpid(pid, &iStatus, 0);
  return static_cast<long>(pid);
}

using PartialFileTest = TempDirTest;

std::string Host() {
  char strHost[256] = {};
  EXPECT_EQ(0, gethostname(strHost, sizeof strHost - 1));
  return strHost;
}

// What a name holds: a regular file's bytes, a symlink's target after "->", or a kind.
std::string Describe(const std::string& strPath) {
  struct stat info = {};
  if (lstat(strPath.c_str(), &info) != 0) return "(none)";
  if (S_ISLNK(info.st_mode)) {
    char strTarget[PATH_MAX] = {};
    return "-> " + std::string(strTarget, static_cast<std::size_t>(readlink(
                                              strPath.c_str(), strTarget, sizeof strTarget)));
  }
  if (S_ISDIR(info.st_mode)) return "(folder)";
  if (S_ISFIFO(info.st_mode)) return "(pipe)";
  return ReadAll(strPath);
}

// A killed writer's partial file is removed by the next write of that output, in the names of
// earlier versions ("<pid>") and today's ("<pid>.<random>"). Kept: partial files that may still
// be written (a live process, another host on a shared disk, one a process holds locked as a
// writer in another pid namespace does), those of other outputs, and anything that is not a
// regular file, which a stranger may have put there.
TEST_F(PartialFileTest, AWriteRemovesOnlyRegularPartialFilesOfItsNameLeftByDeadProcesses) {
  ASSERT_EQ(0, mkdir(PathOf("out").c_str(), 0755));
  const std::string strOwn = "out.float.part." + Host() + ".";
  const std::string strDead = std::to_string(EndedPid());
  const std::string strRandom = ".0123456789abcdef";
  const std::vector<std::string> kStale = {strOwn + strDead, strOwn + "99999999",
                                           strOwn + strDead + strRandom};
  const std::vector<std::string> kKept = {
      strOwn + std::to_string(getppid()),                       // a live process
      strOwn + std::to_string(getppid()) + strRandom,           // ... today's name
      "out.float.part.other-host." + strDead,                   // another host's
      strOwn.substr(0, strOwn.size() - 1) + ".lab." + strDead,  // a host whose name goes on
      strOwn + strDead + "x",
      strOwn + "0" + strDead,
      strOwn + strDead + ".0123456789ABCDEF",  // not a random part this module makes
      strOwn + strDead + ".0123",
      "other.float.part." + Host() + "." + strDead,  // another output's
  };
  for (const std::string& strName : kStale) WriteAll(PathOf("out/" + strName), "stale");
  for (const std::string& strName : kKept) WriteAll(PathOf("out/" + strName), "kept");
  // Dead processes' names, but not regular files, or held by a live writer.
  WriteAll(PathOf("elsewhere"), "not the folder's");
  const std::string strLink = strOwn + std::to_string(EndedPid()),
                    strFolder = strOwn + std::to_string(EndedPid()),
                    strPipe = strOwn + std::to_string(EndedPid()) + strRandom,
                    strHeld = strOwn + std::to_string(EndedPid()) + strRandom;
  ASSERT_EQ(0, symlink(PathOf("elsewhere").c_str(), PathOf("out/" + strLink).c_str()));
  ASSERT_EQ(0, mkdir(PathOf("out/" + strFolder).c_str(), 0755));
  ASSERT_EQ(0, mkfifo(PathOf("out/" + strPipe).c_str(), 0644));
  WriteAll(PathOf("out/" + strHeld), "held");
  const int fdHeld = open(PathOf("out/" + strHeld).c_str(), O_RDWR);
  ASSERT_LE(0, fdHeld);
  ASSERT_EQ(0, flock(fdHeld, LOCK_EX));

  std::string strReason;
  ASSERT_EQ(0, WriteFileAtomically(PathOf("out/out.float"), "new", 3, &strReason)) << strReason;
  close(fdHeld);
  std::map<std::string, std::string> want;
  for (const std::string& strName : kKept) want[strName] = "kept";
  want[strLink] = "-> " + PathOf("elsewhere");
  want[strFolder] = "(folder)";
  want[strPipe] = "(pipe)";
  want[strHeld] = "held";
  want["out.float"] = "new";
  std::map<std::string, std::string> got;
  for (const std::string& strName : ListDir(PathOf("out"))) {
    got[strName] = Describe(PathOf("out/" + strName));
  }
  EXPECT_EQ(want, got);
  EXPECT_EQ("not the folder's", ReadAll(PathOf("elsewhere")));
}

// A killed writer's lock goes a moment after the writer, when the kernel has finished the
// direct write it had in flight: its partial file is still removed by the next write.
TEST_F(PartialFileTest, ADeadWritersFileIsRemovedOnceItsLockGoesAMomentLater) {
  ASSERT_EQ(0, mkdir(PathOf("out").c_str(), 0755));
  const std::string strStale =
      "out.float.part." + Host() + "." + std::to_string(EndedPid()) + ".0123456789abcdef";
  WriteAll(PathOf("out/" + strStale), "stale");
  const int fdHeld = open(PathOf("out/" + strStale).c_str(), O_RDWR);
  ASSERT_LE(0, fdHeld);
  ASSERT_EQ(0, flock(fdHeld, LOCK_EX));
  std::thread release([fdHeld] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(fdHeld);
  });
  std::string strReason;
  const int iResult = WriteFileAtomically(PathOf("out/out.float"), "new", 3, &strReason);
  release.join();
  ASSERT_EQ(0, iResult) << strReason;
  EXPECT_THAT(ListDir(PathOf("out")), testing::ElementsAre("out.float"));
}

// Names a stranger can predict, the final one and the partial names of earlier versions, hold
// symlinks to a file outside the folder: the write goes to a new file of its own, the output
// ends up a regular file with the mode a new file gets, and the file outside stays as it was.
TEST_F(PartialFileTest, PlantedSymlinksCannotRedirectAWrite) {
  WriteAll(PathOf("secret"), "outside");
  ASSERT_EQ(0, chmod(PathOf("secret").c_str(), 0600));
  ASSERT_EQ(0, mkdir(PathOf("out").c_str(), 0777));
  const std::string strOld = "out.png.part." + Host() + "." + std::to_string(getpid());
  for (const std::string& strName : {std::string("out.png"), strOld, strOld + "x"}) {
    ASSERT_EQ(0, symlink(PathOf("secret").c_str(), PathOf("out/" + strName).c_str()));
  }
  const mode_t umaskBefore = umask(027);
  std::string strReason;
  const int iResult = WriteFileAtomically(PathOf("out/out.png"), "texture", 7, &strReason);
  umask(umaskBefore);
  ASSERT_EQ(0, iResult) << strReason;
  struct stat info = {};
  ASSERT_EQ(0, lstat(PathOf("out/out.png").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0640u, info.st_mode & 07777);
  EXPECT_EQ(getuid(), info.st_uid);
  EXPECT_EQ("texture", ReadAll(PathOf("out/out.png")));
  EXPECT_EQ("outside", ReadAll(PathOf("secret")));
  EXPECT_EQ((std::vector<std::string>{"out.png", strOld, strOld + "x"}), ListDir(PathOf("out")));
}

// A write whose callback fails leaves nothing beside the name, and its reason is the first one.
TEST_F(PartialFileTest, AFailedWriteLeavesNoPartialFileAndKeepsTheEarlierFile) {
  WriteAll(PathOf("out.html"), "earlier");
  std::string strReason;
  bool bCreated = false;
  EXPECT_EQ(-1, WriteStreamAtomically(
                    PathOf("out.html"),
                    [](std::FILE* pFile, std::string* pstrWhy) {
                      std::fputs("half a page", pFile);
                      *pstrWhy = "No space left on device";
                      return -1;
                    },
                    &strReason, &bCreated));
  EXPECT_TRUE(bCreated);
  EXPECT_EQ("No space left on device", strReason);
  EXPECT_EQ(std::vector<std::string>{"out.html"}, ListDir(strDir));
  EXPECT_EQ("earlier", ReadAll(PathOf("out.html")));
  EXPECT_EQ(-1, WriteFileAtomically(PathOf("absent/out.html"), "x", 1, &strReason, &bCreated));
  EXPECT_FALSE(bCreated);
  EXPECT_EQ("No such file or directory", strReason);
}

// A partial file held open across other work: its name holds the earlier file until Commit,
// a file never committed is removed, and what is written after StartSync is kept too.
TEST_F(PartialFileTest, APartialFileReplacesItsNameOnlyWhenCommitted) {
  WriteAll(PathOf("out.float"), "earlier");
  std::string strReason;
  {
    PartialFile file;
    ASSERT_EQ(0, file.Create(PathOf("out.float"), &strReason)) << strReason;
    std::fputs("abandoned", file.Stream());
    ASSERT_EQ(0, file.StartSync(&strReason)) << strReason;
    EXPECT_EQ(2u, ListDir(strDir).size());
  }
  EXPECT_EQ(std::vector<std::string>{"out.float"}, ListDir(strDir));
  EXPECT_EQ("earlier", ReadAll(PathOf("out.float")));
  PartialFile file;
  ASSERT_EQ(0, file.Create(PathOf("out.float"), &strReason)) << strReason;
  std::fputs("synced, ", file.Stream());
  ASSERT_EQ(0, file.StartSync(&strReason)) << strReason;
  EXPECT_EQ("earlier", ReadAll(PathOf("out.float")));
  std::fputs("then more", file.Stream());
  ASSERT_EQ(0, file.Commit(&strReason)) << strReason;
  EXPECT_EQ(std::vector<std::string>{"out.float"}, ListDir(strDir));
  EXPECT_EQ("synced, then more", ReadAll(PathOf("out.float")));
}

// Two writes of one output at once, as two runs in containers with one host name and one pid
// make them: each writes a partial file of its own, so the output is one whole write's bytes.
TEST_F(PartialFileTest, TwoWritesOfOneOutputAtOnceEachKeepTheirOwnPartialFile) {
  std::string strReason;
  int iInner = -1;
  ASSERT_EQ(0, WriteStreamAtomically(
                   PathOf("out.float"),
                   [&](std::FILE* pFile, std::string*) {
                     std::fputs("first write, the longer of the two", pFile);
                     std::fflush(pFile);
                     iInner = WriteFileAtomically(PathOf("out.float"), "second", 6, &strReason);
                     return 0;
                   },
                   &strReason))
      << strReason;
  EXPECT_EQ(0, iInner) << strReason;
  EXPECT_EQ("first write, the longer of the two", ReadAll(PathOf("out.float")));
  EXPECT_EQ(std::vector<std::string>{"out.float"}, ListDir(strDir));
}

// Threads of one process writing outputs at once, as btf-export's do, each into every folder in
// turn, so that they meet at each folder's first write: each output is whole.
TEST_F(PartialFileTest, ThreadsWritingIntoTheSameFoldersAtOnceEachGetTheirOutputWhole) {
  constexpr int kThreads = 8, kFolders = 100;
  for (int f = 0; f < kFolders; ++f) ASSERT_EQ(0, mkdir(PathOf(std::to_string(f)).c_str(), 0700));
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int f = 0; f < kFolders && errors[t].empty(); ++f) {
        const std::string strText = std::to_string(t);
        const std::string strName = PathOf(std::to_string(f) + "/" + strText);
        if (WriteFileAtomically(strName, strText.data(), strText.size(), &errors[t]) != 0) {
          errors[t] = strName + ": " + errors[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& strError : errors) EXPECT_EQ("", strError);
  for (int f = 0; f < kFolders; ++f) {
    const std::vector<std::string> names = ListDir(PathOf(std::to_string(f)));
    EXPECT_EQ(static_cast<std::size_t>(kThreads), names.size()) << f;
    for (const std::string& strName : names) {
      EXPECT_EQ(strName, ReadAll(PathOf(std::to_string(f) + "/" + strName)));
    }
  }
}

// An output whose name is near the longest a folder holds still gets a partial file beside it:
// the partial's name is cut to fit, the same way for every process of this host.
TEST_F(PartialFileTest, AnOutputNamedNearNameMaxIsWrittenBesideItsName) {
  const std::string strName(250, 'n');
  std::string strReason;
  std::string strPartial;
  ASSERT_EQ(0, WriteStreamAtomically(
                   PathOf(strName),
                   [&](std::FILE* pFile, std::string*) {
                     for (const std::string& strEntry : ListDir(strDir)) strPartial = strEntry;
                     return std::fputs("whole", pFile) >= 0 ? 0 : -1;
                   },
                   &strReason))
      << strReason;
  EXPECT_EQ(std::vector<std::string>{strName}, ListDir(strDir));
  EXPECT_EQ("whole", ReadAll(PathOf(strName)));
  const std::string strPrefix = PartialFilePrefix(PathOf(strName)).substr(strDir.size() + 1);
  EXPECT_THAT(strPartial, testing::StartsWith(strPrefix + std::to_string(getpid()) + "."));
  EXPECT_LE(strPartial.size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_LE(strPrefix.size() + 10 + 1 + 16, static_cast<std::size_t>(NAME_MAX));
  EXPECT_EQ(0u, strName.find(strPrefix.substr(0, strPrefix.find(".part."))));
}

// Whether files in strFolder can be written with O_DIRECT at all.
bool TakesDirectWrites(const std::string& strFolder) {
  const std::string strProbe = strFolder + "/probe";
  const int fd = open(strProbe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DIRECT, 0600);
  if (fd >= 0) close(fd);
  unlink(strProbe.c_str());
  return fd >= 0;
}

// A whole buffer written by StartWritingAll is the file, byte for byte, whether the disk takes
// it from the buffer directly or the file system declines that at any step and it goes through
// the page cache: lengths below, at and past whole pages, with a tail that is not a page, from a
// buffer on a page boundary and one off it. A file abandoned while its direct write is under
// way leaves nothing, and the earlier file of its name stays.
TEST_F(PartialFileTest, AWholeBufferIsTheFileWhetherWrittenDirectlyOrNot) {
  struct Case {
    std::size_t nBytes;
    std::size_t nOffset;  // of the buffer from a page boundary
    DirectRefusal refusal;
    bool bDirect;  // where the folder takes direct writes
  };
  const Case kCases[] = {
      {1, 0, DirectRefusal::kNone, false},
      {4095, 0, DirectRefusal::kNone, false},
      {4096, 0, DirectRefusal::kNone, true},
      {4097, 0, DirectRefusal::kNone, true},
      {48 * 48 * 12, 0, DirectRefusal::kNone, true},
      {(1u << 20) + 12, 0, DirectRefusal::kNone, true},
      {8192, 4, DirectRefusal::kNone, false},
      {48 * 48 * 12, 0, DirectRefusal::kByAlignment, false},
      {48 * 48 * 12, 0, DirectRefusal::kAtOpen, false},
      {48 * 48 * 12, 0, DirectRefusal::kAtWrite, true},
      {8192, 0, DirectRefusal::kAtWrite, true},
  };
  const bool bDirectHere = TakesDirectWrites(strDir);
  constexpr std::size_t kMost = (1u << 20) + 4096 + 12;
  void* pBlock = nullptr;
  ASSERT_EQ(0, posix_memalign(&pBlock, 4096, kMost));
  const std::unique_ptr<unsigned char, decltype(&std::free)> pOwner(
      static_cast<unsigned char*>(pBlock), &std::free);
  for (std::size_t n = 0; n < kMost; ++n) {
    pOwner.get()[n] = static_cast<unsigned char>((n * 2654435761u) >> 13);
  }
  int iCase = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.nBytes << " bytes at " << c.nOffset << ", refusal "
                                    << static_cast<int>(c.refusal));
    const std::string strName = PathOf("out" + std::to_string(iCase++) + ".float");
    const unsigned char* pData = pOwner.get() + c.nOffset;
    const std::string strWant(reinterpret_cast<const char*>(pData), c.nBytes);
    WriteAll(strName, "earlier");
    SetDirectRefusal(c.refusal);
    std::string strReason;
    {
      PartialFile abandoned;
      ASSERT_EQ(0, abandoned.Create(strName, &strReason)) << strReason;
      ASSERT_EQ(0, abandoned.StartWritingAll(pData, c.nBytes, &strReason)) << strReason;
    }
    EXPECT_EQ("earlier", ReadAll(strName));
    PartialFile file;
    ASSERT_EQ(0, file.Create(strName, &strReason)) << strReason;
    ASSERT_EQ(0, file.StartWritingAll(pData, c.nBytes, &strReason)) << strReason;
    EXPECT_EQ(c.bDirect && bDirectHere, file.WentDirect());
    const int iCommitted = file.Commit(&strReason);
    SetDirectRefusal(DirectRefusal::kNone);
    ASSERT_EQ(0, iCommitted) << strReason;
    EXPECT_TRUE(ReadAll(strName) == strWant);
  }
  EXPECT_EQ(static_cast<std::size_t>(iCase), ListDir(strDir).size());
}

// SIGINT, SIGTERM, SIGHUP or SIGPIPE while a partial file is open: the process removes it and
// dies of the signal. A program that handles or ignores the signal itself keeps its action, and
// the default action is back once no partial file is open.
TEST_F(PartialFileTest, ASignalDuringAWriteRemovesThePartialFileUnlessTheProgramHandlesIt) {
  struct Case {
    int iSignal;
    void (*Action)(int);  // SIG_DFL, SIG_IGN or a handler of the program's own
    bool bDies;
  };
  static volatile sig_atomic_t iHandled = 0;
  const auto OwnHandler = [](int) { iHandled = 1; };
  const Case kCases[] = {
      {SIGTERM, SIG_DFL, true}, {SIGINT, SIG_DFL, true},   {SIGHUP, SIG_DFL, true},
      {SIGPIPE, SIG_DFL, true}, {SIGTERM, SIG_IGN, false}, {SIGINT, OwnHandler, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.iSignal << ", handled "
                                    << (c.Action == SIG_DFL ? "by default" : "by the program"));
    const std::string strFolder =
        PathOf("s" + std::to_string(c.iSignal) + (c.Action == SIG_DFL ? "d" : "p"));
    ASSERT_EQ(0, mkdir(strFolder.c_str(), 0755));
    const pid_t pid = fork();
    if (pid == 0) {
      signal(c.iSignal, c.Action);
      std::string strReason;
      const int iResult = WriteStreamAtomically(
          strFolder + "/page.html",
          [&](std::FILE* pFile, std::string*) {
            std::fputs("<html>", pFile);
            std::fflush(pFile);
            kill(getpid(), c.iSignal);
            return 0;
          },
          &strReason);
      struct sigaction after = {};
      sigaction(c.iSignal, nullptr, &after);
      // 3: the program's action was not the one it set.
      _exit(iResult != 0                        ? 1
            : after.sa_handler != c.Action      ? 3
            : iHandled == (c.Action != SIG_IGN) ? 0
                                                : 4);
    }
    int iStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
    if (c.bDies) {
      ASSERT_TRUE(WIFSIGNALED(iStatus)) << iStatus;
      EXPECT_EQ(c.iSignal, WTERMSIG(iStatus));
      EXPECT_EQ(std::vector<std::string>{}, ListDir(strFolder));
    } else {
      ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
      EXPECT_EQ(0, WEXITSTATUS(iStatus));
      EXPECT_EQ(std::vector<std::string>{"page.html"}, ListDir(strFolder));
    }
  }
  // In this process, after its writes above: the default action is back.
  std::string strReason;
  ASSERT_EQ(0, WriteFileAtomically(PathOf("last"), "x", 1, &strReason)) << strReason;
  for (const int iSignal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction after = {};
    ASSERT_EQ(0, sigaction(iSignal, nullptr, &after));
    EXPECT_EQ(SIG_DFL, after.sa_handler) << iSignal;
  }
}

}  // namespace
