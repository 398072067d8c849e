// What every test suite needs: a fresh folder per test, whole files, and runs of a tool, in
// process or as its real executable, with what it prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

std::string ReadAll(const std::string& strFileName);  // empty if it cannot be read
void WriteAll(const std::string& strFileName, const std::string& strBytes);
bool FileExists(const std::string& strFileName);
std::vector<std::string> ListDir(const std::string& strDir);  // names in strDir, sorted

// A fresh folder per test, removed in TearDown even after a failure, and even when the test
// made parts of it read-only.
class TempDirTest : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  std::string PathOf(const std::string& strName) const { return strDir + "/" + strName; }
  std::vector<std::string> ListDir() const { return ::ListDir(strDir); }
  std::vector<std::string> ListDir(const std::string& strFolder) const {
    return ::ListDir(strFolder);
  }
  std::string strDir;
};

// Runs a tool's whole run (RunBuilder, RunOverview, RunViewer) on an argv of strProgram and
// strArgs, printing to a tmpfile() that is read back into *pstrOut. Returns what it returned.
int RunInProcess(int (*Run)(int, char**, std::FILE*), const char* strProgram,
                 std::vector<std::string> strArgs, std::string* pstrOut);

// How a child runs: its folder (empty: the current one), RLIMIT_FSIZE with SIGXFSZ ignored so
// writes beyond it fail (0: none), without root's right to ignore permission bits, and with
// AddressSanitizer letting a huge malloc return null as it does without.
struct SpawnOptions {
  std::string strWorkDir;
  long lFileSizeLimit = 0;
  bool bReadOnly = false;
  bool bHugeAllocation = false;
  bool bTraced = false;  // stops at its exec for RunUntilWriteInto
  // When given, standard output goes to this file (such as /dev/full) and standard error into
  // the pipe that Finish reads.
  std::string strStdout;
  std::vector<std::string> environment;  // "NAME=VALUE" entries added to the child's
};

// The child's exit status when it cannot shed root's right to ignore permission bits.
constexpr int kCannotDropOverride = 125;
// ... and when it may not be traced (a sandbox that forbids ptrace).
constexpr int kCannotTrace = 124;

// The executable at strPath with args, its standard output (or error) in a pipe. It is forked at
// once but runs its program only after Start(), so a test can prepare what the run must meet.
class Child {
 public:
  Child(const std::string& strPath, const std::vector<std::string>& args,
        const SpawnOptions& options);
  ~Child();  // kills a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return pid_; }
  void Start();
  bool Running();  // true while the program runs
  void Kill();
  // For a child spawned with bTraced, after Start(): runs it until it is about to write into a
  // file whose path holds strPathPart, and leaves it stopped there, inside its write. Returns
  // that path, or "" when the program ended first or cannot be traced (then Finish says how).
  // A test can so stop a run in the middle of an output whose name it cannot know.
  std::string RunUntilWriteInto(const std::string& strPathPart);
  // The same for the first system call on a file, by number (SYS_fsync) and the path of the file
  // its first argument names, that Stop accepts; *plCall, when given, is then its number, and
  // *pstrRequest, when given, the request an io_uring_enter submits, as the kernel lists it
  // ("opcode:WRITE, fd:4, ..., rw_flags:0x4, ..."). Called again, it goes on from that call to
  // the next one Stop accepts.
  std::string RunUntil(const std::function<bool(long, const std::string&)>& Stop,
                       long* plCall = nullptr, std::string* pstrRequest = nullptr);
  // Sends iSignal to a child stopped by RunUntilWriteInto and lets it go on, no longer traced.
  void Release(int iSignal);
  void Signal(int iSignal);  // sends iSignal, as a user's Ctrl-C or kill would
  // The next line of its output without the newline, waiting for it; what is left at the end.
  std::string ReadLine();
  // Reads the output to its end and waits. Returns the exit status, or -1 after a signal.
  int Finish(std::string* pstrOut);
  int TermSignal() const { return iSignal_; }  // the signal that ended it, after Finish, or 0

 private:
  pid_t pid_ = -1;
  int fdOut_ = -1;
  int fdGo_ = -1;
  void Reaped(int iWaitStatus);
  bool bWaited_ = false;
  bool bTracing_ = false;  // past its exec, stopped in a system call by RunUntil
  int iStatus_ = -1;
  int iSignal_ = 0;
};

struct RunResult {
  int iStatus = -1;  // exit status as a shell sees it, or -1 when killed by a signal
  std::string strOut;
};

// Runs the executable to its end.
RunResult RunExecutable(const std::string& strPath, const std::vector<std::string>& args,
                        const SpawnOptions& options = SpawnOptions());
