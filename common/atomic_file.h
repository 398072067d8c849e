// Writing a file beside its name and renaming it into place when complete, so that the name
// never holds a partial file and an earlier file of that name stays whole until then. Every
// tool writes every output this way.
//
// Folders are shared with strangers, so a partial file is created, never opened: O_CREAT |
// O_EXCL | O_NOFOLLOW under a name nobody can guess, and the writer fills the stream made here,
// never the name. A symlink or file planted at any name is left alone and cannot redirect the
// write. The file is synced to the disk before the rename, so a power loss after it cannot
// leave a short file under the final name; BTF_SYNC=0 in the environment leaves that out (it
// costs a Warpsmith pair several per cent on a local disk). The folder is not synced after the
// rename: a power loss may then lose the newest renames, whose outputs a resumed run writes
// again, but never leaves a short file.
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE: while a partial file is open, a handler that removes it and
// then dies of the signal (its default action) is installed, and the earlier action is put back
// when the file is renamed or removed. That is done only where the signal's action is the default:
// a program that handles the signal itself, or ignores it, keeps its action untouched and is left
// to stop its writes its own way (a write that fails or returns removes its partial file). The
// handler only reads a fixed table of names and calls unlink, which are async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

// The start of the names of strFileName's partial files, with its folder: "<name>.part.<host>."
// then come the pid and a random part, "<pid>.<16 hex digits>". The last part of <name> is cut
// where the whole would be longer than a folder holds (NAME_MAX). Host and process id let a
// later run tell a dead process's partial file from a live one's.
std::string PartialFilePrefix(const std::string& strFileName);

// Creates a new partial file beside strFileName (mode 0666 less the umask) and has Write fill
// the stream open on it for binary writing; Write must not close it. Write returns 0, or -1
// with the reason of the first failure in its std::string*. Then the stream is flushed, synced
// to the disk, closed (a full disk often shows only here) and renamed to strFileName. On any
// failure the partial file is removed. Partial files of strFileName that dead processes of this
// host left are removed first, so what they held is free for the write on a full disk: regular
// files only, that no live process holds, among those the folder held at this process's first
// write into it. *pbCreated, when given, is false when the partial file could not be created.
// Returns 0, or -1 with the reason in *pstrError.
int WriteStreamAtomically(const std::string& strFileName,
                          const std::function<int(std::FILE*, std::string*)>& Write,
                          std::string* pstrError, bool* pbCreated = nullptr);

// A partial file of strFileName, open for writing, for a caller that has other work to do
// between writing it and renaming it: StartSync begins writing it to the disk and returns at
// once, so that the disk works while the caller does; Commit then waits for the disk and
// renames. Unless committed, the partial file is removed when this object goes, and on SIGINT,
// SIGTERM, SIGHUP or SIGPIPE as WriteStreamAtomically's is. WriteStreamAtomically is Create, Write
// and Commit.
class PartialFile {
 public:
  PartialFile();
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates the partial file as WriteStreamAtomically does; *pbCreated as there. Returns 0, or
  // -1 with the reason in *pstrError.
  int Create(const std::string& strFileName, std::string* pstrError, bool* pbCreated = nullptr);
  // The stream open on it for binary writing, from a successful Create until Commit.
  std::FILE* Stream() const { return pFile_; }
  // Flushes the stream and, unless BTF_SYNC=0, has the kernel start writing the file to the
  // disk without waiting for it; Commit then also drops the synced file from the page cache,
  // for a caller that writes large outputs one after another and reads none of them back.
  // Returns 0, or -1 with the reason in *pstrError.
  int StartSync(std::string* pstrError);
  // Writes nBytes from pData as the whole file and begins its way to the disk, as writing them to
  // Stream() and StartSync would; nothing is written to Stream() before or after. Where the
  // file system takes it, and pData is aligned as it needs (4096 bytes is enough where it can
  // tell), the kernel writes the data to the disk from pData itself, with no copy in the page
  // cache (O_DIRECT, through the io_uring): pData must then stay unchanged until Commit returns or
  // this object goes. Anything else (BTF_SYNC=0, no io_uring, a refusal at any step) is written the
  // buffered way, byte for byte the same file. Returns 0, or -1 with the reason in *pstrError.
  int StartWritingAll(const void* pData, std::size_t nBytes, std::string* pstrError);
  // Whether the last StartWritingAll handed its data to the disk directly.
  bool WentDirect() const { return bDirect_; }
  // Flushes, syncs (unless BTF_SYNC=0), closes and renames the file to its name. Returns 0, or
  // -1 with the reason in *pstrError, the partial file then removed.
  int Commit(std::string* pstrError);

 private:
  void Remove();
  // 0 when the direct write began, 1 when it was declined (the file left empty), -1 with the
  // reason in *pstrError.
  int StartDirectWrite(const void* pData, std::size_t nBytes, std::string* pstrError);
  // Waits for the direct write and finishes what it left; 0, or an errno value.
  int FinishDirectWrite();

  std::string strFileName_, strPartial_;
  std::FILE* pFile_ = nullptr;
  bool bDirect_ = false;
  struct Cleanup;
  std::unique_ptr<Cleanup> pCleanup_;  // the partial file's place in the signal handler's table
};

// For tests: where StartWritingAll's direct write is refused as a file system would refuse it,
// from then on: nowhere (kNone), by reporting no alignment (kByAlignment), when O_DIRECT is set
// (kAtOpen), or when written (kAtWrite: a length one byte short of whole blocks, which the file
// system refuses with EINVAL or writes in part).
enum class DirectRefusal { kNone, kByAlignment, kAtOpen, kAtWrite };
void SetDirectRefusal(DirectRefusal refusal);

// nBytes from pData as the whole of strFileName, the same way.
int WriteFileAtomically(const std::string& strFileName, const void* pData, std::size_t nBytes,
                        std::string* pstrError, bool* pbCreated = nullptr);
