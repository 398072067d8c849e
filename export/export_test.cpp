/*
 * Tests the exporter from the command line down to the bytes: it writes a small capture of float
 * files by hand, runs RunExport on it and reads the results back with the HDF5 and OpenEXR
 * libraries themselves. TexelValue is the common source of truth, since SetUp writes its values to
 * the files and the cube check computes them again. The ExportTest fixture gives each test a fresh
 * capture with one texture missing, so gaps are exercised too. Further tests cover error lines and
 * what they leave on disk, the progress line on a pseudo-terminal, and PlanCube alone, without any
 * files.
 */
#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>
#include <ImfVecAttribute.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cube_export.h"
#include "export_run.h"
#include "test_support.h"
#include "text_format.h"

namespace {

// Every float differs from every other, and a few are what a reflectance file may hold beyond
// plain numbers: infinity where the reference was 0, and values a half cannot hold.
float TexelValue(int iTime, int iLight, int iView, std::size_t n) {
  // n counts floats, not texels: 7 and 8 are the second and third channel of texel 2, and 9 is the
  // first channel of texel 3.
  if (n == 7) return std::numeric_limits<float>::infinity();
  if (n == 8) return 70000.0f;
  if (n == 9) return 1e-9f;
  // For example time 1, light 2, view 4 and n = 14 give 1000 + 200 + 40 + 2 = 1242.
  return static_cast<float>(iTime * 1000 + iLight * 100 + iView * 10) +
         static_cast<float>(n) / 7.0f;
}

// The content of one float file: iN x iN texels of three floats each in the machine's own byte
// order, 300 bytes for N = 5.
std::string FloatBytes(int iTime, int iLight, int iView, int iN) {
  std::vector<float> values(static_cast<std::size_t>(iN * iN * 3));
  for (std::size_t n = 0; n < values.size(); ++n) values[n] = TexelValue(iTime, iLight, iView, n);
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// Copies the bytes rather than casting the pointer, so the string's buffer need not be aligned for
// floats.
std::vector<float> ReadFloats(const std::string& strFile) {
  const std::string strBytes = ReadAll(strFile);
  std::vector<float> values(strBytes.size() / sizeof(float));
  std::memcpy(values.data(), strBytes.data(), values.size() * sizeof(float));
  return values;
}

// Compares bits, not values, so that 0 and -0 count as different and nothing passes by being
// merely close.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A cube read back whole with HDF5 itself.
struct ReadCube {
  // One entry per axis: time, row, column, light, view and channel.
  std::vector<hsize_t> dims;
  std::vector<float> values;
  // missing is read flat, three numbers for each missing texture: time step, light and view.
  std::vector<int> times, lights, views, missing;
  std::vector<hsize_t> chunk;
};

// Reads a dataset of any shape as a flat list of ints.
std::vector<int> ReadInts(hid_t file, const char* strName) {
  const hid_t dataset = H5Dopen2(file, strName, H5P_DEFAULT);
  EXPECT_GE(dataset, 0) << strName;
  const hid_t space = H5Dget_space(dataset);
  std::vector<int> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
  // An empty dataset is legal here and yields an empty list; there is nothing to read into.
  if (!values.empty()) {
    EXPECT_GE(H5Dread(dataset, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
  }
  H5Sclose(space);
  H5Dclose(dataset);
  return values;
}

// Never fails by itself: an absent or unreadable attribute yields a bracketed word, which then
// shows up in the caller's failed comparison.
std::string ReadStringAttribute(hid_t object, const char* strName) {
  const hid_t attribute = H5Aopen(object, strName, H5P_DEFAULT);
  if (attribute < 0) return "(absent)";
  const hid_t type = H5Aget_type(attribute);
  char* strValue = nullptr;
  std::string strResult = "(unreadable)";
  if (H5Tis_variable_str(type) > 0 && H5Aread(attribute, type, &strValue) >= 0 && strValue) {
    strResult = strValue;
    // HDF5 allocated the string of variable length, so HDF5 has to free it.
    H5free_memory(strValue);
  }
  H5Tclose(type);
  H5Aclose(attribute);
  return strResult;
}

// Loads the whole cube into memory, which suits the test's 2 x 5 x 5 x 2 x 3 x 3 = 900 floats. The
// handles are closed here, so the next run can write the same file name again.
ReadCube ReadCubeFile(const std::string& strFile) {
  ReadCube cube;
  // Turns off HDF5's own printing of errors; the checks here report failures instead.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t file = H5Fopen(strFile.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) {
    ADD_FAILURE() << "cannot open " << strFile;
    return cube;
  }
  const hid_t dataset = H5Dopen2(file, "reflectance", H5P_DEFAULT);
  const hid_t space = H5Dget_space(dataset);
  cube.dims.resize(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
  H5Sget_simple_extent_dims(space, cube.dims.data(), nullptr);
  cube.values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
  EXPECT_GE(H5Dread(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, cube.values.data()),
            0);
  // The chunk shape is kept in the dataset's creation properties, not in its dataspace.
  const hid_t create = H5Dget_create_plist(dataset);
  cube.chunk.resize(cube.dims.size());
  H5Pget_chunk(create, static_cast<int>(cube.chunk.size()), cube.chunk.data());
  H5Pclose(create);
  H5Sclose(space);
  H5Dclose(dataset);
  cube.times = ReadInts(file, "times");
  cube.lights = ReadInts(file, "lights");
  cube.views = ReadInts(file, "views/index");
  cube.missing = ReadInts(file, "missing");
  H5Fclose(file);
  return cube;
}

// A capture of lights 0 and 2, views 1, 2 and 4, time steps 0 and 1, N = 5: every float file
// of mode 3, written by hand, but light 2 view 4 of time step 1, which is missing.
class ExportTest : public TempDirTest {
 protected:
  // N = 5 is odd and small, so bands of 2 or 3 texels leave a shorter last one in each row.
  static constexpr int kN = 5;
  // The indices have gaps on purpose, so that code confusing an index with its position in the
  // list would fail: light 2 is at position 1, view 4 at position 2.
  const int kLights[2] = {0, 2};
  const int kViews[3] = {1, 2, 4};

  void SetUp() override {
    TempDirTest::SetUp();
    for (int t = 0; t < 2; ++t) {
      const std::string strFolder = PathOf(FormatText("S-%02d", t));
      mkdir(strFolder.c_str(), 0755);
      mkdir((strFolder + "/normalizedBTF").c_str(), 0755);
      for (int l : kLights) {
        for (int v : kViews) {
          // The one gap, which leaves 2 * 2 * 3 - 1 = 11 files.
          if (t == 1 && l == 2 && v == 4) continue;
          WriteAll(FloatPath(t, l, v), FloatBytes(t, l, v, kN));
        }
      }
    }
  }

  std::string FloatPath(int t, int l, int v) const {
    return PathOf(FormatText("S-%02d/normalizedBTF/norm_btf_%03d_%02d.float", t, l, v));
  }

  // Calls RunExport within the test process and collects what it prints in *pstrOut.
  int Run(const std::vector<std::string>& args, std::string* pstrOut) {
    return RunInProcess(RunExport, "btf-export", args, pstrOut);
  }

  // Every value of the cube against the float files, NaN where the texture is missing.
  void ExpectCubeHoldsTheFiles(const ReadCube& cube) {
    // An ASSERT, because the indexing below would run past the end of a smaller cube.
    ASSERT_EQ((std::vector<hsize_t>{2, kN, kN, 2, 3, 3}), cube.dims);
    EXPECT_EQ((std::vector<int>{0, 1}), cube.times);
    EXPECT_EQ((std::vector<int>{0, 2}), cube.lights);
    EXPECT_EQ((std::vector<int>{1, 2, 4}), cube.views);
    // Given as the indices 1, 2, 4 of the missing texture, whereas bMissing below tests its
    // positions 1, 1, 2.
    EXPECT_EQ((std::vector<int>{1, 2, 4}), cube.missing);
    // Mismatches are counted and checked once at the end, so a broken cube gives one failure
    // instead of up to 900.
    std::size_t nWrong = 0;
    for (int t = 0; t < 2; ++t) {
      for (std::size_t n = 0; n < kN * kN; ++n) {
        for (int l = 0; l < 2; ++l) {
          for (int v = 0; v < 3; ++v) {
            for (std::size_t c = 0; c < 3; ++c) {
              // The last axis runs fastest. For t = 1, n = 0, l = 1, v = 2, c = 0 this is ((25 * 2
              // + 1) * 3 + 2) * 3 = 465, the first float of the missing texture.
              const float fGot = cube.values[(((t * kN * kN + n) * 2 + l) * 3 + v) * 3 + c];
              const bool bMissing = t == 1 && l == 1 && v == 2;
              const float fWant = TexelValue(t, kLights[l], kViews[v], n * 3 + c);
              // NaN equals nothing, itself included, so a missing texel is tested with isnan and
              // the others by their bits.
              nWrong += bMissing ? !std::isnan(fGot) : !SameBits(fWant, fGot);
            }
          }
        }
      }
    }
    EXPECT_EQ(0u, nWrong);
  }
};

// The band count in the printed line shows that each memory size led to the intended cut, and the
// full comparison shows that the cut does not change the content.
TEST_F(ExportTest, CubeHoldsEveryTexelOfEveryFileWhateverTheBandsAndThreads) {
  struct Case {
    const char* strMemory;
    const char* strThreads;
    const char* strBands;  // the end of the line it prints
  };
  // 6 files of 12 bytes a texel: 144 bytes a texel in two buffers, and 36 per thread.
  const Case kCases[] = {
      {"1G", "1", "in 2 bands"},                                  // one band per time step
      {"1G", "4", "in 2 bands"},    {"900", "1", "in 10 bands"},  // 5 texels: one row a band
      {"1800", "1", "in 6 bands"},   // 10 texels: 2 rows, then 2, then 1
      {"2016", "3", "in 10 bands"},  // 8 texels: one row, as 2 rows do not fit
      {"540", "1", "in 20 bands"},   // 3 texels: parts of rows, 3 then 2
      {"432", "2", "in 30 bands"},   // 2 texels: 2, 2, then 1
      {"180", "1", "in 50 bands"},   // a texel a band
  };
  // Each case writes over the cube of the one before, so replacing an existing file is covered as
  // well.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.strMemory) + " " + c.strThreads);
    std::string strOut;
    ASSERT_EQ(0, Run({"cube", PathOf("S"), PathOf("S.h5"), "--memory", c.strMemory, "--threads",
                      c.strThreads},
                     &strOut));
    EXPECT_EQ("Wrote " + PathOf("S.h5") +
                  ": 2 time steps x 5 x 5 texels x 2 lights x 3 views, 1 missing, " + c.strBands +
                  "\n",
              strOut);
    ExpectCubeHoldsTheFiles(ReadCubeFile(PathOf("S.h5")));
  }
  // Only the cube is left: no partial file beside it.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S-01", "S.h5"}), ListDir());
}

TEST_F(ExportTest, CubeCarriesItsNamesDirectionsAndOneTexelPerChunkAtLeast) {
  // A flat grid at z = 0 and a camera file for each view, straight above and 45 degrees off.
  std::string strGrid;
  // Point (i, j) lies at x = j, y = -i, so row 0 has the largest y and the middle of the grid is
  // (2, -2, 0).
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) strGrid += FormatText("%d %d 0\n", j, -i);
  }
  mkdir(PathOf("points").c_str(), 0755);
  WriteAll(PathOf("points/texturePoints3d.txt"), strGrid);
  // The first line of each file is the camera's position; the other three are the same for every
  // view. Seen from the middle (2, -2, 0) the cameras lie at (0, 0, 10), (10, 0, 10) and (0, 10,
  // 10).
  WriteAll(PathOf("points/texturePoints2d_01.txt"), "2 -2 10\n1 0 0\n0 1 0\n0 0 1\n");
  WriteAll(PathOf("points/texturePoints2d_02.txt"), "12 -2 10\n1 0 0\n0 1 0\n0 0 1\n");
  WriteAll(PathOf("points/texturePoints2d_04.txt"), "2 8 10\n1 0 0\n0 1 0\n0 0 1\n");
  std::string strOut;
  // --points stands before the positional arguments here, which also checks that options may come
  // anywhere after the format.
  ASSERT_EQ(0, Run({"cube", "--points", PathOf("points"), PathOf("S"), PathOf("S.h5")}, &strOut))
      << strOut;
  const hid_t file = H5Fopen(PathOf("S.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  EXPECT_EQ("S", ReadStringAttribute(file, "sampleID"));
  // The attribute holds a resolved path, so the expected one is resolved too, in case the
  // temporary folder is reached through a symbolic link.
  char* pReal = realpath(strDir.c_str(), nullptr);
  EXPECT_EQ(std::string(pReal), ReadStringAttribute(file, "sourceFolder"));
  std::free(pReal);
  EXPECT_THAT(ReadStringAttribute(file, "software"), testing::StartsWith("btf-export "));
  const hid_t n = H5Aopen(file, "N", H5P_DEFAULT);
  int iN = 0;
  EXPECT_GE(H5Aread(n, H5T_NATIVE_INT, &iN), 0);
  EXPECT_EQ(kN, iN);
  H5Aclose(n);
  const hid_t dataset = H5Dopen2(file, "views/direction", H5P_DEFAULT);
  // Three views with x, y and z each, in the order of the views 1, 2 and 4.
  double arDirections[9];
  ASSERT_GE(H5Dread(dataset, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, arDirections), 0);
  H5Dclose(dataset);
  H5Fclose(file);
  // The offset (10, 0, 10) scaled to length 1 is (k, 0, k), as 10 / sqrt(200) is sqrt(0.5).
  const double k = std::sqrt(0.5);
  const double arWant[9] = {0, 0, 1, k, 0, k, 0, k, k};  // above, along the rows, toward row 0
  for (int m = 0; m < 9; ++m) EXPECT_NEAR(arWant[m], arDirections[m], 1e-6) << m;
  // A chunk never splits a texel's lights and views.
  const ReadCube cube = ReadCubeFile(PathOf("S.h5"));
  // The default memory holds whole time steps, so a chunk spans a full row of 5 texels, with one
  // time step and one row, and with all lights and views.
  EXPECT_EQ((std::vector<hsize_t>{1, 1, kN, 2, 3, 3}), cube.chunk);
}

// Runs the export once with float and once with half pixels, into separate folders, and checks one
// image of each in full.
TEST_F(ExportTest, ExrHoldsTheFloatsExactlyOrTheirHalvesAndSaysWhatItIs) {
  for (const bool bHalf : {false, true}) {
    SCOPED_TRACE(bHalf ? "half" : "float");
    const std::string strOutDir = PathOf(bHalf ? "half" : "float");
    std::vector<std::string> args = {"exr", PathOf("S"), strOutDir};
    if (bHalf) args.push_back("--half");
    std::string strOut;
    ASSERT_EQ(0, Run(args, &strOut)) << strOut;
    EXPECT_EQ(FormatText("Wrote 11 EXR files (%s, 5 x 5) in %s\n", bHalf ? "half" : "float",
                         strOutDir.c_str()),
              strOut);
    // Time step 1 has five files, not six: norm_btf_002_04 is the missing texture, and no image is
    // made for it.
    EXPECT_EQ((std::vector<std::string>{"norm_btf_000_01.exr", "norm_btf_000_02.exr",
                                        "norm_btf_000_04.exr", "norm_btf_002_01.exr",
                                        "norm_btf_002_02.exr"}),
              ListDir(strOutDir + "/S-01"));
    Imf::InputFile file((strOutDir + "/S-01/norm_btf_002_02.exr").c_str());
    const Imf::Header& header = file.header();
    EXPECT_EQ(2, header.typedAttribute<Imf::IntAttribute>("light").value());
    EXPECT_EQ(2, header.typedAttribute<Imf::IntAttribute>("view").value());
    EXPECT_EQ(1, header.typedAttribute<Imf::IntAttribute>("timeStep").value());
    EXPECT_EQ(kN, header.typedAttribute<Imf::IntAttribute>("N").value());
    EXPECT_THAT(header.typedAttribute<Imf::StringAttribute>("sourceFile").value(),
                testing::EndsWith("/S-01/normalizedBTF/norm_btf_002_02.float"));
    EXPECT_THAT(header.typedAttribute<Imf::StringAttribute>("software").value(),
                testing::StartsWith("btf-export "));
    // No --points was given, so the view angles must be absent rather than filled with some
    // default.
    EXPECT_EQ(nullptr, header.findTypedAttribute<Imf::DoubleAttribute>("viewZenith"));
    const Imf::PixelType type = bHalf ? Imf::HALF : Imf::FLOAT;
    EXPECT_EQ(type, header.channels().findChannel("R")->type);
    std::vector<float> pixels(kN * kN * 3);
    Imf::FrameBuffer frame;
    const char* strChannels[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) {
      // The three channels are read interleaved as in the float file: each starts c floats in,
      // with 12 bytes from pixel to pixel and 60 from row to row. OpenEXR converts half to float
      // while reading.
      frame.insert(strChannels[c],
                   Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data() + c),
                              3 * sizeof(float), kN * 3 * sizeof(float)));
    }
    file.setFrameBuffer(frame);
    file.readPixels(0, kN - 1);
    // The expected pixels come from the float file on disk, so this compares output with input
    // directly.
    const std::vector<float> want = ReadFloats(FloatPath(1, 2, 2));
    std::size_t nWrong = 0;
    for (std::size_t m = 0; m < want.size(); ++m) {
      // Half rounds to the nearest half and keeps infinity; 70000 is beyond it, so infinity.
      const float fWant = bHalf ? static_cast<float>(half(want[m])) : want[m];
      nWrong += !SameBits(fWant, pixels[m]);
    }
    EXPECT_EQ(0u, nWrong);
    if (bHalf) {
      // Float 8 of each file is 70000, above the largest finite half, 65504.
      EXPECT_TRUE(std::isinf(pixels[8]));
    }
  }
}

// Exports a single folder with --textures, where the time step is unknown, and checks the
// direction written into the image.
TEST_F(ExportTest, ExrOfOneFolderHasNoTimeStepAndCarriesTheViewDirection) {
  std::string strGrid;
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) strGrid += FormatText("%d %d 0\n", j, -i);
  }
  mkdir(PathOf("points").c_str(), 0755);
  WriteAll(PathOf("points/texturePoints3d.txt"), strGrid);
  for (int v : kViews) {
    // Every view gets the same camera. Seen from the grid's middle (2, -2, 0) it lies at (0, -10,
    // 10), which is 45 degrees from the vertical and toward negative y, hence azimuth 270.
    WriteAll(PathOf(FormatText("points/texturePoints2d_%02d.txt", v)),
             "2 -12 10\n1 0 0\n0 1 0\n0 0 1\n");
  }
  std::string strOut;
  ASSERT_EQ(0, Run({"exr", "--textures", PathOf("S-00/normalizedBTF"), PathOf("out"), "--points",
                    PathOf("points")},
                   &strOut))
      << strOut;
  // The image lies directly in the output folder, without a folder for its time step.
  Imf::InputFile file(PathOf("out/norm_btf_000_04.exr").c_str());
  const Imf::Header& header = file.header();
  EXPECT_EQ(nullptr, header.findTypedAttribute<Imf::IntAttribute>("timeStep"));
  EXPECT_NEAR(45, header.typedAttribute<Imf::DoubleAttribute>("viewZenith").value(), 1e-6);
  EXPECT_NEAR(270, header.typedAttribute<Imf::DoubleAttribute>("viewAzimuth").value(), 1e-6);
  const Imath::V3d unit = header.typedAttribute<Imf::V3dAttribute>("viewDirection").value();
  EXPECT_NEAR(0, unit.x, 1e-9);
  EXPECT_NEAR(-std::sqrt(0.5), unit.y, 1e-9);
  EXPECT_NEAR(std::sqrt(0.5), unit.z, 1e-9);
}

