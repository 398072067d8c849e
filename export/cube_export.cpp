#include "cube_export.h"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "atomic_file.h"
#include "text_format.h"

namespace {

// A chunk holds this many bytes or more when the texture's rows allow: small enough that a fit
// reading one texel reads little else, large enough that a capture of few lights and views
// is not millions of chunks.
constexpr std::size_t kChunkTarget = 256 * 1024;
constexpr std::size_t kTexelBytes = 3 * sizeof(float);
constexpr std::size_t kBandTarget = std::size_t{64} << 20;
constexpr std::size_t kLeastReadTexels = (std::size_t{16} << 10) / kTexelBytes;

// An HDF5 identifier closed by the function that fits its kind when it goes out of scope.
class Hid {
 public:
  Hid(hid_t id, herr_t (*Close)(hid_t)) : id_(id), Close_(Close) {}
  ~Hid() {
    if (id_ >= 0) Close_(id_);
  }
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }
  // Closes now, so a failed close (the last writes of a file) is seen.
  herr_t close() {
    const herr_t result = id_ >= 0 ? Close_(id_) : 0;
    id_ = -1;
    return result;
  }

 private:
  hid_t id_;
  herr_t (*Close_)(hid_t);
};

// The system's reason when the failed HDF5 call set errno, else HDF5's own innermost message.
std::string Hdf5Reason(int iErrno) {
  if (iErrno != 0) return std::strerror(iErrno);
  std::string strReason;
  H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned nDepth, const H5E_error2_t* pError, void* pData) -> herr_t {
        if (nDepth == 0 && pError->desc) *static_cast<std::string*>(pData) = pError->desc;
        return 0;
      },
      &strReason);
  return strReason.empty() ? "the HDF5 library failed" : strReason;
}

int WriteStringAttribute(hid_t object, const char* strName, const std::string& strValue) {
  Hid type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.ok() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
      H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
    return -1;
  }
  Hid space(H5Screate(H5S_SCALAR), H5Sclose);
  Hid attribute(H5Acreate2(object, strName, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                H5Aclose);
  const char* strData = strValue.c_str();
  if (!attribute.ok() || H5Awrite(attribute.get(), type.get(), &strData) < 0) return -1;
  return 0;
}

