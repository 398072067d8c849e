// The shared helpers: leading numbers as the command lines read them, and files written beside
// their names.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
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

// The id of a process that has ended: a child that exited and was reaped.
long EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int iStatus = 0;
  waitpid(pid, &iStatus, 0);
  return static_cast<long>(pid);
}

using PartialFileTest = TempDirTest;

// A killed writer's partial file is removed by the next write of that output; partial files
// that may still be written (a live process, another host on a shared disk) are not, nor are
// those of other outputs.
TEST_F(PartialFileTest, AWriteRemovesOnlyPartialFilesOfItsNameLeftByDeadProcessesOfThisHost) {
  char strHost[256] = {};
  ASSERT_EQ(0, gethostname(strHost, sizeof strHost - 1));
  const std::string strOwn = std::string("out.float.part.") + strHost + ".";
  const std::string strDead = std::to_string(EndedPid());
  const std::vector<std::string> kStale = {strOwn + strDead, strOwn + "99999999"};
  const std::vector<std::string> kKept = {
      strOwn + std::to_string(getppid()),                       // a live process
      "out.float.part.other-host." + strDead,                   // another host's
      strOwn.substr(0, strOwn.size() - 1) + ".lab." + strDead,  // a host whose name goes on
      strOwn + strDead + "x",
      strOwn + "0" + strDead,
      "other.float.part." + std::string(strHost) + "." + strDead,  // another output's
  };
  for (const std::string& strName : kStale) WriteAll(PathOf(strName), "stale");
  for (const std::string& strName : kKept) WriteAll(PathOf(strName), "kept");

  std::string strReason;
  ASSERT_EQ(0, WriteFileAtomically(PathOf("out.float"), "new", 3, &strReason)) << strReason;
  std::vector<std::string> want = kKept;
  want.push_back("out.float");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, ListDir(strDir));
  EXPECT_EQ("new", ReadAll(PathOf("out.float")));
  EXPECT_EQ(std::string("out.float.part.") + strHost + "." + std::to_string(getpid()),
            PartialFileName("out.float"));
}

// An output whose name is near the longest a folder holds still gets a partial file beside it:
// the partial's name is cut to fit, the same way for every process of this host.
TEST_F(PartialFileTest, AnOutputNamedNearNameMaxIsWrittenBesideItsName) {
  const std::string strName(250, 'n');
  std::string strReason;
  ASSERT_EQ(0, WriteFileAtomically(PathOf(strName), "whole", 5, &strReason)) << strReason;
  EXPECT_EQ(std::vector<std::string>{strName}, ListDir(strDir));
  EXPECT_EQ("whole", ReadAll(PathOf(strName)));
  const std::string strPartial = PartialFileName(PathOf(strName));
  const std::string strPartialBase = strPartial.substr(strDir.size() + 1);
  EXPECT_EQ(PathOf(""), strPartial.substr(0, strDir.size() + 1));
  EXPECT_LE(strPartialBase.size(), static_cast<std::size_t>(NAME_MAX));
  EXPECT_THAT(strPartialBase, testing::EndsWith("." + std::to_string(getpid())));
  EXPECT_EQ(0u, strName.find(strPartialBase.substr(0, strPartialBase.find(".part."))));
}

}  // namespace