// These runs fail before any texture is looked for, so relative names such as "S" need not exist.
TEST_F(ExportTest, RefusesABadCommandLineInOneLineBeforeWritingAnything) {
  struct Case {
    std::vector<std::string> args;
    const char* strLine;
  };
  // "1O24" has a letter O, so the number ends after the 1 and the rest is no known suffix. "-5"
  // fails at its first character. In the case with --textures the folder is already the input, so
  // S and S.h5 are one argument too many.
  const Case kCases[] = {
      {{"cube", "S", "S.h5", "--half"},
       "btf-export: --half is an option of btf-export exr, not of cube"},
      {{"exr", "S", "out", "--memory", "1G"},
       "btf-export: --memory is an option of btf-export cube, not of exr"},
      {{"cube", "S", "S.h5", "--memory", "1O24"},
       "btf-export: --memory takes a number of bytes, such as 1073741824 or 1G (also K and M), "
       "not \"1O24\""},
      {{"cube", "S", "S.h5", "--memory", "-5"},
       "btf-export: --memory takes a number of bytes, such as 1073741824 or 1G (also K and M), "
       "not \"-5\""},
      {{"cube", "S", "S.h5", "--memory", "1T"},
       "btf-export: --memory takes a number of bytes, such as 1073741824 or 1G (also K and M), "
       "not \"1T\""},
      {{"cube", "S", "S.h5", "--threads", "0"},
       "btf-export: --threads takes a count from 1 to 1024, not \"0\""},
      {{"cube", "S", "S.h5", "--memory"}, "btf-export: --memory needs a value after it"},
      {{"exr", "S", "out", "--hlaf"}, "btf-export: unknown option --hlaf; see man btf-export"},
      {{"exr", "S"},
       "btf-export: exr takes <sampleID> and OUTDIR, and was given 1 argument besides the "
       "options"},
      {{"cube", "--textures", "dir", "S", "S.h5"},
       "btf-export: cube takes --textures DIR and FILE.h5, and was given 2 arguments besides "
       "the options"},
      {{"S", "cube", "S.h5"}, "btf-export: the format comes first, exr or cube, not \"S\""},
      {{"cube", "S", ""}, "btf-export: an empty argument names no file; give the FILE.h5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strLine);
    std::string strOut;
    EXPECT_EQ(-1, Run(c.args, &strOut));
    // Only the start is compared, because a wrong format is followed by the usage text.
    EXPECT_THAT(strOut, testing::StartsWith(std::string(c.strLine) + "\n"));
  }
  // Neither a cube nor an output folder was made by any of the cases.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S-01"}), ListDir());
}

// Goes through failures in the order the run meets them: a bad destination or input first, then
// files of the wrong size found while writing or while measuring N.
TEST_F(ExportTest, ABadInputOrDestinationGivesOneLineAndLeavesNoPartialFile) {
  // Stands in the way of the later runs, so that its unchanged text proves a failed export does
  // not touch an existing file.
  WriteAll(PathOf("S.h5"), "an earlier cube");
  WriteAll(PathOf("plain"), "a file, not a folder");
  struct Case {
    std::vector<std::string> args;
    std::string strLine;
  };
  // Light 2, view 1 of time step 0. It is not the file N is taken from, so its wrong size comes to
  // light only when it is read.
  const std::string strShort = FloatPath(0, 2, 1);
  const Case kCases[] = {
      {{"cube", PathOf("S"), PathOf("plain/S.h5")},
       "Error writing cube File " + PathOf("plain/S.h5") + ": Not a directory"},
      {{"cube", PathOf("S"), PathOf("absent/S.h5")},
       "Error writing cube File " + PathOf("absent/S.h5") + ": No such file or directory"},
      {{"cube", PathOf("S"), PathOf("S-00")},
       "Error writing cube File " + PathOf("S-00") + ": Is a directory"},
      {{"exr", PathOf("S"), PathOf("plain")},
       "Error making folder " + PathOf("plain") + ": Not a directory"},
      {{"cube", PathOf("T"), PathOf("S.h5")},
       "No float texture found as " + PathOf("T") + "-TT/normalizedBTF/norm_btf_LLL_VV.float"},
      {{"cube", PathOf("S-00"), PathOf("S.h5")},
       "No float texture found as " + PathOf("S-00") +
           "-TT/normalizedBTF/norm_btf_LLL_VV.float; for one time step's textures give "
           "--textures " +
           PathOf("S-00/normalizedBTF")},
      {{"cube", PathOf("S"), PathOf("S.h5"), "--memory", "100"},
       "btf-export: --memory 100 holds not one texel of this capture: each takes 180 bytes (2 "
       "lights x 3 views, twice, and the views once per thread); give at least 180"},
      {{"cube", PathOf("S"), PathOf("S.h5"), "--points", PathOf("absent")},
       "Error opening texture points File " + PathOf("absent") + "/texturePoints3d.txt"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strLine);
    std::vector<std::string> args = c.args;
    // One thread is fixed because the memory message depends on it: 2 * 72 + 36 = 180 bytes a
    // texel. Without it the count would follow the machine.
    args.push_back("--threads");
    args.push_back("1");
    std::string strOut;
    EXPECT_EQ(-1, Run(args, &strOut));
    EXPECT_EQ(c.strLine + "\n", strOut);
  }
  // A float file of another size, found while the cube is written: the earlier cube stays.
  WriteAll(strShort, std::string(12 * kN * kN - 12, 'x'));
  std::string strOut;
  EXPECT_EQ(-1, Run({"cube", PathOf("S"), PathOf("S.h5"), "--threads", "2"}, &strOut));
  EXPECT_EQ("Error reading float File " + strShort +
                ": it holds 288 bytes, a texture of 5 x 5 texels as the others holds 300\n",
            strOut);
  EXPECT_EQ("an earlier cube", ReadAll(PathOf("S.h5")));
  EXPECT_EQ(-1, Run({"exr", PathOf("S"), PathOf("out"), "--threads", "1"}, &strOut));
  EXPECT_EQ("Error reading float File " + strShort +
                ": it holds 288 bytes, a texture of 5 x 5 texels as the others holds 300\n",
            strOut);
  // The first file decides N: 13 bytes are no texture at all.
  WriteAll(FloatPath(0, 0, 1), "13 bytes long");
  // 13 is not a multiple of 12, so the run stops while measuring N, before any cube is begun.
  EXPECT_EQ(-1, Run({"cube", PathOf("S"), PathOf("S.h5")}, &strOut));
  EXPECT_EQ("Error reading float File " + FloatPath(0, 0, 1) +
                ": its 13 bytes are not 12 x N x N for any textureSize N\n",
            strOut);
  // The folder out is left by the failed exr run, which makes its folders before it reads a
  // texture.
  EXPECT_EQ((std::vector<std::string>{"S-00", "S-01", "S.h5", "out", "plain"}), ListDir());
  // The EXR files written before the failure are whole, and there is nothing else.
  for (const char* strStep : {"out/S-00", "out/S-01"}) {
    // This also holds for an empty folder, as how many images were finished depends on the order
    // of the textures.
    EXPECT_THAT(ListDir(PathOf(strStep)), testing::Each(testing::EndsWith(".exr"))) << strStep;
  }
}

// Runs the real program in a process of its own, since the rights that let root write anywhere
// must be given up for this run alone.
TEST_F(ExportTest, AFolderThatCannotBeWrittenGivesOneLineAndNoFile) {
  mkdir(PathOf("locked").c_str(), 0555);
  SpawnOptions options;
  options.bReadOnly = true;
  const RunResult result =
      RunExecutable(BTF_EXPORT_PATH, {"cube", PathOf("S"), PathOf("locked/S.h5")}, options);
  // Without giving up those rights the folder's mode 0555 would not stop the write, and the test
  // would prove nothing.
  if (result.iStatus == kCannotDropOverride) GTEST_SKIP() << "cannot drop root's override here";
  // RunExport's -1 reaches the parent as one byte, 255.
  EXPECT_EQ(255, result.iStatus);
  EXPECT_EQ("Error writing cube File " + PathOf("locked/S.h5") + ": Permission denied\n",
            result.strOut);
  EXPECT_TRUE(ListDir(PathOf("locked")).empty());
}

// Needs a real terminal device, because the progress line appears only where isatty says so.
TEST_F(ExportTest, ShowsItsProgressOnATerminalOnly) {
  // A pseudo-terminal in raw mode, so the lines arrive as written; they are read after the run,
  // which the terminal's buffer of a few KiB holds.
  const int fdMaster = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(fdMaster, 0);
  ASSERT_EQ(0, grantpt(fdMaster));
  ASSERT_EQ(0, unlockpt(fdMaster));
  // O_NOCTTY keeps the device from becoming the controlling terminal of the test process.
  const int fdTerminal = open(ptsname(fdMaster), O_RDWR | O_NOCTTY);
  ASSERT_GE(fdTerminal, 0);
  termios settings;
  ASSERT_EQ(0, tcgetattr(fdTerminal, &settings));
  // Raw mode also stops the terminal from turning each newline into a carriage return and a
  // newline, which would spoil the comparison.
  cfmakeraw(&settings);
  ASSERT_EQ(0, tcsetattr(fdTerminal, TCSANOW, &settings));
  std::FILE* pTerminal = fdopen(fdTerminal, "w");
  ASSERT_NE(nullptr, pTerminal);
  const std::string strProgram = "btf-export";
  std::vector<std::string> args = {strProgram, "cube", PathOf("S"), PathOf("S.h5"),
                                   "--memory", "180",  "--threads", "1"};
  // The pointers lead into the strings of args, so args must stay unchanged until the run is over.
  std::vector<char*> argv;
  for (std::string& strArg : args) argv.push_back(&strArg[0]);
  EXPECT_EQ(0, RunExport(static_cast<int>(argv.size()), argv.data(), pTerminal));
  // Closes the terminal's side and flushes it, so the loop below ends once all output is read
  // instead of waiting for more.
  std::fclose(pTerminal);
  std::string strOut;
  char arBuffer[4096];
  for (ssize_t n; (n = read(fdMaster, arBuffer, sizeof arBuffer)) > 0;) strOut.append(arBuffer, n);
  close(fdMaster);
  // 50 bands: a line per percent reached, rewritten in place, ended before the last line.
  EXPECT_THAT(strOut, testing::StartsWith("\rbtf-export: 1 of 50 bands, 2%\rbtf-export: 2 of 50 "
                                          "bands, 4%\r"));
  EXPECT_THAT(strOut, testing::HasSubstr("\rbtf-export: 50 of 50 bands, 100%\nWrote "));
  // The same run into a file prints the last line alone.
  std::string strPlain;
  ASSERT_EQ(0, Run({"cube", PathOf("S"), PathOf("S.h5"), "--memory", "180", "--threads", "1"},
                   &strPlain));
  EXPECT_THAT(strPlain, testing::StartsWith("Wrote "));
  // A single newline means that no progress line was ended, and so none was shown.
  EXPECT_EQ(1, std::count(strPlain.begin(), strPlain.end(), '\n'));
}

// Checks the plan as pure arithmetic, over sizes from one texel a band up to far more memory than
// the cube needs.
TEST(PlanCube, CoversEveryTexelOnceInWholeChunks) {
  struct Case {
    int iN, iLights, iViews, iThreads;
    std::size_t nMemory;
  };
  // In the fifth case a block is 40 * 40 * 12 = 19200 bytes, so a texel needs 38400 + 8 * 480 =
  // 42240 of the 50000 and a band holds one. The sixth has room for 4096 / 72 = 56 texels, less
  // than a row of 64.
  const Case kCases[] = {
      {7, 1, 1, 1, 1 << 30},  {7, 2, 3, 2, 500},   {7, 2, 3, 2, 2000},   {64, 40, 40, 8, 1 << 20},
      {64, 40, 40, 8, 50000}, {64, 1, 1, 4, 4096}, {13, 3, 3, 1, 10000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(FormatText("N %d, %d x %d, memory %zu", c.iN, c.iLights, c.iViews, c.nMemory));
    CubeSource source;
    source.iTextureSize = c.iN;
    // The second time step is 3, so a plan that stored the index instead of the position would
    // count outside covered.
    source.times = {0, 3};
    // Only the number of lights and views matters to the plan, so their values are left at 0.
    source.lights.resize(static_cast<std::size_t>(c.iLights));
    source.views.resize(static_cast<std::size_t>(c.iViews));
    CubePlan plan;
    std::string strError;
    ASSERT_EQ(0, PlanCube(source, c.nMemory, c.iThreads, &plan, &strError)) << strError;
    const std::size_t nBlock = TexelBlockBytes(source.lights.size(), source.views.size());
    const std::size_t nPerThread = 12 * source.views.size();
    // Two band buffers and one light's views per thread must fit in the memory together.
    EXPECT_LE(plan.nBandTexels * (2 * nBlock + nPerThread * static_cast<std::size_t>(c.iThreads)),
              c.nMemory);
    // One counter per texel of both time steps. A gap leaves a 0 and an overlap a 2, so the final
    // check for 1 everywhere catches both.
    std::vector<int> covered(2 * static_cast<std::size_t>(c.iN * c.iN));
    for (const CubeBand& band : plan.bands) {
      // A band is either some whole rows or a piece of a single row, never a block cut out of
      // several rows.
      ASSERT_TRUE(band.iRows == 1 || band.iColumns == c.iN);
      ASSERT_LE(static_cast<std::size_t>(band.iRows * band.iColumns), plan.nBandTexels);
      for (int i = band.iRow; i < band.iRow + band.iRows; ++i) {
        for (int j = band.iColumn; j < band.iColumn + band.iColumns; ++j) {
          ++covered[static_cast<std::size_t>((band.iTime * c.iN + i) * c.iN + j)];
        }
      }
      // A band starts and ends on chunk edges, or at the end of its row.
      EXPECT_EQ(0, band.iColumn % plan.iChunkColumns);
      const int iEnd = band.iColumn + band.iColumns;
      EXPECT_TRUE(iEnd == c.iN || iEnd % plan.iChunkColumns == 0);
    }
    EXPECT_THAT(covered, testing::Each(1));
  }
}

}  // namespace