int WriteIntAttribute(hid_t object, const char* strName, int iValue) {
  Hid space(H5Screate(H5S_SCALAR), H5Sclose);
  Hid attribute(H5Acreate2(object, strName, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                H5Aclose);
  if (!attribute.ok() || H5Awrite(attribute.get(), H5T_NATIVE_INT, &iValue) < 0) return -1;
  return 0;
}

// A whole dataset of iRank dimensions from memory of the given type, stored as fileType.
int WriteArray(hid_t location, const char* strName, hid_t fileType, hid_t memoryType, int iRank,
               const hsize_t* pDims, const void* pData) {
  Hid space(H5Screate_simple(iRank, pDims, nullptr), H5Sclose);
  Hid dataset(
      H5Dcreate2(location, strName, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
      H5Dclose);
  if (!dataset.ok()) return -1;
  // A dataset of no element is written by its creation alone.
  if (H5Sget_simple_extent_npoints(space.get()) > 0 &&
      H5Dwrite(dataset.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, pData) < 0) {
    return -1;
  }
  return 0;
}

int WriteIndices(hid_t location, const char* strName, const std::vector<int>& indices) {
  const hsize_t dims[1] = {indices.size()};
  return WriteArray(location, strName, H5T_STD_I32LE, H5T_NATIVE_INT, 1, dims, indices.data());
}

// Everything of the cube but the reflectance itself.
int WriteTables(hid_t file, const CubeSource& source, const std::string& strSoftware) {
  if (WriteStringAttribute(file, "sampleID", source.strSampleID) != 0 ||
      WriteIntAttribute(file, "N", source.iTextureSize) != 0 ||
      WriteStringAttribute(file, "sourceFolder", source.strSourceDir) != 0 ||
      WriteStringAttribute(file, "software", strSoftware) != 0 ||
      WriteIndices(file, "times", source.times) != 0 ||
      WriteIndices(file, "lights", source.lights) != 0) {
    return -1;
  }
  Hid views(H5Gcreate2(file, "views", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!views.ok() || WriteIndices(views.get(), "index", source.views) != 0) return -1;
  if (!source.directions.empty()) {
    const std::size_t nViews = source.directions.size();
    std::vector<double> zenith, azimuth, unit;
    for (const ViewDirection& direction : source.directions) {
      zenith.push_back(direction.dZenith);
      azimuth.push_back(direction.dAzimuth);
      unit.insert(unit.end(), direction.arUnit, direction.arUnit + 3);
    }
    const hsize_t dims[2] = {nViews, 3};
    if (WriteArray(views.get(), "direction", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 2, dims,
                   unit.data()) != 0 ||
        WriteArray(views.get(), "zenith", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, dims,
                   zenith.data()) != 0 ||
        WriteArray(views.get(), "azimuth", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, 1, dims,
                   azimuth.data()) != 0) {
      return -1;
    }
  }
  std::vector<int> missing;
  const std::size_t nLights = source.lights.size(), nViews = source.views.size();
  for (std::size_t n = 0; n < source.strFiles.size(); ++n) {
    if (!source.strFiles[n].empty()) continue;
    missing.push_back(source.times[n / (nLights * nViews)]);
    missing.push_back(source.lights[n / nViews % nLights]);
    missing.push_back(source.views[n % nViews]);
  }
  const hsize_t dims[2] = {missing.size() / 3, 3};
  Hid space(H5Screate_simple(2, dims, nullptr), H5Sclose);
  Hid dataset(H5Dcreate2(file, "missing", H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                         H5P_DEFAULT),
              H5Dclose);
  if (!dataset.ok() || WriteStringAttribute(dataset.get(), "columns", "time, light, view") != 0) {
    return -1;
  }
  if (!missing.empty() &&
      H5Dwrite(dataset.get(), H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, missing.data()) < 0) {
    return -1;
  }
  return 0;
}

// Reads every float file's part of one band into a band buffer, texel by texel, with iThreads
// threads; each file is opened, read with one pread and closed. A thread takes all views of one
// light at a time, so each texel gets one run of views x 3 floats instead of a store per file
// a texel block apart: on a capture of 40 views that is 40 times fewer pages touched. The first
// failure, as its error line, goes to *pstrError and stops the others.
class BandFiller {
 public:
  BandFiller(const CubeSource& source, std::size_t nBandTexels, int iThreads)
      : source_(source),
        nLights_(source.lights.size()),
        nViews_(source.views.size()),
        nFiles_(nLights_ * nViews_) {
    for (int n = 0; n < iThreads; ++n) {
      staging_.emplace_back(new float[nViews_ * nBandTexels * 3]);
    }
  }

  int Fill(const CubeBand& band, float* pfBand, std::string* pstrError) {
    next_ = 0;
    bFailed_ = false;
    std::vector<std::thread> threads;
    try {
      for (std::size_t n = 1; n < staging_.size(); ++n) {
        threads.emplace_back([this, &band, pfBand, n] { Work(band, pfBand, staging_[n].get()); });
      }
    } catch (const std::system_error& e) {
      Fail(FormatText("Error reading the float files: no thread to read with: %s", e.what()));
    }
    Work(band, pfBand, staging_[0].get());
    for (std::thread& thread : threads) thread.join();
    if (bFailed_) *pstrError = strError_;
    return bFailed_ ? -1 : 0;
  }

 private:
  void Fail(const std::string& strLine) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bFailed_.exchange(true)) strError_ = strLine;
  }

  void Work(const CubeBand& band, float* pfBand, float* pfStaging) {
    const std::size_t nTexels = static_cast<std::size_t>(band.iRows) * band.iColumns;
    const std::size_t nStride = nFiles_ * 3;
    const std::size_t nRun = nViews_ * 3;
    for (std::size_t l; !bFailed_ && (l = next_++) < nLights_;) {
      const std::string* pstrFiles = &source_.strFiles[band.iTime * nFiles_ + l * nViews_];
      // A missing texture's part of the staging holds NaN, so the copy below needs no test.
      for (std::size_t v = 0; v < nViews_; ++v) {
        float* pfPart = pfStaging + v * nTexels * 3;
        if (pstrFiles[v].empty()) {
          std::fill(pfPart, pfPart + nTexels * 3, std::numeric_limits<float>::quiet_NaN());
        } else if (Read(band, pstrFiles[v], pfPart, nTexels) != 0) {
          return;
        }
      }
      float* pfTo = pfBand + l * nRun;
      for (std::size_t n = 0; n < nTexels; ++n, pfTo += nStride) {
        const float* pfFrom = pfStaging + n * 3;
        for (std::size_t v = 0; v < nViews_; ++v, pfFrom += nTexels * 3) {
          pfTo[v * 3] = pfFrom[0];
          pfTo[v * 3 + 1] = pfFrom[1];
          pfTo[v * 3 + 2] = pfFrom[2];
        }
      }
    }
  }

  int Read(const CubeBand& band, const std::string& strFile, float* pfStaging,
           std::size_t nTexels) {
    const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail(FormatText("Error reading float File %s: %s", strFile.c_str(), std::strerror(errno)));
      return -1;
    }
    const std::size_t nSide = static_cast<std::size_t>(source_.iTextureSize);
    const std::size_t nWhole = nSide * nSide * kTexelBytes;
    // Each file's first band checks its size: a texture of another N would give wrong texels.
    struct stat status;
    if (band.iRow == 0 && band.iColumn == 0 &&
        (fstat(fd, &status) != 0 || static_cast<std::size_t>(status.st_size) != nWhole)) {
      Fail(
          FormatText("Error reading float File %s: it holds %lld bytes, a texture of %d x %d "
                     "texels as the others holds %zu",
                     strFile.c_str(), static_cast<long long>(status.st_size), source_.iTextureSize,
                     source_.iTextureSize, nWhole));
      close(fd);
      return -1;
    }
    const std::size_t nOffset =
        (static_cast<std::size_t>(band.iRow) * nSide + band.iColumn) * kTexelBytes;
    const std::size_t nBytes = nTexels * kTexelBytes;
    char* pbTo = reinterpret_cast<char*>(pfStaging);
    std::size_t nDone = 0;
    while (nDone < nBytes) {
      const ssize_t nGot =
          pread(fd, pbTo + nDone, nBytes - nDone, static_cast<off_t>(nOffset + nDone));
      if (nGot < 0 && errno == EINTR) continue;
      if (nGot <= 0) {
        Fail(nGot < 0 ? FormatText("Error reading float File %s: %s", strFile.c_str(),
                                   std::strerror(errno))
                      : FormatText("Error reading float File %s: it ends at byte %zu, a "
                                   "texture of %d x %d texels holds %zu",
                                   strFile.c_str(), nOffset + nDone, source_.iTextureSize,
                                   source_.iTextureSize, nWhole));
        close(fd);
        return -1;
      }
      nDone += static_cast<std::size_t>(nGot);
    }
    close(fd);
    return 0;
  }

  const CubeSource& source_;
  const std::size_t nLights_, nViews_, nFiles_;
  std::vector<std::unique_ptr<float[]>> staging_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> bFailed_{false};
  std::mutex mutex_;
  std::string strError_;
};

