// btf-viewer --serve: what it serves, what it refuses and with which status, the texel endpoint
// against the float files read directly, and the real executable started and stopped.
#include "viewer_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "viewer_page.h"

namespace fs = std::filesystem;

namespace {

// The status stays -1 whenever Send cannot parse an answer: no connection, a timeout before the
// header ends, or bytes that do not begin with "HTTP/1.1 ". A test can therefore compare with -1
// to show that nothing answers on a port.
struct Reply {
  int iStatus = -1;  // -1: no answer
  std::string strHead;
  std::string strBody;
};

// One raw request to 127.0.0.1:iPort, byte for byte as given, so no client library tidies
// the path first; the whole answer, read until the server closes.
Reply Send(int iPort, const std::string& strRequest, const char* strAddress = "127.0.0.1") {
  Reply reply;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  // A server that hangs fails the test instead of stalling it.
  const timeval timeout = {10, 0};
  // The limit applies to each read, not to the whole exchange. When it expires, read returns -1,
  // the loop below ends as it does at a close, and whatever has arrived by then is parsed.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(iPort));
  inet_pton(AF_INET, strAddress, &address.sin_addr);
  std::string strAnswer;
  // The request has to leave in a single write. After a failed connect or a short write strAnswer
  // stays empty, so the reply keeps its status of -1.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, strRequest.data(), strRequest.size()) == static_cast<ssize_t>(strRequest.size())) {
    char buffer[65536];
    ssize_t nGot = 0;
    while ((nGot = read(fd, buffer, sizeof buffer)) > 0) {
      strAnswer.append(buffer, static_cast<size_t>(nGot));
    }
  }
  close(fd);
  // The first blank line separates head from body. The search stops at the first match, so a body
  // that contains a blank line itself is kept whole.
  const size_t nEnd = strAnswer.find("\r\n\r\n");
  if (strAnswer.compare(0, 9, "HTTP/1.1 ") != 0 || nEnd == std::string::npos) return reply;
  // atoi begins after the 9 characters of "HTTP/1.1 " and stops at the first non-digit: "HTTP/1.1
  // 404 Not Found" gives 404.
  reply.iStatus = std::atoi(strAnswer.c_str() + 9);
  // Two of the four separator bytes stay with the head, so its last header line ends in CRLF like
  // the others and HeaderOf can cut each value at the same mark. The body starts after all four.
  reply.strHead = strAnswer.substr(0, nEnd + 2);
  reply.strBody = strAnswer.substr(nEnd + 4);
  return reply;
}

