// Writing a file beside its name and renaming it into place when complete, so that the name
// never holds a partial file and an earlier file of that name stays whole until then. Both
// tools and the viewer write every output this way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// The name beside strFileName that it is written under until complete:
// "<name>.part.<host>.<pid>", the last part of <name> cut where the whole would be longer than a
// folder holds (NAME_MAX). Host and process id keep two runs that write the same file, on one
// machine or on two sharing the disk, from sharing a partial file.
std::string PartialFileName(const std::string& strFileName);

// Has Write fill the file named by its first argument (the partial file beside strFileName),
// then renames it into place. Write returns 0, or -1 with the reason in its std::string*. On
// any failure the partial file is removed. Partial files of strFileName that dead processes of
// this host left are removed first, so what they held is free for the write on a full disk;
// they are those the folder held at this process's first write into it.
// Returns 0, or -1 with the reason in *pstrError.
int ReplaceFile(const std::string& strFileName,
                const std::function<int(const std::string&, std::string*)>& Write,
                std::string* pstrError);

// ReplaceFile with the partial file opened for binary writing: WriteAndClose fills the stream
// and closes it, returning 0, or -1 with the reason of the first failure in its std::string*
// (a failed close included: a full disk often shows only when the last buffer goes out).
// *pbCreated, when given, is false when the partial file could not be created at all.
int WriteStreamAtomically(const std::string& strFileName,
                          const std::function<int(std::FILE*, std::string*)>& WriteAndClose,
                          std::string* pstrError, bool* pbCreated = nullptr);

// nBytes from pData as the whole of strFileName, the same way.
int WriteFileAtomically(const std::string& strFileName, const void* pData, std::size_t nBytes,
                        std::string* pstrError, bool* pbCreated = nullptr);