// A band buffer of nFloats floats on huge pages where the system gives them: the fill stores a
// texel's run a texel block apart, one 4 KiB page each on a large capture, and huge pages
// spare the processor most of those page lookups.
class BandBuffer {
 public:
  explicit BandBuffer(std::size_t nFloats) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t nBytes = (nFloats * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
    pfData_ = static_cast<float*>(std::aligned_alloc(kHugePage, nBytes));
    if (!pfData_) throw std::bad_alloc();
    madvise(pfData_, nBytes, MADV_HUGEPAGE);  // a hint: without it the pages are small
  }
  ~BandBuffer() { std::free(pfData_); }
  BandBuffer(const BandBuffer&) = delete;
  BandBuffer& operator=(const BandBuffer&) = delete;
  float* data() const { return pfData_; }

 private:
  float* pfData_ = nullptr;
};

// The cube into the partial file strPartial; error lines name strFileName, the user's name.
int WriteCubeFile(const CubeSource& source, const CubePlan& plan, int iThreads,
                  const std::string& strPartial, const std::string& strFileName,
                  const std::string& strSoftware,
                  const std::function<void(std::size_t, std::size_t)>& Progress,
                  std::string* pstrError) {
  const auto WriteError = [&](int iErrno) {
    *pstrError = FormatText("Error writing cube File %s: %s", strFileName.c_str(),
                            Hdf5Reason(iErrno).c_str());
    return -1;
  };
  // The atomic writer's lock on the partial file marks it as a live process's; HDF5's own lock
  // on the same file would only meet that one.
  Hid fileAccess(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (!fileAccess.ok() || H5Pset_file_locking(fileAccess.get(), false, true) < 0) {
    return WriteError(0);
  }
  errno = 0;
  Hid file(H5Fcreate(strPartial.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fileAccess.get()), H5Fclose);
  if (!file.ok()) return WriteError(errno);
  if (WriteTables(file.get(), source, strSoftware) != 0) return WriteError(errno);

  const hsize_t nLights = source.lights.size(), nViews = source.views.size();
  const hsize_t nSide = static_cast<hsize_t>(source.iTextureSize);
  const hsize_t dims[6] = {source.times.size(), nSide, nSide, nLights, nViews, 3};
  const hsize_t chunk[6] = {1, 1, static_cast<hsize_t>(plan.iChunkColumns), nLights, nViews, 3};
  Hid space(H5Screate_simple(6, dims, nullptr), H5Sclose);
  Hid create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  Hid access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
  // Every chunk is written whole by one band: no fill values first, and no chunk cache that
  // would copy each chunk once more on its way out.
  if (H5Pset_chunk(create.get(), 6, chunk) < 0 ||
      H5Pset_fill_time(create.get(), H5D_FILL_TIME_NEVER) < 0 ||
      H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT, 0,
                         H5D_CHUNK_CACHE_W0_DEFAULT) < 0) {
    return WriteError(0);
  }
  Hid dataset(H5Dcreate2(file.get(), "reflectance", H5T_IEEE_F32LE, space.get(), H5P_DEFAULT,
                         create.get(), access.get()),
              H5Dclose);
  if (!dataset.ok() ||
      WriteStringAttribute(dataset.get(), "axes", "time, i, j, light, view, channel") != 0 ||
      WriteStringAttribute(dataset.get(), "channels", "R, G, B") != 0) {
    return WriteError(errno);
  }

  const std::size_t nBlock = static_cast<std::size_t>(nLights * nViews) * 3;
  BandBuffer buffers[2] = {BandBuffer(plan.nBandTexels * nBlock),
                           BandBuffer(plan.nBandTexels * nBlock)};
  BandFiller filler(source, plan.nBandTexels, iThreads);
  if (filler.Fill(plan.bands[0], buffers[0].data(), pstrError) != 0) return -1;
  for (std::size_t b = 0; b < plan.bands.size(); ++b) {
    // The next band is read while this one is written.
    std::string strFillError;
    int iFilled = 0;
    std::thread next;
    if (b + 1 < plan.bands.size()) {
      next = std::thread([&, b] {
        try {
          iFilled = filler.Fill(plan.bands[b + 1], buffers[(b + 1) % 2].data(), &strFillError);
        } catch (const std::exception& e) {
          iFilled = -1;
          strFillError = FormatText("Error reading the float files: %s", e.what());
        }
      });
    }
    const CubeBand& band = plan.bands[b];
    const hsize_t start[6] = {static_cast<hsize_t>(band.iTime),
                              static_cast<hsize_t>(band.iRow),
                              static_cast<hsize_t>(band.iColumn),
                              0,
                              0,
                              0};
    const hsize_t count[6] = {
        1, static_cast<hsize_t>(band.iRows), static_cast<hsize_t>(band.iColumns), nLights, nViews,
        3};
    errno = 0;
    Hid memory(H5Screate_simple(6, count, nullptr), H5Sclose);
    const bool bWritten =
        H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
        H5Dwrite(dataset.get(), H5T_NATIVE_FLOAT, memory.get(), space.get(), H5P_DEFAULT,
                 buffers[b % 2].data()) >= 0;
    const int iErrno = errno;
    if (next.joinable()) next.join();
    if (!bWritten) return WriteError(iErrno);
    if (iFilled != 0) {
      *pstrError = strFillError;
      return -1;
    }
    Progress(b + 1, plan.bands.size());
  }
  errno = 0;
  dataset.close();
  if (file.close() < 0) return WriteError(errno);
  return 0;
}

}  // namespace