// "Connection: close" matters here: Send reads until the server closes, so on a connection kept
// open each call would wait for the timeout. The target goes out exactly as given, with no
// escaping.
Reply Get(int iPort, const std::string& strTarget, const char* strMethod = "GET") {
  return Send(iPort, std::string(strMethod) + " " + strTarget +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The CRLF in front ties the name to the start of a line, so "Type" does not match inside
// "Content-Type". The 4 added to the name's length covers that CRLF and the ": ". For "\r\nAllow:
// GET, HEAD\r\n" the value starts 9 characters after the match. The name is matched
// case-sensitively, and a missing header gives "".
std::string HeaderOf(const Reply& reply, const std::string& strName) {
  const size_t n = reply.strHead.find("\r\n" + strName + ": ");
  if (n == std::string::npos) return "";
  const size_t nValue = n + strName.size() + 4;
  return reply.strHead.substr(nValue, reply.strHead.find("\r\n", nValue) - nValue);
}

// The raw memory of the floats, in the machine's byte order with no header or padding. A texture
// of 3 x 3 texels with 3 channels is 27 floats, thus 108 bytes.
std::string FloatBytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

constexpr int kEdge = 3;  // the textures' N

// A capture of N = 3 as a lab's folder holds it: float textures with and without their PNG,
// time steps of PNGs only, and the things a shared folder may hold that must never be served.
class ServerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    strLab = PathOf("lab");
    const std::string strTextures = strLab + "/S-00/normalizedBTF/";
    fs::create_directories(strTextures);
    fs::create_directories(strLab + "/S-01/normalizedBTF");
    // Floats unlike any other, and the values a reflectance may take: zero, negative, infinite,
    // undefined, the smallest.
    for (int l = 0; l < 3; ++l) {
      for (int v = 0; v < 2; ++v) {
        if (l == 2 && v == 1) continue;  // a pair with no float file
        std::vector<float> values(kEdge * kEdge * 3);
        for (size_t n = 0; n < values.size(); ++n) {
          // No two of these files share a value: n stays below 27, so views are 100 apart and
          // lights 1000 apart without overlap. A value from the wrong light, view, texel or
          // channel therefore shows. The division by 7 gives many values no short decimal form
          // (light 1, view 1, n = 3 is 1103 / 7 = 157.571...), which puts the digits of the JSON
          // to the test.
          values[n] = static_cast<float>(l * 1000 + v * 100 + static_cast<int>(n)) / 7.0f;
        }
        // Three floats make a texel, so texel (0, 0) of this pair holds the two infinities and the
        // NaN, and texel (0, 1) holds the smallest denormal, -0.25 and zero.
        if (l == 1 && v == 0) {
          values[0] = std::numeric_limits<float>::infinity();
          values[1] = -std::numeric_limits<float>::infinity();
          values[2] = std::numeric_limits<float>::quiet_NaN();
          values[3] = std::numeric_limits<float>::denorm_min();
          values[4] = -0.25f;
          values[5] = 0.0f;
        }
        WriteAll(
            strTextures + "norm_btf_00" + std::to_string(l) + "_0" + std::to_string(v) + ".float",
            FloatBytes(values));
      }
    }
    // Pair 000_00 now has both a PNG and a float file, while 002_01 has a PNG only, so /texel has
    // to give null for it. Short texts serve as contents because the tests only compare bytes.
    WriteAll(strTextures + "norm_btf_000_00.png", "png bytes of 000_00");
    WriteAll(strTextures + "norm_btf_002_01.png", "png bytes of 002_01");
    WriteAll(strLab + "/S-01/normalizedBTF/norm_btf_000_00.png", "png bytes at time 01");
    // A float file of a texture of another size: its own texels only.
    WriteAll(strTextures + "norm_btf_003_00.float", FloatBytes(std::vector<float>(2 * 2 * 3, 1)));
    WriteAll(strLab + "/S_light00.html", "an overview page");
    WriteAll(strLab + "/notes.txt", "the lab's notes");
    WriteAll(PathOf("secret.txt"), "outside the capture");
    // A relative link is resolved from the folder that holds it: the three ".." climb from
    // normalizedBTF to S-00, to lab and to the test's own folder, where secret.txt lies outside
    // the capture.
    fs::create_symlink("../../../secret.txt", strTextures + "norm_btf_004_00.png");
    // The target lies inside the capture but is no texture itself. It can be reached through this
    // link's name, while a request for /notes.txt gets 404.
    fs::create_symlink(strLab + "/notes.txt", strTextures + "norm_btf_005_00.png");
    fs::create_symlink("../../S-01/normalizedBTF/norm_btf_000_00.png",
                       strTextures + "norm_btf_006_00.png");
    // A folder under a texture's name: the name alone would match, but there is no file to send.
    fs::create_directories(strTextures + "norm_btf_007_00.png");
    // Absolute symlinks, as a lab's scripts make them: one back into the capture, one out.
    fs::create_symlink(strLab + "/S-01/normalizedBTF/norm_btf_000_00.png",
                       strTextures + "norm_btf_008_00.png");
    fs::create_symlink(PathOf("secret.txt"), strTextures + "norm_btf_009_00.png");
    fs::create_symlink("norm_btf_004_00.png", strTextures + "norm_btf_010_00.png");  // a chain out
    fs::create_symlink("nowhere.png", strTextures + "norm_btf_011_00.png");
    // A FIFO under a texture's name: opening it to read would wait for a writer.
    ASSERT_EQ(0, mkfifo((strTextures + "norm_btf_013_00.float").c_str(), 0644));

    std::string strError;
    // "/S" is a prefix and not a folder: it stands for the time step folders S-00 and S-01 in lab.
    // Starting on port 0 then lets the system choose a free port, so the tests do not depend on a
    // fixed one being unused.
    ASSERT_EQ(0, PrepareServedCapture(strLab + "/S", false, "title", "", &served, &strError))
        << strError;
    ASSERT_EQ(0, server.Start(served, 0, &strError)) << strError;
    iPort = server.Port();
  }
  // The server goes first: Stop waits for its threads, so none of them is still reading the
  // capture when the base class tears down.
  void TearDown() override {
    server.Stop();
    TempDirTest::TearDown();
  }

  // Reads the file straight from disk, without the server, so the values compared with /texel come
  // from an independent source. The copy through memcpy avoids reading floats through a char
  // pointer that may not be aligned for them.
  std::vector<float> ReadFloats(const std::string& strName) {
    const std::string strBytes = ReadAll(strLab + "/S-00/normalizedBTF/" + strName);
    std::vector<float> values(strBytes.size() / sizeof(float));
    std::memcpy(values.data(), strBytes.data(), values.size() * sizeof(float));
    return values;
  }

  std::string strLab;
  ServedCapture served;
  CaptureServer server;
  int iPort = 0;
};

