#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "text_format.h"

namespace {

// This machine's name, as partial files carry it.
std::string HostName() {
  char strHost[256] = {};
  if (gethostname(strHost, sizeof strHost - 1) != 0 || strHost[0] == '\0') return "localhost";
  return strHost;
}

constexpr std::size_t kPidDigits = 10;     // a pid_t in decimal takes no more
constexpr std::size_t kRandomDigits = 16;  // 64 random bits in hexadecimal

// The folder part of strFileName with its "/" ("" for none), and the start of the partial
// files' names: the last part, cut so that any pid and the random part still fit in NAME_MAX,
// then ".part.<host>.".
void PartialPrefix(const std::string& strFileName, std::string* pstrDir, std::string* pstrPrefix) {
  const std::size_t nSlash = strFileName.rfind('/');
  const std::size_t nBase = nSlash == std::string::npos ? 0 : nSlash + 1;
  *pstrDir = strFileName.substr(0, nBase);
  const std::string strTail = ".part." + HostName() + ".";
  const std::size_t nTailMax = strTail.size() + kPidDigits + 1 + kRandomDigits;
  std::string strBase = strFileName.substr(nBase);
  if (strBase.size() + nTailMax > NAME_MAX && nTailMax < NAME_MAX) {
    strBase.resize(NAME_MAX - nTailMax);
  }
  *pstrPrefix = strBase + strTail;
}

// 64 bits nobody can predict, as 16 hexadecimal digits.
int RandomPart(std::string* pstrRandom, std::string* pstrError) {
  unsigned long long uBits = 0;
  ssize_t nGot = getrandom(&uBits, sizeof uBits, 0);
  if (nGot != static_cast<ssize_t>(sizeof uBits)) {
    // A kernel or sandbox without getrandom still has the device.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    nGot = fd < 0 ? -1 : read(fd, &uBits, sizeof uBits);
    if (fd >= 0) close(fd);
    if (nGot != static_cast<ssize_t>(sizeof uBits)) {
      *pstrError = "no random numbers for the name of its partial file";
      return -1;
    }
  }
  *pstrRandom = FormatText("%016llx", uBits);
  return 0;
}

// Where a name in a partial file's place is one of this host's partial files, the pid in it;
// else 0. "<pid>" is the form of earlier versions, "<pid>.<random>" today's.
long PidOfPartialName(const char* strAfterPrefix) {
  const char* p = strAfterPrefix;
  if (*p < '1' || *p > '9') return 0;
  long lPid = 0;
  std::size_t nDigits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++nDigits) lPid = lPid * 10 + (*p - '0');
  if (nDigits > 9) return 0;
  if (*p == '\0') return lPid;
  if (*p != '.' || std::strlen(p + 1) != kRandomDigits) return 0;
  for (++p; *p; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return 0;
  }
  return lPid;
}

// The partial files of this host in a folder, as listed at this process's first write there.
// A walk writes thousands of outputs into one folder, and listing it for each write cost 3 to
// 7 ms a write at 12800 files, against 85 ms a pair; so a process lists a folder once. A
// partial file that appears after that listing is left for the next run.
std::set<std::string>& PartialFilesIn(const std::string& strDir) {
  static std::map<std::string, std::set<std::string>> listed;
  const auto found = listed.find(strDir);
  if (found != listed.end()) return found->second;
  std::set<std::string>& names = listed[strDir];
  const std::string strMark = ".part." + HostName() + ".";
  DIR* pDir = opendir(strDir.empty() ? "." : strDir.c_str());
  if (!pDir) return names;  // the write reports why the folder cannot be used
  while (const dirent* pEntry = readdir(pDir)) {
    if (std::strstr(pEntry->d_name, strMark.c_str())) names.insert(pEntry->d_name);
  }
  closedir(pDir);
  return names;
}

enum class PartialHold { kNotRegular, kHeld, kUnheld };