std::size_t TexelBlockBytes(std::size_t nLights, std::size_t nViews) {
  return nLights * nViews * kTexelBytes;
}

int PlanCube(const CubeSource& source, std::size_t nMemory, int iThreads, CubePlan* pPlan,
             std::string* pstrError) {
  const std::size_t nBlock = TexelBlockBytes(source.lights.size(), source.views.size());
  const std::size_t nSide = static_cast<std::size_t>(source.iTextureSize);
  // Two band buffers, and the views of one light per thread.
  const std::size_t nPerTexel =
      2 * nBlock + static_cast<std::size_t>(iThreads) * source.views.size() * kTexelBytes;
  // --memory is a ceiling. Bands of 64 MiB keep the reading of one band and the writing of the
  // one before it overlapped, from the page cache and from the disk alike (larger ones were
  // slower in both); a pread of at least 16 KiB per file keeps the reads from a disk long.
  const std::size_t nBandTexels = std::max(kBandTarget / nBlock, kLeastReadTexels);
  std::size_t nTexels = std::min({nMemory / nPerTexel, nBandTexels, nSide * nSide});
  if (nTexels == 0) {
    *pstrError = FormatText(
        "--memory %zu holds not one texel of this capture: each takes %zu bytes (%zu lights x "
        "%zu views, twice, and the views once per thread); give at least %zu",
        nMemory, nPerTexel, source.lights.size(), source.views.size(), nPerTexel);
    return -1;
  }
  pPlan->iChunkColumns =
      static_cast<int>(std::max<std::size_t>(1, std::min(nSide, kChunkTarget / nBlock)));
  pPlan->bands.clear();
  const int iTimes = static_cast<int>(source.times.size());
  const int iSide = source.iTextureSize;
  if (nTexels >= nSide) {
    const int iRows = static_cast<int>(nTexels / nSide);
    pPlan->nBandTexels = static_cast<std::size_t>(iRows) * nSide;
    for (int t = 0; t < iTimes; ++t) {
      for (int i = 0; i < iSide; i += iRows) {
        pPlan->bands.push_back({t, i, std::min(iRows, iSide - i), 0, iSide});
      }
    }
    return 0;
  }
  // Part of a row: a whole number of chunks, so each chunk is still written by one band.
  const std::size_t nChunk = static_cast<std::size_t>(pPlan->iChunkColumns);
  if (nTexels < nChunk) {
    pPlan->iChunkColumns = static_cast<int>(nTexels);
  } else {
    nTexels = nTexels / nChunk * nChunk;
  }
  pPlan->nBandTexels = nTexels;
  const int iColumns = static_cast<int>(nTexels);
  for (int t = 0; t < iTimes; ++t) {
    for (int i = 0; i < iSide; ++i) {
      for (int j = 0; j < iSide; j += iColumns) {
        pPlan->bands.push_back({t, i, 1, j, std::min(iColumns, iSide - j)});
      }
    }
  }
  return 0;
}