TEST_F(ServerTest, ServesThePageAndTheTexturesWithTheirTypes) {
  const std::string kTextures = "/S-00/normalizedBTF/";
  struct Case {
    const char* strMethod;
    std::string strTarget;
    std::string strType;
    std::string strBody;
  };
  // The expected type follows the name requested and not what a link leads to: norm_btf_005_00.png
  // ends at a text file and is still image/png. The HEAD case expects the type of the GET with an
  // empty body.
  const Case kCases[] = {
      {"GET", "/", "text/html; charset=utf-8", served.strPage},
      {"GET", kTextures + "norm_btf_000_00.png", "image/png", "png bytes of 000_00"},
      {"GET", kTextures + "norm_btf_001_01.float", "application/octet-stream",
       ReadAll(strLab + kTextures + "norm_btf_001_01.float")},
      {"GET", "/S-01/normalizedBTF/norm_btf_000_00.png", "image/png", "png bytes at time 01"},
      // A symlink that stays in the capture's folder is followed, absolute or not.
      {"GET", kTextures + "norm_btf_006_00.png", "image/png", "png bytes at time 01"},
      {"GET", kTextures + "norm_btf_008_00.png", "image/png", "png bytes at time 01"},
      {"GET", kTextures + "norm_btf_005_00.png", "image/png", "the lab's notes"},
      // Percent-encoded letters name the same file.
      {"GET", kTextures + "norm_btf_000_00%2Epng", "image/png", "png bytes of 000_00"},
      {"HEAD", kTextures + "norm_btf_000_00.png", "image/png", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.strMethod) + " " + c.strTarget);
    const Reply reply = Get(iPort, c.strTarget, c.strMethod);
    EXPECT_EQ(200, reply.iStatus) << reply.strHead;
    EXPECT_EQ(c.strType, HeaderOf(reply, "Content-Type"));
    EXPECT_EQ("nosniff", HeaderOf(reply, "X-Content-Type-Options"));
    EXPECT_EQ(c.strBody, reply.strBody);
  }
  EXPECT_NE(std::string::npos, served.strPage.find("\"served\":true"));
}

// A path through ".." is one the kernel may decline to resolve safely while anything on the
// machine is renamed (as every tool's outputs are): the answers stay the same all the while.
TEST_F(ServerTest, SymlinksThroughDotDotAnswerTheSameWhileTheMachineRenamesFiles) {
  std::atomic<bool> bStop{false};
  const std::string strA = PathOf("renamed-a"), strB = PathOf("renamed-b");
  WriteAll(strA, "");
  // Each pass moves the file away and back, so the next one finds it under its first name again. A
  // rename that fails ends the thread early; the replies are checked all the same.
  std::thread renamer([&] {
    while (!bStop) {
      if (std::rename(strA.c_str(), strB.c_str()) != 0 ||
          std::rename(strB.c_str(), strA.c_str()) != 0) {
        return;
      }
    }
  });
  const std::string kTextures = "/S-00/normalizedBTF/";
  int iWrong = 0;
  std::string strLast;
  for (int n = 0; n < 200; ++n) {
    // Both links contain "..", but 004 ends outside the capture and 006 in S-01. Asking for the
    // pair shows that the renames neither let the first through nor block the second.
    const Reply out = Get(iPort, kTextures + "norm_btf_004_00.png", "GET");
    const Reply in = Get(iPort, kTextures + "norm_btf_006_00.png", "GET");
    // Failures are counted and not asserted here, because an early return would destroy the thread
    // while it is still joinable, and that ends the whole process. Only the last wrong pair of
    // heads is kept for the message.
    if (out.iStatus != 403 || in.iStatus != 200) {
      ++iWrong;
      strLast = out.strHead + in.strHead;
    }
  }
  bStop = true;
  renamer.join();
  EXPECT_EQ(0, iWrong) << strLast;
}

