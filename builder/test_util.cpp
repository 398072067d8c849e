#include "test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "c_handles.h"
#include "png_io.h"
#include "run_loop.h"

void TempDirTest::SetUp() {
  char strTemplate[] = "/tmp/warpsmith-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(strTemplate));
  strDir = strTemplate;
}

void TempDirTest::TearDown() {
  if (strDir.empty()) return;
  const std::string strCommand = "chmod -R u+rwx '" + strDir + "' && rm -rf '" + strDir + "'";
  EXPECT_EQ(0, std::system(strCommand.c_str()));
}

std::string ReadAll(const std::string& strFileName) {
  std::ifstream in(strFileName, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& strFileName, const std::string& strBytes) {
  std::ofstream(strFileName, std::ios::binary) << strBytes;
}

bool FileExists(const std::string& strFileName) { return access(strFileName.c_str(), F_OK) == 0; }

std::vector<std::string> ListDir(const std::string& strDir) {
  std::vector<std::string> names;
  if (DIR* pDir = opendir(strDir.c_str())) {
    while (const dirent* pEntry = readdir(pDir)) {
      const std::string strName = pEntry->d_name;
      if (strName != "." && strName != "..") names.push_back(strName);
    }
    closedir(pDir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RgbImage MakeImage(int iWidth, int iHeight, unsigned char bR, unsigned char bG, unsigned char bB) {
  RgbImage image;
  image.iWidth = iWidth;
  image.iHeight = iHeight;
  image.pixels.resize(static_cast<std::size_t>(iWidth) * iHeight * 3);
  for (std::size_t n = 0; n < image.pixels.size(); n += 3) {
    image.pixels[n] = bR;
    image.pixels[n + 1] = bG;
    image.pixels[n + 2] = bB;
  }
  return image;
}

void WritePng(const std::string& strFileName, const RgbImage& image) {
  ASSERT_EQ(0, WritePngFile(strFileName.c_str(), image.pixels.data(), image.iWidth, image.iHeight))
      << strFileName;
}

RgbImage ReadPng(const std::string& strFileName) {
  RgbImage image;
  unsigned char* pRaw = nullptr;
  int iChannels = 0;
  PngFileInfo info = {};
  EXPECT_EQ(
      0, ReadPngFile(strFileName.c_str(), &pRaw, &image.iWidth, &image.iHeight, &iChannels, &info))
      << strFileName << ": " << PngLastError();
  PixelPtr pData(pRaw);
  EXPECT_EQ(3, iChannels);
  EXPECT_EQ(8, info.iBitDepth);
  if (pData && iChannels == 3) {
    image.pixels.assign(pData.get(),
                        pData.get() + static_cast<std::size_t>(image.iWidth) * image.iHeight * 3);
  }
  return image;
}

void WriteGrid(const std::string& strDir, int iN, double dStep, double dX0, double dY0) {
  std::FILE* pFile = std::fopen((strDir + "/texturePoints3d.txt").c_str(), "w");
  ASSERT_NE(nullptr, pFile);
  for (int i = 0; i < iN; ++i) {
    for (int j = 0; j < iN; ++j) {
      std::fprintf(pFile, "%.9g %.9g 1\n", j * dStep + dX0, i * dStep + dY0);
    }
  }
  std::fclose(pFile);
}

void WriteIdentityCamera(const std::string& strDir, int iCamera) {
  WriteAll(CameraFileName(strDir, iCamera), "0 0 0\n1 0 0\n0 1 0\n0 0 1\n");
}

RunResult RunExecutable(const std::string& strPath, const std::vector<std::string>& args,
                        const std::string& strWorkDir, long lFileSizeLimit) {
  RunResult result;
  int arPipe[2];
  if (pipe(arPipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(arPipe[1], STDOUT_FILENO);
    close(arPipe[0]);
    close(arPipe[1]);
    if (!strWorkDir.empty() && chdir(strWorkDir.c_str()) != 0) _exit(127);
    if (lFileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {static_cast<rlim_t>(lFileSizeLimit),
                            static_cast<rlim_t>(lFileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(strPath.c_str()));
    for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
    argv.push_back(nullptr);
    execv(strPath.c_str(), argv.data());
    _exit(127);
  }
  close(arPipe[1]);
  char buffer[4096];
  ssize_t nGot;
  while ((nGot = read(arPipe[0], buffer, sizeof buffer)) > 0) {
    result.strOut.append(buffer, static_cast<std::size_t>(nGot));
  }
  close(arPipe[0]);
  int iWaitStatus = 0;
  waitpid(pid, &iWaitStatus, 0);
  result.iStatus = WIFEXITED(iWaitStatus) ? WEXITSTATUS(iWaitStatus) : -1;
  return result;
}

int RunBuilderWith(const std::vector<std::string>& args, std::string* pstrOut) {
  std::vector<char*> argv;
  static char strProgram[] = "Warpsmith";
  argv.push_back(strProgram);
  for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
  argv.push_back(nullptr);
  FilePtr pOut(std::tmpfile());
  const int iResult = RunBuilder(static_cast<int>(argv.size() - 1), argv.data(), pOut.get());
  std::fflush(pOut.get());
  std::rewind(pOut.get());
  pstrOut->clear();
  char buffer[4096];
  std::size_t nGot;
  while ((nGot = std::fread(buffer, 1, sizeof buffer, pOut.get())) > 0)
    pstrOut->append(buffer, nGot);
  return iResult;
}