// Whether strPath is a regular file, and whether a process holds it locked as its writer does.
// Only a regular file is opened at all: a pipe or a device in its place is never touched.
PartialHold HoldOf(const std::string& strPath) {
  struct stat named = {};
  if (lstat(strPath.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return PartialHold::kNotRegular;
  }
  const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PartialHold::kNotRegular;
  struct stat opened = {};
  PartialHold hold = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                             opened.st_ino == named.st_ino && opened.st_dev == named.st_dev
                         ? PartialHold::kUnheld
                         : PartialHold::kNotRegular;
  // A shared lock, which a read-only file allows on NFS too, conflicts with the writer's. A
  // file system without locks leaves the pid to decide.
  if (hold == PartialHold::kUnheld && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    hold = PartialHold::kHeld;
  }
  close(fd);
  return hold;
}

// A dead writer's lock outlives it while the kernel finishes a direct write it had in flight:
// the file is let go only then, a moment after the process has gone. So a dead process's
// partial file that is still held is asked again for up to this many milliseconds, 10 at a
// time, before it is left to whoever holds it.
constexpr int kDeadWritersLockMs = 1000;

// Removes the partial files of strFileName that processes of this host left when they died
// (killed, or the machine went down). A partial file of a live process, or of another host,
// which may be writing it now over a shared disk, stays; so does one that a process in another
// pid namespace under the same host name holds locked, and anything that is not a regular file.
// Threads of one process (btf-export's) write at once: the listings are theirs together.
std::mutex staleMutex;

void RemoveStalePartialFiles(const std::string& strFileName) {
  std::string strDir, strPrefix;
  PartialPrefix(strFileName, &strDir, &strPrefix);
  std::lock_guard<std::mutex> lock(staleMutex);
  std::set<std::string>& names = PartialFilesIn(strDir);
  for (auto it = names.lower_bound(strPrefix);
       it != names.end() && it->compare(0, strPrefix.size(), strPrefix) == 0;) {
    const long lPid = PidOfPartialName(it->c_str() + strPrefix.size());
    const std::string strPath = strDir + *it;
    // Only ESRCH says the process is gone; EPERM is a live process of another user.
    PartialHold hold = PartialHold::kHeld;
    if (lPid > 0 && kill(static_cast<pid_t>(lPid), 0) != 0 && errno == ESRCH) {
      hold = HoldOf(strPath);
      for (int ms = 0; hold == PartialHold::kHeld && ms < kDeadWritersLockMs; ms += 10) {
        usleep(10 * 1000);
        hold = HoldOf(strPath);
      }
    }
    if (hold == PartialHold::kUnheld) {
      unlink(strPath.c_str());
      it = names.erase(it);
    } else {
      ++it;
    }
  }
}

// The partial files open now, for the signal handler: a fixed table, so it never allocates. A
// name too long for its slot is written all the same, without removal on a signal.
constexpr int kSlots = 8;
struct OpenPartialFile {
  std::atomic<bool> bTaken{false};  // by a writer
  std::atomic<bool> bNamed{false};  // the name is complete, for the handler
  char strName[PATH_MAX] = {};
};
OpenPartialFile openPartialFiles[kSlots];

// SIGPIPE: a watcher that stops reading the lines (Warpsmith | head); SIGHUP: a closed
// terminal or a dropped ssh session.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::mutex handlerMutex;
int iFilesOpen = 0;                                       // under handlerMutex
bool arbInstalled[sizeof kSignals / sizeof kSignals[0]];  // under handlerMutex

extern "C" void RemovePartialFilesAndDie(int iSignal) {
  for (OpenPartialFile& file : openPartialFiles) {
    if (file.bNamed.load()) unlink(file.strName);
  }
  // SA_RESETHAND put the default action back on entry and SA_NODEFER lets it act at once.
  raise(iSignal);
}

// Installs the handler for each signal whose action is the default, at the first open file.
void HoldSignalHandler() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (iFilesOpen++ > 0) return;
  for (std::size_t n = 0; n < sizeof kSignals / sizeof kSignals[0]; ++n) {
    struct sigaction current = {};
    arbInstalled[n] = false;
    if (sigaction(kSignals[n], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler = {};
    handler.sa_handler = RemovePartialFilesAndDie;
    handler.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&handler.sa_mask);
    arbInstalled[n] = sigaction(kSignals[n], &handler, nullptr) == 0;
  }
}

// Puts the default action back after the last open file, unless the program has put its own
// in place since.
void ReleaseSignalHandler() {
  std::lock_guard<std::mutex> lock(handlerMutex);
  if (--iFilesOpen > 0) return;
  for (std::size_t n = 0; n < sizeof kSignals / sizeof kSignals[0]; ++n) {
    if (!arbInstalled[n]) continue;
    arbInstalled[n] = false;
    struct sigaction current = {};
    if (sigaction(kSignals[n], nullptr, &current) != 0 ||
        current.sa_handler != RemovePartialFilesAndDie) {
      continue;
    }
    struct sigaction restored = {};
    restored.sa_handler = SIG_DFL;
    sigemptyset(&restored.sa_mask);
    sigaction(kSignals[n], &restored, nullptr);
  }
}

// A partial file's place in the table, from before it is created until it is renamed or
// removed. The handler may remove a name that does not exist yet or any more: unlink then fails
// harmlessly, and nobody else can create a file under the random name.
class SignalCleanup {
 public:
  explicit SignalCleanup(const std::string& strPartial) {
    HoldSignalHandler();
    if (strPartial.size() >= PATH_MAX) return;
    for (OpenPartialFile& file : openPartialFiles) {
      bool bFree = false;
      if (!file.bTaken.compare_exchange_strong(bFree, true)) continue;
      std::memcpy(file.strName, strPartial.c_str(), strPartial.size() + 1);
      file.bNamed.store(true);
      pFile_ = &file;
      return;
    }
  }
  ~SignalCleanup() {
    if (pFile_) {
      pFile_->bNamed.store(false);
      pFile_->bTaken.store(false);
    }
    ReleaseSignalHandler();
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  OpenPartialFile* pFile_ = nullptr;
};

// Whether outputs go to the disk before their rename: yes unless BTF_SYNC is "0". Read once.
bool SyncBeforeRename() {
  static const bool bSync = [] {
    const char* strSync = std::getenv("BTF_SYNC");
    return !(strSync && std::strcmp(strSync, "0") == 0);
  }();
  return bSync;
}

// Where a thread's background syncs finish: one io_uring for the thread's life. Linux AIO did
// the same job, but a process that ever set up an AIO context waits two RCU grace periods when
// it exits (about 32 ms here, a tenth of a short run); a ring is freed at once. Finished syncs of
// this thread not yet asked for wait in arDone by their number.
struct SyncQueue {
  io_uring ring = {};
  bool bReady = false;
  bool bUnavailable = false;
  std::uint64_t uLastId = 0;
  std::map<std::uint64_t, std::int32_t> arDone;
  ~SyncQueue() {
    if (bReady) io_uring_queue_exit(&ring);
  }
};
thread_local SyncQueue syncQueue;
constexpr unsigned kSyncsAtOnce = 16;

// A request the kernel runs while the process goes on: an fsync, which waits mostly for the
// disk's cache flush and then costs the process nothing until it needs the file synced, or a
// direct write.
class BackgroundRequest {
 public:
  BackgroundRequest() = default;
  ~BackgroundRequest() { Drop(); }
  BackgroundRequest(const BackgroundRequest&) = delete;
  BackgroundRequest& operator=(const BackgroundRequest&) = delete;

  // Whether the kernel took the sync of fd; if not, the caller syncs the usual way.
  bool StartSync(int fd) {
    io_uring_sqe* pRequest = NextRequest();
    if (!pRequest) return false;
    io_uring_prep_fsync(pRequest, fd, 0);
    return Submit(pRequest);
  }
  // Whether the kernel took the write of nBytes from pData at offset 0 of fd, synced to the
  // disk with the file's length before it counts as done when bSync; pData must stay as it is
  // until the write is done.
  bool StartWrite(int fd, const void* pData, unsigned nBytes, bool bSync) {
    io_uring_sqe* pRequest = NextRequest();
    if (!pRequest) return false;
    io_uring_prep_write(pRequest, fd, pData, nBytes, 0);
    if (bSync) pRequest->rw_flags = RWF_SYNC;
    return Submit(pRequest);
  }
  // Whether the kernel can take requests at all in this thread.
  static bool Available() {
    SyncQueue& q = syncQueue;
    if (!q.bReady && !q.bUnavailable) {
      // No io_uring here (an old kernel, or one that has it turned off): plain syncs.
      q.bReady = io_uring_queue_init(kSyncsAtOnce, &q.ring, 0) == 0;
      q.bUnavailable = !q.bReady;
    }
    return q.bReady;
  }
  bool Started() const { return uId_ != 0; }
  // Waits for the request: true with its result in *piRes (a count of bytes, or -errno), or
  // false when its outcome cannot be had.
  bool Wait(std::int32_t* piRes) {
    SyncQueue& q = syncQueue;
    const std::uint64_t uId = uId_;
    uId_ = 0;
    while (q.arDone.find(uId) == q.arDone.end()) {
      io_uring_cqe* pDone = nullptr;
      const int iWaited = io_uring_wait_cqe(&q.ring, &pDone);
      if (iWaited == -EINTR) continue;
      if (iWaited != 0) return false;
      q.arDone[io_uring_cqe_get_data64(pDone)] = pDone->res;
      io_uring_cqe_seen(&q.ring, pDone);
    }
    *piRes = q.arDone[uId];
    q.arDone.erase(uId);
    return true;
  }
  // Waits for a sync: 0, its errno value, or -1 when its outcome cannot be had.
  int WaitSync() {
    std::int32_t iRes = 0;
    if (!Wait(&iRes)) return -1;
    return iRes < 0 ? -iRes : 0;
  }
  // Forgets the request, once it is done.
  void Drop() {
    std::int32_t iRes = 0;
    if (uId_ != 0) Wait(&iRes);
  }

 private:
  io_uring_sqe* NextRequest() {
    Drop();
    if (!Available()) return nullptr;
    return io_uring_get_sqe(
        &syncQueue.ring);  // none when the ring is full of requests not yet asked for
  }
  bool Submit(io_uring_sqe* pRequest) {
    SyncQueue& q = syncQueue;
    io_uring_sqe_set_data64(pRequest, ++q.uLastId);
    if (io_uring_submit(&q.ring) != 1) return false;
    uId_ = q.uLastId;
    return true;
  }

  std::uint64_t uId_ = 0;
};

// Where a direct write is refused on purpose, to try the way back to a buffered one.
DirectRefusal directRefusal = DirectRefusal::kNone;

// The alignment that writes to fd with O_DIRECT need of their memory (*pnMemory) and of their
// file offsets and lengths (*pnOffset), or false when its file system takes none. The offsets
// are kept to whole pages, so that a buffered write of the tail never shares a page with the
// direct write.
bool DirectAlignment(int fd, std::size_t* pnMemory, std::size_t* pnOffset) {
  if (directRefusal == DirectRefusal::kByAlignment) return false;
  std::size_t nMemory = 4096, nOffset = 4096;  // what a kernel that cannot tell needs at most
#if defined(STATX_DIOALIGN)
  struct statx info = {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 &&
      (info.stx_mask & STATX_DIOALIGN) != 0) {
    if (info.stx_dio_offset_align == 0) return false;
    nMemory = info.stx_dio_mem_align;
    nOffset = info.stx_dio_offset_align;
  }
#endif
  const long lPage = sysconf(_SC_PAGESIZE);
  if (lPage > 0 && nOffset < static_cast<std::size_t>(lPage)) {
    nOffset = static_cast<std::size_t>(lPage);
  }
  *pnMemory = nMemory == 0 ? 1 : nMemory;
  *pnOffset = nOffset;
  return true;
}

// nBytes from pData at offset iOffset of fd, as many writes as it takes. Returns 0, or an errno
// value.
int WriteAt(int fd, const unsigned char* pData, std::size_t nBytes, off_t iOffset) {
  while (nBytes > 0) {
    const ssize_t nWritten = pwrite(fd, pData, nBytes, iOffset);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten < 0) return errno;
    if (nWritten == 0) return EIO;
    pData += nWritten;
    nBytes -= static_cast<std::size_t>(nWritten);
    iOffset += nWritten;
  }
  return 0;
}

// Sets or clears O_DIRECT on fd: set for a direct write, cleared for the buffered writes that
// finish what a direct one began. Returns 0, or an errno value.
int SetDirect(int fd, bool bDirect) {
  const int iFlags = fcntl(fd, F_GETFL);
  if (iFlags < 0 || fcntl(fd, F_SETFL, bDirect ? iFlags | O_DIRECT : iFlags & ~O_DIRECT) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

std::string PartialFilePrefix(const std::string& strFileName) {
  std::string strDir, strPrefix;
  PartialPrefix(strFileName, &strDir, &strPrefix);
  return strDir + strPrefix;
}

struct PartialFile::Cleanup {
  explicit Cleanup(const std::string& strPartial) : signals(strPartial) {}
  SignalCleanup signals;
  BackgroundRequest sync;
  long lSyncedBytes = -1;  // the file's length when the background sync began
  // A direct write of the file's first nDirectBytes from pDirect, synced with it unless a tail
  // written through the page cache follows it (bDirectSynced false).
  BackgroundRequest direct;
  const unsigned char* pDirect = nullptr;
  std::size_t nDirectBytes = 0;
  bool bDirectSynced = false;
};

PartialFile::PartialFile() = default;

PartialFile::~PartialFile() { Remove(); }

void PartialFile::Remove() {
  // The kernel may still be reading the caller's buffer or writing the file: both end first.
  if (pCleanup_) pCleanup_->direct.Drop();
  if (pCleanup_) pCleanup_->sync.Drop();
  if (pFile_) std::fclose(pFile_);
  pFile_ = nullptr;
  if (!strPartial_.empty()) unlink(strPartial_.c_str());
  strPartial_.clear();
  pCleanup_.reset();  // after the unlink, so a signal until then still removes the file
}

int PartialFile::Create(const std::string& strFileName, std::string* pstrError, bool* pbCreated) {
  if (pbCreated) *pbCreated = false;
  Remove();
  RemoveStalePartialFiles(strFileName);
  const std::string strStart =
      PartialFilePrefix(strFileName) + FormatText("%ld.", static_cast<long>(getpid()));
  std::string strRandom;
  if (RandomPart(&strRandom, pstrError) != 0) return -1;
  const std::string strPartial = strStart + strRandom;
  pCleanup_ = std::make_unique<Cleanup>(strPartial);
  // O_EXCL with O_NOFOLLOW: a file, folder or symlink already at the name makes the open fail.
  const int fd =
      open(strPartial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *pstrError = std::strerror(errno);
    pCleanup_.reset();
    return -1;
  }
  strPartial_ = strPartial;
  // Held while the file is written, so that no process takes it for a dead one's.
  flock(fd, LOCK_EX | LOCK_NB);
  pFile_ = fdopen(fd, "wb");
  if (!pFile_) {
    *pstrError = std::strerror(errno);
    close(fd);
    Remove();
    return -1;
  }
  strFileName_ = strFileName;
  if (pbCreated) *pbCreated = true;
  return 0;
}

int PartialFile::StartSync(std::string* pstrError) {
  if (std::fflush(pFile_) != 0) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  if (!SyncBeforeRename()) return 0;
  pCleanup_->lSyncedBytes = std::ftell(pFile_);
  // Where the kernel has no background sync, it is at least asked to start writing the data.
  if (!pCleanup_->sync.StartSync(fileno(pFile_))) {
    sync_file_range(fileno(pFile_), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return 0;
}

int PartialFile::StartWritingAll(const void* pData, std::size_t nBytes, std::string* pstrError) {
  bDirect_ = false;
  const int iStarted = StartDirectWrite(pData, nBytes, pstrError);
  if (iStarted <= 0) return iStarted;
  // Declined: the stream's way, as every other output takes.
  if (std::fwrite(pData, 1, nBytes, pFile_) != nBytes) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  return StartSync(pstrError);
}

int PartialFile::StartDirectWrite(const void* pData, std::size_t nBytes, std::string* pstrError) {
  // Without the sync a direct write would only add the disk's time to Commit.
  if (!SyncBeforeRename() || !BackgroundRequest::Available()) return 1;
  if (std::fflush(pFile_) != 0 || std::ftell(pFile_) != 0) return 1;
  const int fd = fileno(pFile_);
  std::size_t nMemoryAlign = 0, nOffsetAlign = 0;
  if (!DirectAlignment(fd, &nMemoryAlign, &nOffsetAlign)) return 1;
  const std::size_t nAligned = nBytes / nOffsetAlign * nOffsetAlign;
  if (nAligned == 0 || reinterpret_cast<std::uintptr_t>(pData) % nMemoryAlign != 0) return 1;
  // One request holds at most 2 GiB less a page; a larger file goes the buffered way.
  if (nBytes > (std::size_t{1} << 30)) return 1;
  // The file has its length before the direct write, so the write only fills it: a write that
  // extends a file, ext4 does while the caller waits.
  if (ftruncate(fd, static_cast<off_t>(nBytes)) != 0) {
    *pstrError = std::strerror(errno);
    return -1;
  }
  const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
  const int iTailError =
      WriteAt(fd, pBytes + nAligned, nBytes - nAligned, static_cast<off_t>(nAligned));
  if (iTailError != 0) {
    *pstrError = std::strerror(iTailError);
    return -1;
  }
  const bool bRefused = directRefusal == DirectRefusal::kAtOpen || SetDirect(fd, true) != 0;
  // A tail written through the page cache is synced by Commit with the rest.
  const bool bSynced = nAligned == nBytes;
  // The test's refusal when written: a length the disk cannot take directly.
  const unsigned nAsked =
      static_cast<unsigned>(directRefusal == DirectRefusal::kAtWrite ? nAligned - 1 : nAligned);
  if (bRefused || !pCleanup_->direct.StartWrite(fd, pBytes, nAsked, bSynced)) {
    // The file system takes no direct writes (FUSE, some tmpfs), or not these: the file is
    // emptied for the buffered way.
    if (!bRefused) SetDirect(fd, false);
    if (ftruncate(fd, 0) != 0) {
      *pstrError = std::strerror(errno);
      return -1;
    }
    return 1;
  }
  pCleanup_->pDirect = pBytes;
  pCleanup_->nDirectBytes = nAligned;
  pCleanup_->bDirectSynced = bSynced;
  bDirect_ = true;
  return 0;
}

int PartialFile::FinishDirectWrite() {
  Cleanup& c = *pCleanup_;
  std::int32_t iRes = 0;
  if (!c.direct.Wait(&iRes)) return EIO;
  if (iRes < 0 && iRes != -EINVAL) return -iRes;
  if (iRes >= 0 && static_cast<std::size_t>(iRes) == c.nDirectBytes && c.bDirectSynced) return 0;
  // Refused when written (EINVAL), or written in part: the rest through the page cache, all of
  // it then synced.
  const std::size_t nDone = iRes < 0 ? 0 : static_cast<std::size_t>(iRes);
  int iError = SetDirect(fileno(pFile_), false);
  if (iError == 0 && nDone < c.nDirectBytes) {
    iError = WriteAt(fileno(pFile_), c.pDirect + nDone, c.nDirectBytes - nDone,
                     static_cast<off_t>(nDone));
  }
  if (iError == 0 && fsync(fileno(pFile_)) != 0) iError = errno;
  return iError;
}

int PartialFile::Commit(std::string* pstrError) {
  int iResult = 0;
  if (pCleanup_->direct.Started()) {
    const int iError = FinishDirectWrite();
    if (iError != 0) {
      *pstrError = std::strerror(iError);
      iResult = -1;
    }
  } else if (std::fflush(pFile_) != 0) {
    *pstrError = std::strerror(errno);
    iResult = -1;
  } else if (SyncBeforeRename()) {
    // The background sync covers the file only if nothing was written after it began.
    int iError = -1;
    if (pCleanup_->sync.Started() && std::ftell(pFile_) == pCleanup_->lSyncedBytes) {
      iError = pCleanup_->sync.WaitSync();
    }
    pCleanup_->sync.Drop();
    if (iError < 0) iError = fsync(fileno(pFile_)) == 0 ? 0 : errno;
    if (iError != 0) {
      *pstrError = std::strerror(iError);
      iResult = -1;
    } else if (pCleanup_->lSyncedBytes >= 0) {
      // Its pages are clean now: handed back, they take the next output's data where new
      // pages would cost more (in a virtual machine, a fault on the host as well).
      posix_fadvise(fileno(pFile_), 0, 0, POSIX_FADV_DONTNEED);
    }
  }
  // A full disk often shows only here.
  const int iClosed = std::fclose(pFile_);
  pFile_ = nullptr;
  if (iClosed != 0 && iResult == 0) {
    *pstrError = std::strerror(errno);
    iResult = -1;
  }
  if (iResult == 0 && std::rename(strPartial_.c_str(), strFileName_.c_str()) == 0) {
    strPartial_.clear();
    pCleanup_.reset();
    return 0;
  }
  if (iResult == 0) *pstrError = std::strerror(errno);
  Remove();
  return -1;
}

void SetDirectRefusal(DirectRefusal refusal) { directRefusal = refusal; }

int WriteStreamAtomically(const std::string& strFileName,
                          const std::function<int(std::FILE*, std::string*)>& Write,
                          std::string* pstrError, bool* pbCreated) {
  PartialFile file;
  if (file.Create(strFileName, pstrError, pbCreated) != 0) return -1;
  if (Write(file.Stream(), pstrError) != 0) return -1;  // file removes the partial file
  return file.Commit(pstrError);
}

int WriteFileAtomically(const std::string& strFileName, const void* pData, std::size_t nBytes,
                        std::string* pstrError, bool* pbCreated) {
  return WriteStreamAtomically(
      strFileName,
      [&](std::FILE* pFile, std::string* pstrWhy) {
        if (std::fwrite(pData, 1, nBytes, pFile) == nBytes) return 0;
        *pstrWhy = std::strerror(errno);
        return -1;
      },
      pstrError, pbCreated);
}