TEST_F(ServerTest, RefusesWhatIsNoTextureOfTheCaptureWithItsStatus) {
  const std::string kTextures = "/S-00/normalizedBTF/";
  struct Case {
    std::string strRequestLine;
    int iStatus;
  };
  // The form of a path is judged before its name, and the name before its target.
  // PathOf("secret.txt") is well formed but no texture, so 404; with one more "/" in front it has
  // an empty part, so 400. Of the links, those that lead out get 403 and the dangling 011 gets
  // 404, as do the folder 007 and the FIFO 013.
  const Case kCases[] = {
      {"GET " + kTextures + "../../notes.txt", 400},
      {"GET " + kTextures + "%2e%2e/%2e%2e/notes.txt", 400},
      {"GET " + kTextures + "%2E%2E/%2E%2E/%2E%2E/secret.txt", 400},
      {"GET /S-00/./normalizedBTF/norm_btf_000_00.png", 400},
      {"GET /S-00/normalizedBTF//norm_btf_000_00.png", 400},
      {"GET /S-00%2fnormalizedBTF%2f..%2f..%2fnotes.txt", 400},
      {"GET /S-00/normalizedBTF/..%5cnorm_btf_000_00.png", 400},
      {"GET " + PathOf("secret.txt"), 404},
      {"GET /" + PathOf("secret.txt"), 400},
      {"GET " + strLab + "/S-00/normalizedBTF/norm_btf_000_00.png", 404},
      {"GET http://127.0.0.1/etc/passwd", 400},
      {"GET /notes.txt", 404},
      {"GET /S_light00.html", 404},
      {"GET /S-00/", 404},
      {"GET /S-00/normalizedBTF/", 404},
      {"GET /S-00/normalizedBTF", 404},
      {"GET /S-02/normalizedBTF/norm_btf_000_00.png", 404},
      {"GET " + kTextures + "norm_btf_001_01.png", 404},
      {"GET " + kTextures + "norm_btf_000_00.PNG", 404},
      {"GET " + kTextures + "norm_btf_007_00.png", 404},
      {"GET " + kTextures + "norm_btf_004_00.png", 403},
      {"GET " + kTextures + "norm_btf_009_00.png", 403},
      {"GET " + kTextures + "norm_btf_010_00.png", 403},
      {"GET " + kTextures + "norm_btf_011_00.png", 404},
      {"GET " + kTextures + "norm_btf_013_00.float", 404},
      {"POST /", 405},
      {"PUT " + kTextures + "norm_btf_000_00.png", 405},
      {"DELETE " + kTextures + "norm_btf_000_00.png", 405},
      {"OPTIONS /", 405},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strRequestLine);
    // Each request carries a one-byte body, so the methods that normally have one are refused with
    // it in place, and a GET has to cope with one as well. Send is used directly since the table
    // holds whole request lines, method included.
    const Reply reply = Send(iPort, c.strRequestLine +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                        "Content-Length: 1\r\n\r\nx");
    EXPECT_EQ(c.iStatus, reply.iStatus) << reply.strHead;
    EXPECT_EQ(std::string::npos, reply.strBody.find("outside the capture"));
    EXPECT_EQ(std::string::npos, reply.strBody.find("the lab's notes"));
    // HTTP asks a 405 answer to name the methods that are allowed.
    if (c.iStatus == 405) {
      EXPECT_EQ("GET, HEAD", HeaderOf(reply, "Allow"));
    }
  }
  // Nothing was changed by any of them.
  EXPECT_EQ("png bytes of 000_00", ReadAll(strLab + kTextures + "norm_btf_000_00.png"));
}

