/*
 * Reads, writes and lists files for tests, gives each test a temporary folder, and runs a tool
 * either by calling its run function in process or by forking it as a Child. A Child is forked in
 * its constructor and waits on one pipe until Start sends a byte; a second pipe carries its output
 * to ReadLine and Finish. Running, RunUntil and Finish may each collect the ended process and
 * record that through Reaped, so bWaited_ keeps the others from waiting again. A child left
 * stopped by RunUntil needs Release or Kill before Finish, which otherwise waits for output that
 * never ends.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

std::string ReadAll(const std::string& strFileName) {
  std::ifstream in(strFileName, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before the caller goes on.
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
  // readdir gives names in no fixed order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// mkdtemp replaces the X's in place, hence the writable array. strDir is set only on success, so
// TearDown finds it empty after a failure and removes nothing.
void TempDirTest::SetUp() {
  char strTemplate[] = "/tmp/warpsmith-test-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(strTemplate));
  strDir = strTemplate;
}

namespace {

// Gives the owner every right on strDir and the folders below it (a test may have taken them
// away), without following symlinks.
void OpenUp(const std::filesystem::path& dir) {
  // The rights must come before the iteration, which cannot list a folder its owner may not read.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // is_directory follows links, so without the second test a link would lead out of the test's
    // folder and change rights there.
    if (entry.is_directory() && !entry.is_symlink()) OpenUp(entry.path());
  }
}

}  // namespace

void TempDirTest::TearDown() {
  if (strDir.empty()) return;
  std::error_code error;
  try {
    OpenUp(strDir);
  } catch (const std::filesystem::filesystem_error& e) {
    ADD_FAILURE() << e.what();
  }
  std::filesystem::remove_all(strDir, error);
  EXPECT_FALSE(error) << strDir << ": " << error.message();
}

int RunInProcess(int (*Run)(int, char**, std::FILE*), const char* strProgram,
                 std::vector<std::string> strArgs, std::string* pstrOut) {
  strArgs.insert(strArgs.begin(), strProgram);
  std::vector<char*> argv;
  // Pointers are taken only after the last insertion into strArgs, which could move the strings.
  // The by-value copy gives Run characters it may modify.
  for (std::string& strArg : strArgs) argv.push_back(&strArg[0]);
  argv.push_back(nullptr);
  std::FILE* pOut = std::tmpfile();
  // Here Run was never called and *pstrOut is left as it was.
  if (!pOut) return -2;
  const int iResult = Run(static_cast<int>(strArgs.size()), argv.data(), pOut);
  std::fflush(pOut);
  std::rewind(pOut);
  pstrOut->clear();
  char buffer[4096];
  std::size_t nGot = 0;
  while ((nGot = std::fread(buffer, 1, sizeof buffer, pOut)) > 0) pstrOut->append(buffer, nGot);
  std::fclose(pOut);
  return iResult;
}

namespace {

// Takes from a process running as root the right to ignore permission bits, for itself and the
// program it runs. Returns false when it cannot.
bool ShedPermissionOverride() {
  if (geteuid() != 0) return true;
  for (const int iCapability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    // Root regains capabilities at exec from the bounding set, so clearing only the current sets
    // below would not last into the program.
    if (prctl(PR_CAPBSET_DROP, iCapability, 0, 0, 0) != 0) return false;
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // The two capabilities are numbers 1 and 2, so the mask is ~6 and both bits lie in data[0];
  // data[1], for capabilities 32 and up, is written back as read.
  const __u32 uMask = ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  data[0].effective &= uMask;
  data[0].permitted &= uMask;
  data[0].inheritable &= uMask;
  if (syscall(SYS_capset, &header, data) != 0) return false;
  return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0;
}

}  // namespace

Child::Child(const std::string& strPath, const std::vector<std::string>& args,
             const SpawnOptions& options) {
  int arOut[2], arGo[2];
  // On failure pid_ stays -1, which callers can see through Pid(). O_CLOEXEC closes the pipe ends
  // at exec, but the dup2 copy stays open, so the reader meets the end of output once the program
  // has gone.
  if (pipe2(arOut, O_CLOEXEC) != 0 || pipe2(arGo, O_CLOEXEC) != 0) return;
  std::string strAsanOptions;
  if (const char* str = std::getenv("ASAN_OPTIONS")) strAsanOptions = str;
  // A huge malloc must return null under AddressSanitizer too, as it does without.
  strAsanOptions += ":allocator_may_return_null=1";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(strPath.c_str()));
  for (const std::string& strArg : args) argv.push_back(const_cast<char*>(strArg.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  // The child leaves through _exit, never exit, so it does not flush stdio buffers or run exit
  // handlers copied from the test process.
  if (pid_ == 0) {
    if (options.strStdout.empty()) {
      dup2(arOut[1], STDOUT_FILENO);
    } else {
      // Without O_CREAT the file must already exist. A relative name is resolved before the chdir
      // below, whereas a relative strPath is resolved after it.
      const int fdStdout = open(options.strStdout.c_str(), O_WRONLY);
      if (fdStdout < 0 || dup2(fdStdout, STDOUT_FILENO) < 0) _exit(127);
      dup2(arOut[1], STDERR_FILENO);
    }
    if (!options.strWorkDir.empty() && chdir(options.strWorkDir.c_str()) != 0) _exit(127);
    if (options.lFileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
      const rlimit limit = {static_cast<rlim_t>(options.lFileSizeLimit),
                            static_cast<rlim_t>(options.lFileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    if (options.bReadOnly && !ShedPermissionOverride()) _exit(kCannotDropOverride);
    // Set before the caller's entries, so an ASAN_OPTIONS among those replaces this one.
    if (options.bHugeAllocation) setenv("ASAN_OPTIONS", strAsanOptions.c_str(), 1);
    for (const std::string& strSetting : options.environment) {
      // Only the first '=' splits: "A=b=c" sets A to "b=c".
      const std::size_t nEquals = strSetting.find('=');
      setenv(strSetting.substr(0, nEquals).c_str(), strSetting.substr(nEquals + 1).c_str(), 1);
    }
    // Makes the later execv stop the child with SIGTRAP, the stop RunUntil waits for first.
    if (options.bTraced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
    char c = 0;
    if (read(arGo[0], &c, 1) != 1) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this write end, Finish would never see the end of the output.
  close(arOut[1]);
  close(arGo[0]);
  fdOut_ = arOut[0];
  fdGo_ = arGo[1];
}

Child::~Child() {
  // A collected pid may already belong to another process, so it must not be killed.
  if (pid_ > 0 && !bWaited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fdOut_ >= 0) close(fdOut_);
  if (fdGo_ >= 0) close(fdGo_);
}

void Child::Start() {
  ASSERT_EQ(1, write(fdGo_, "g", 1));
  close(fdGo_);
  fdGo_ = -1;
}

bool Child::Running() {
  if (bWaited_) return false;
  int iWaitStatus = 0;
  if (waitpid(pid_, &iWaitStatus, WNOHANG) == 0) return true;
  Reaped(iWaitStatus);
  return false;
}

void Child::Kill() { kill(pid_, SIGKILL); }

// Exit status 3 gives iStatus_ 3 and iSignal_ 0; death by SIGKILL gives -1 and 9.
void Child::Reaped(int iWaitStatus) {
  bWaited_ = true;
  iStatus_ = WIFEXITED(iWaitStatus) ? WEXITSTATUS(iWaitStatus) : -1;
  iSignal_ = WIFSIGNALED(iWaitStatus) ? WTERMSIG(iWaitStatus) : 0;
}

std::string Child::RunUntilWriteInto(const std::string& strPathPart) {
  return RunUntil([&](long lCall, const std::string& strPath) {
    return (lCall == SYS_write || lCall == SYS_writev || lCall == SYS_pwrite64) &&
           strPath.find(strPathPart) != std::string::npos;
  });
}

namespace {

// The first fsync or write waiting in the submission queue of the io_uring at fd llRingFd of a
// traced process stopped in io_uring_enter, as the kernel lists queued requests in the ring's
// fdinfo ("opcode:FSYNC, fd:4, ..."), and its file's descriptor. Returns whether there was one.
bool QueuedRequest(pid_t pid, long long llRingFd, long long* pllFd, std::string* pstrRequest) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(llRingFd));
  for (std::string strLine; std::getline(info, strLine);) {
    for (const char* strOpcode : {"opcode:FSYNC, fd:", "opcode:WRITE, fd:"}) {
      // In "opcode:FSYNC, fd:4, ..." atoll starts after "fd:" and stops at the comma, giving 4.
      // *pllFd is untouched when nothing matches.
      const std::size_t nAt = strLine.find(strOpcode);
      if (nAt == std::string::npos) continue;
      *pllFd = std::atoll(strLine.c_str() + nAt + std::strlen(strOpcode));
      *pstrRequest = strLine.substr(nAt);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Child::RunUntil(const std::function<bool(long, const std::string&)>& Stop, long* plCall,
                            std::string* pstrRequest) {
  int iWaitStatus = 0;
  if (bWaited_) return "";
  if (!bTracing_) {
    // Blocks until the exec stop, so Start must have been called.
    if (waitpid(pid_, &iWaitStatus, 0) != pid_) return "";
    if (!WIFSTOPPED(iWaitStatus)) {  // it never reached its exec
      Reaped(iWaitStatus);
      return "";
    }
    // TRACESYSGOOD marks system call stops with 0x80, telling them from real SIGTRAPs; EXITKILL
    // kills the child if the test process dies.
    if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      return "";
    }
    bTracing_ = true;
  }
  int iPassOn = 0;  // a signal the program gets, passed on
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid_, nullptr, iPassOn) != 0) return "";
    iPassOn = 0;
    if (waitpid(pid_, &iWaitStatus, 0) != pid_) return "";
    if (!WIFSTOPPED(iWaitStatus)) {
      Reaped(iWaitStatus);
      return "";
    }
    // A system call stop reads 5 | 0x80 = 133. Any other stop is a signal: a plain SIGTRAP is
    // swallowed, and the rest are handed over at the next resume, or the program would never get
    // them.
    if (WSTOPSIG(iWaitStatus) != (SIGTRAP | 0x80)) {
      iPassOn = WSTOPSIG(iWaitStatus) == SIGTRAP ? 0 : WSTOPSIG(iWaitStatus);
      continue;
    }
    __ptrace_syscall_info info = {};
    // Each call stops at entry and again at exit; only the entry counts, before the call has taken
    // effect.
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY) {
      continue;
    }
    long long llFd = static_cast<long long>(info.entry.args[0]);
    // A sync or write handed to the kernel's ring names its file in the request queued there.
    std::string strRequest;
    if (info.entry.nr == SYS_io_uring_enter && !QueuedRequest(pid_, llFd, &llFd, &strRequest)) {
      continue;
    }
    const std::string strLink = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(llFd);
    char strPath[PATH_MAX] = {};
    const ssize_t nLength = readlink(strLink.c_str(), strPath, sizeof strPath - 1);
    // A first argument that is no open descriptor has no link and is skipped. One that merely
    // equals a descriptor passes, as in exit_group(1), so Stop must check the call number too.
    if (nLength <= 0) continue;
    const std::string strFile(strPath, static_cast<std::size_t>(nLength));
    const long lCall = static_cast<long>(info.entry.nr);
    if (!Stop(lCall, strFile)) continue;
    if (plCall) *plCall = lCall;
    if (pstrRequest) *pstrRequest = strRequest;
    return strFile;
  }
}

void Child::Release(int iSignal) {
  // Sent while the child is still stopped, so the signal is pending before the detach lets it run
  // on.
  kill(pid_, iSignal);
  ptrace(PTRACE_DETACH, pid_, nullptr, 0);
}

void Child::Signal(int iSignal) { kill(pid_, iSignal); }

std::string Child::ReadLine() {
  // A byte at a time, so nothing after the line is taken from what Finish reads.
  std::string strLine;
  char c = 0;
  for (;;) {
    const ssize_t nGot = read(fdOut_, &c, 1);
    if (nGot < 0 && errno == EINTR) continue;
    // An empty line and the end of the output both return "".
    if (nGot <= 0 || c == '\n') break;
    strLine += c;
  }
  return strLine;
}

int Child::Finish(std::string* pstrOut) {
  pstrOut->clear();
  char buffer[4096];
  ssize_t nGot = 0;
  // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
  // would never end.
  while ((nGot = read(fdOut_, buffer, sizeof buffer)) != 0) {
    if (nGot < 0 && errno == EINTR) continue;
    if (nGot < 0) break;
    pstrOut->append(buffer, static_cast<std::size_t>(nGot));
  }
  if (!bWaited_) {
    int iWaitStatus = 0;
    while (waitpid(pid_, &iWaitStatus, 0) < 0 && errno == EINTR) {
    }
    Reaped(iWaitStatus);
  }
  return iStatus_;
}

RunResult RunExecutable(const std::string& strPath, const std::vector<std::string>& args,
                        const SpawnOptions& options) {
  RunResult result;
  Child child(strPath, args, options);
  // A failed pipe or fork returns the default result, status -1 and no output.
  if (child.Pid() <= 0) return result;
  child.Start();
  result.iStatus = child.Finish(&result.strOut);
  return result;
}
