// Helpers shared by the overview tests: a scratch folder and the page as it should read.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// A fresh folder per test, removed again in TearDown even after a failure.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string PathOf(const std::string& strName) const { return strDir + "/" + strName; }
  // The names in the folder, sorted.
  std::vector<std::string> ListDir() const;

  std::string strDir;
};

// Runs a tool's whole run, RunOverview or RunViewer, on an argv of strProgram and strArgs,
// printing to a tmpfile() that is read back into *pstrOut. Returns what the run returned.
int RunInProcess(int (*Run)(int, char**, std::FILE*), const char* strProgram,
                 std::vector<std::string> strArgs, std::string* pstrOut);

// The whole contents of a file; empty if it cannot be read.
std::string ReadAll(const std::string& strFileName);

// The page, built here from the list of writes without the code under test. strHeading is
// "sampleID - title" as it must appear in the text and strLinkId the sampleID as it must
// appear in the links, both already escaped by the caller.
std::string ExpectedPage(const std::string& strHeading, const std::string& strLinkId, int numCam,
                         int lastFrame, int targetLight);