TEST_F(ServerTest, BothWaysOfOpeningBelowTheFolderAgree) {
  // openat2 beneath the folder, and realpath for what it refuses or a kernel without it.
  struct Case {
    const char* strRelative;
    const char* strBytes;  // null: refused
  };
  // These functions look only at where a path ends. "S-00/../S-01/..." opens here because it stays
  // below the folder, though over HTTP a ".." part is answered with 400, and notes.txt opens
  // although it is no texture. Keeping to texture names is thus up to the code that calls them.
  const Case kCases[] = {
      {"S-00/normalizedBTF/norm_btf_000_00.png", "png bytes of 000_00"},
      {"S-00/normalizedBTF/norm_btf_006_00.png", "png bytes at time 01"},
      {"S-00/normalizedBTF/norm_btf_008_00.png", "png bytes at time 01"},
      {"S-00/../S-01/normalizedBTF/norm_btf_000_00.png", "png bytes at time 01"},
      {"notes.txt", "the lab's notes"},
      {"S-00/normalizedBTF/norm_btf_004_00.png", nullptr},
      {"S-00/normalizedBTF/norm_btf_005_00.png", "the lab's notes"},
      {"S-00/normalizedBTF/norm_btf_009_00.png", nullptr},
      {"S-00/normalizedBTF/norm_btf_010_00.png", nullptr},
      {"S-00/normalizedBTF/norm_btf_011_00.png", nullptr},
      {"../secret.txt", nullptr},
      {"S-00/../../secret.txt", nullptr},
  };
  // Takes over the descriptor: it reads to the end and closes it, so each one can be passed in
  // only once.
  const auto Read = [](int fd) {
    std::string strBytes;
    char buffer[256];
    ssize_t nGot = 0;
    while ((nGot = read(fd, buffer, sizeof buffer)) > 0) {
      strBytes.append(buffer, static_cast<size_t>(nGot));
    }
    close(fd);
    return strBytes;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strRelative);
    const int fdBeneath = OpenBelow(served, c.strRelative);
    const int fdResolved = OpenBelowResolved(served.strRoot, c.strRelative);
    EXPECT_EQ(c.strBytes != nullptr, fdBeneath >= 0);
    EXPECT_EQ(c.strBytes != nullptr, fdResolved >= 0);
    if (fdBeneath >= 0) {
      EXPECT_EQ(c.strBytes, Read(fdBeneath));
    }
    if (fdResolved >= 0) {
      EXPECT_EQ(c.strBytes, Read(fdResolved));
    }
  }
}

// The values of /texel's JSON: per pair, null or three floats.
std::vector<std::vector<float>> ValuesOf(const std::string& strJson, std::string* pstrNote) {
  // A small reader for exactly the form the server writes, with no spaces between tokens; it is no
  // general JSON parser. A null becomes an empty vector, which cannot be mistaken for a texel, as
  // that has three numbers.
  std::vector<std::vector<float>> values;
  // The 8 is the length of "note":" with its quotes. The text is taken up to the next quote, and
  // an answer without a note gives "".
  const size_t nNote = strJson.find("\"note\":\"");
  *pstrNote = nNote == std::string::npos
                  ? ""
                  : strJson.substr(nNote + 8, strJson.find('"', nNote + 8) - nNote - 8);
  size_t n = strJson.find("\"values\":[");
  if (n == std::string::npos) return values;
  n += 10;
  // At the top of each pass n is at a comma or at the start of an entry. For [null,[1.5,2.5,3.5]]
  // the first pass stores an empty vector and stops at the comma; the second skips it, reads three
  // floats and steps past the inner bracket; the outer bracket then ends the loop.
  while (n < strJson.size() && strJson[n] != ']') {
    if (strJson[n] == ',') ++n;
    if (strJson.compare(n, 4, "null") == 0) {
      values.push_back({});
      n += 4;
      continue;
    }
    std::vector<float> texel;
    ++n;  // [
    while (strJson[n] != ']') {
      if (strJson[n] == ',') ++n;
      const size_t nEnd = strJson.find_first_of(",]", n);
      std::string strValue = strJson.substr(n, nEnd - n);
      if (strValue.front() == '"') strValue = strValue.substr(1, strValue.size() - 2);
      // strtof rounds to the nearest float, so the bitwise comparison in SameFloat holds only if
      // the server writes enough digits to tell neighbouring floats apart.
      texel.push_back(std::strtof(strValue.c_str(), nullptr));  // also reads Infinity, NaN
      n = nEnd;
    }
    values.push_back(texel);
    ++n;
  }
  return values;
}

