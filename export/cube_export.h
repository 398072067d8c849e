// The cube: every float texture of a capture in one HDF5 file, ordered texel by texel, so a fit
// reads all lights and views of one texel at once. Written out of core, in bands of texels.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tex_geometry.h"

// What goes into a cube: the indices present, and for each (time, light, view) the float file,
// empty when that texture is missing.
struct CubeSource {
  std::string strSampleID;   // the sampleID attribute
  std::string strSourceDir;  // the source folder attribute, as given on the command line
  int iTextureSize = 0;      // N
  std::vector<int> times, lights, views;
  // strFiles[(t * lights.size() + l) * views.size() + v] for the t-th time, l-th light, v-th view.
  std::vector<std::string> strFiles;
  // With the texPointsDir given: one per view, in the order of views.
  std::vector<ViewDirection> directions;
};

// A run of texels that one pread per file covers: whole texture rows, or a part of one row.
struct CubeBand {
  int iTime = 0;  // position in CubeSource::times
  int iRow = 0, iRows = 0;
  int iColumn = 0, iColumns = 0;
};

// How a cube is cut: bands of nBandTexels texels, two band buffers (one fills while the other
// is written) and a buffer of one light's views per thread, all within the memory given; chunks of
// iChunkColumns texels of one row, each written whole by one band.
struct CubePlan {
  std::size_t nBandTexels = 0;
  int iChunkColumns = 0;
  std::vector<CubeBand> bands;
};

// The bytes one texel takes in a band buffer, and the whole cube's bytes of floats.
std::size_t TexelBlockBytes(std::size_t nLights, std::size_t nViews);

// Cuts a cube of the source's size into bands for nMemory bytes and iThreads readers. Returns
// 0, or -1 with the reason in *pstrError when not even one texel fits.
int PlanCube(const CubeSource& source, std::size_t nMemory, int iThreads, CubePlan* pPlan,
             std::string* pstrError);

// Writes the cube to strFileName, beside its name first and renamed when complete: the plan's
// bands in order, each read by iThreads threads with one pread per file, NaN where a texture is
// missing. Progress(iBandsDone, iBands) is called after each band. Returns 0, or -1 with the
// error line (without newline) in *pstrError; then no file of that name was made or changed.
int WriteCube(const CubeSource& source, const CubePlan& plan, int iThreads,
              const std::string& strFileName, const std::string& strSoftware,
              const std::function<void(std::size_t, std::size_t)>& Progress,
              std::string* pstrError);