int WriteCube(const CubeSource& source, const CubePlan& plan, int iThreads,
              const std::string& strFileName, const std::string& strSoftware,
              const std::function<void(std::size_t, std::size_t)>& Progress,
              std::string* pstrError) {
  // Errors are reported as lines of our own, not as HDF5's stack on stderr.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  // The partial file is made by the atomic writer (exclusive, no symlink followed) and reached
  // by HDF5 through the process's own link to its descriptor: HDF5 opens files by name only.
  std::string strLine, strReason;
  const int iResult = WriteStreamAtomically(
      strFileName,
      [&](std::FILE* pStream, std::string*) {
        const std::string strPartial = FormatText("/proc/self/fd/%d", fileno(pStream));
        try {
          return WriteCubeFile(source, plan, iThreads, strPartial, strFileName, strSoftware,
                               Progress, &strLine);
        } catch (const std::bad_alloc&) {
          strLine = FormatText(
              "Error writing cube File %s: not enough memory for the bands; give a smaller "
              "--memory",
              strFileName.c_str());
        } catch (const std::exception& e) {
          strLine = FormatText("Error writing cube File %s: %s", strFileName.c_str(), e.what());
        }
        return -1;
      },
      &strReason);
  if (iResult != 0) {
    *pstrError = !strLine.empty() ? strLine
                                  : FormatText("Error writing cube File %s: %s",
                                               strFileName.c_str(), strReason.c_str());
  }
  return iResult;
}