// Comparing bits tells -0.0 from 0.0, which == would call equal. NaN is handled apart: the JSON
// has only the word for it, so its bits cannot be carried over, and NaN never equals itself.
bool SameFloat(float a, float b) {
  return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(ServerTest, TheTexelEndpointGivesEveryLightAndViewAsTheFloatFilesHoldThem) {
  for (int i = 0; i < kEdge; ++i) {
    for (int j = 0; j < kEdge; ++j) {
      SCOPED_TRACE(testing::Message() << "texel " << i << ", " << j);
      const Reply reply =
          Get(iPort, "/texel?t=0&i=" + std::to_string(i) + "&j=" + std::to_string(j));
      ASSERT_EQ(200, reply.iStatus);
      EXPECT_EQ("application/json", HeaderOf(reply, "Content-Type"));
      // The highest names in S-00 are light 013 and view 01, which fits 14 lights and 2 views, so
      // 28 entries. Lights without a float file keep their places as null, so an entry's index
      // always gives its pair.
      EXPECT_NE(std::string::npos, reply.strBody.find("\"lights\":14,\"views\":2,"));
      std::string strNote;
      const std::vector<std::vector<float>> values = ValuesOf(reply.strBody, &strNote);
      EXPECT_EQ("", strNote);
      ASSERT_EQ(28u, values.size());
      for (int l = 0; l < 14; ++l) {
        for (int v = 0; v < 2; ++v) {
          const std::vector<float>& got = values[static_cast<size_t>(l * 2 + v)];
          // Light 3 has a float file of 2 x 2 texels: only those it holds.
          if (l > 3 || (l == 2 && v == 1) || (l == 3 && (v == 1 || i > 1 || j > 1))) {
            EXPECT_TRUE(got.empty()) << "no float file, or no such texel, of " << l << ", " << v;
            continue;
          }
          // The row length comes from each file's own size. Texel (1, 1) of light 3 starts at
          // float (1 * 2 + 1) * 3 = 9 of 12; with a row length of 3 it would start at 12, past the
          // end.
          const int iEdge = l == 3 ? 2 : kEdge;
          const std::vector<float> file =
              ReadFloats("norm_btf_00" + std::to_string(l) + "_0" + std::to_string(v) + ".float");
          // This has to be an ASSERT, since got[k] below would read past the end of a shorter
          // vector.
          ASSERT_EQ(3u, got.size()) << l << ", " << v;
          for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(SameFloat(file[static_cast<size_t>((i * iEdge + j) * 3 + k)], got[k]))
                << "light " << l << " view " << v << " channel " << k << ": " << got[k];
          }
        }
      }
    }
  }
}

TEST_F(ServerTest, TheTexelEndpointDeclinesWhatItCannotAnswer) {
  struct Case {
    const char* strQuery;
    int iStatus;
    bool bNote;  // says the time step has PNGs only
  };
  // A well-formed question with no data is not an error: t=1 has only PNGs and i=3 lies outside
  // these textures, so both get 200 with nulls, and only the first gets a note. An unknown time
  // step, or an index that is negative, missing, empty, followed by other characters or too large,
  // gets 400.
  const Case kCases[] = {
      {"t=1&i=0&j=0", 200, true},   {"t=0&i=3&j=0", 200, false},
      {"t=2&i=0&j=0", 400, false},  {"t=0&i=-1&j=0", 400, false},
      {"t=0&i=1x&j=0", 400, false}, {"t=0&j=0", 400, false},
      {"t=0&i=&j=0", 400, false},   {"t=0&i=99999999999&j=0", 400, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strQuery);
    const Reply reply = Get(iPort, std::string("/texel?") + c.strQuery);
    EXPECT_EQ(c.iStatus, reply.iStatus);
    if (c.iStatus != 200) continue;
    std::string strNote;
    const std::vector<std::vector<float>> values = ValuesOf(reply.strBody, &strNote);
    // Comparing find with 0 asks that the note begin with these words. Without a note the search
    // gives npos, so the right side is false, as bNote expects.
    EXPECT_EQ(c.bNote, strNote.find("Time step 01 has no float texture") == 0) << strNote;
    for (const std::vector<float>& texel : values) EXPECT_TRUE(texel.empty());
  }
}

TEST_F(ServerTest, AnswersABoundedLoopOfRequestsWithoutAFailure) {
  // The last target has a light number below the capture's 14 but no file, so a 404 is mixed in
  // with the successes. Each of the four is asked for 100 times, on a new connection every time.
  const std::string kTarget[] = {"/", "/S-00/normalizedBTF/norm_btf_000_00.png",
                                 "/texel?t=0&i=1&j=2", "/S-00/normalizedBTF/norm_btf_012_00.png"};
  const int kStatus[] = {200, 200, 200, 404};
  int iFailures = 0;
  for (int n = 0; n < 400; ++n) {
    if (Get(iPort, kTarget[n % 4]).iStatus != kStatus[n % 4]) ++iFailures;
  }
  EXPECT_EQ(0, iFailures);
}

// Has no server of its own, unlike ServerTest: these tests lay out different folders and start a
// server or the executable themselves.
class ServeRunTest : public TempDirTest {};

TEST_F(ServeRunTest, ADestinationFolderIsServedFromItsTop) {
  fs::create_directories(PathOf("dst/sub"));
  WriteAll(PathOf("dst/norm_btf_000_00.png"), "png");
  WriteAll(PathOf("dst/norm_btf_001_00.float"), FloatBytes({1.5f, 2.5f, 3.5f}));
  WriteAll(PathOf("dst/sub/norm_btf_000_00.png"), "deeper");
  WriteAll(PathOf("dst/viewer.html"), "an old page from disk");
  ServedCapture served;
  std::string strError;
  // With true the path is the texture folder itself and not a prefix, so the textures are linked
  // from the top without a time step folder.
  ASSERT_EQ(0, PrepareServedCapture(PathOf("dst"), true, nullptr, "", &served, &strError));
  CaptureServer server;
  ASSERT_EQ(0, server.Start(served, 0, &strError)) << strError;
  struct Case {
    const char* strTarget;
    int iStatus;
    const char* strBody;  // null: not checked
  };
  // Only files directly in dst count, and neither its own name nor a time step folder is part of
  // the path. The viewer.html on disk gets 404: the page is served from memory, at "/" alone.
  const Case kCases[] = {
      {"/norm_btf_000_00.png", 200, "png"},
      {"/texel?t=0&i=0&j=0", 200, nullptr},
      {"/sub/norm_btf_000_00.png", 404, nullptr},
      {"/dst/norm_btf_000_00.png", 404, nullptr},
      {"/viewer.html", 404, nullptr},
      {"/S-00/normalizedBTF/norm_btf_000_00.png", 404, nullptr},
      {"/../dst/norm_btf_000_00.png", 400, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.strTarget);
    const Reply reply = Get(server.Port(), c.strTarget);
    EXPECT_EQ(c.iStatus, reply.iStatus);
    if (c.strBody) {
      EXPECT_EQ(c.strBody, reply.strBody);
    }
  }
  // One view per light makes the index the light number: light 0 has only a PNG and gives null,
  // and light 1 has a float file of 12 bytes, exactly one texel.
  EXPECT_NE(
      std::string::npos,
      Get(server.Port(), "/texel?t=0&i=0&j=0").strBody.find("\"values\":[null,[1.5,2.5,3.5]]"));
}

TEST_F(ServeRunTest, ListensOnLoopbackOnlyAndStopsCleanlyOnEitherSignal) {
  fs::create_directories(PathOf("S-00/normalizedBTF"));
  WriteAll(PathOf("S-00/normalizedBTF/norm_btf_000_00.float"), FloatBytes({0.5f, 0.25f, 2.0f}));
  for (const int iSignal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(iSignal));
    SpawnOptions options;
    options.strWorkDir = strDir;
    Child child(BTF_VIEWER_PATH, {"--serve", "S", "a title"}, options);
    child.Start();
    // No port was given, so this line is where the test learns which one was chosen.
    const std::string strLine = child.ReadLine();
    // The root is printed with its symlinks resolved, so the expected text needs canonical too, in
    // case the temporary folder is reached through a link.
    const std::string kStart =
        "Serving " + fs::canonical(strDir).string() + " at http://127.0.0.1:";
    ASSERT_EQ(kStart, strLine.substr(0, kStart.size())) << strLine;
    // The first "/" after the start of the port ends the number: from "40123/ (Ctrl-C stops)" this
    // compares the part from "/", and atoi below stops there and gives 40123.
    EXPECT_EQ("/ (Ctrl-C stops)", strLine.substr(strLine.find('/', kStart.size())));
    const int iPort = std::atoi(strLine.c_str() + kStart.size());
    const Reply reply = Get(iPort, "/texel?t=0&i=0&j=0");
    EXPECT_EQ(200, reply.iStatus);
    EXPECT_NE(std::string::npos, reply.strBody.find("\"values\":[[0.5,0.25,2]]")) << reply.strBody;
    // Bound to 127.0.0.1 itself: another loopback address reaches nothing.
    EXPECT_EQ(-1, Send(iPort, "GET / HTTP/1.1\r\n\r\n", "127.0.0.2").iStatus);
    child.Signal(iSignal);
    std::string strOut;
    // Either signal is a normal end with exit code 0. ReadLine has already taken the address line,
    // so the output left is just the line that names the signal.
    EXPECT_EQ(0, child.Finish(&strOut));
    EXPECT_EQ(std::string("Stopped on ") + (iSignal == SIGINT ? "SIGINT" : "SIGTERM") + "\n",
              strOut);
    EXPECT_EQ(-1, Get(iPort, "/").iStatus) << "still answering after it stopped";
  }
}

TEST_F(ServeRunTest, SaysInOneLineWhatIsWrongWithTheCommandLine) {
  fs::create_directories(PathOf("S-00/normalizedBTF"));
  WriteAll(PathOf("S-00/normalizedBTF/norm_btf_000_00.png"), "png");
  const std::string kUsage =
      "usage : btf-viewer <sampleID> [title] | btf-viewer --textures <dir> [title]\n"
      "        btf-viewer --serve [--port <port>] [--points <texPointsDir>] (<sampleID> | "
      "--textures "
      "<dir>) [title]\n";
  struct Case {
    std::vector<std::string> strArgs;
    std::string strOut;
  };
  // Options must come before the sample: "S --port 8080" gets the usage text, and the misspelt
  // "--prot" is not taken for a sample name. Port 0 is refused here although Start accepts it for
  // a free port; on the command line, leaving --port out does that.
  const Case kCases[] = {
      {{"--serve"}, kUsage},
      {{"--serve", "--port"}, kUsage},
      {{"--serve", "--port", "8080"}, kUsage},
      {{"--serve", "--textures"}, kUsage},
      {{"--serve", "S", "title", "more"}, kUsage},
      {{"--serve", "--prot", "8080", "S"}, kUsage},
      {{"--serve", "S", "--port", "8080"}, kUsage},
      {{"--serve", "S", "--points"}, kUsage},
      {{"--serve", "--textures", "dst", "--port"}, kUsage},
      {{"--serve", "--port", "80x", "S"},
       "btf-viewer: --port takes a port number from 1 to 65535, not \"80x\"\n"},
      {{"--serve", "--port", "0", "S"},
       "btf-viewer: --port takes a port number from 1 to 65535, not \"0\"\n"},
      {{"--serve", "--port", "65536", "S"},
       "btf-viewer: --port takes a port number from 1 to 65535, not \"65536\"\n"},
      {{"--serve", "--port", "", "S"},
       "btf-viewer: --port takes a port number from 1 to 65535, not \"\"\n"},
      {{"--serve", PathOf("T")},
       "No texture found as " + PathOf("T") + "-TT/normalizedBTF/norm_btf_LLL_VV.png or .float\n"},
      {{"--serve", "--textures", PathOf("nodir")},
       "Error reading folder " + PathOf("nodir") + ": " + std::strerror(ENOENT) + "\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.strArgs.size() << " arguments, last " << c.strArgs.back());
    std::string strOut;
    EXPECT_EQ(-1, RunInProcess(RunViewer, "btf-viewer", c.strArgs, &strOut));
    EXPECT_EQ(c.strOut, strOut);
  }
  // A port that is taken.
  ServedCapture served;
  std::string strError;
  ASSERT_EQ(0, PrepareServedCapture(PathOf("S"), false, nullptr, "", &served, &strError));
  CaptureServer server;
  // This server keeps its port until the end of the test, so the run below has a valid capture and
  // fails only on the port. That failure also lets the call return, where a successful start would
  // wait for a signal.
  ASSERT_EQ(0, server.Start(served, 0, &strError)) << strError;
  std::string strOut;
  const std::string strPort = std::to_string(server.Port());
  EXPECT_EQ(-1, RunInProcess(RunViewer, "btf-viewer", {"--serve", "--port", strPort, PathOf("S")},
                             &strOut));
  EXPECT_EQ("Cannot listen on 127.0.0.1:" + strPort +
                ": the port is taken or not allowed; choose another with --port, or leave it out "
                "for a free one\n",
            strOut);
}

}  // namespace
