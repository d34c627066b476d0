/*
 * Pins down the results of the text, environment, scaling, time, file and memory-block helpers
 * with fixed inputs and literal expected values. The tests share no fixture: a temporary folder or
 * an environment value lives in a local object whose scope ends with the test or loop pass.
 * Several helpers work in place on the caller's variables, so later checks in a test depend on
 * what earlier calls left there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>

#include "ChHelper.h"
#include "MyConfig.h"
#include "face_test/temp_dir.h"
#include "hv_utility/text/text_utils.h"
#include "orvi_test_util.h"

namespace {

TEST(TextHelpersTest, Utf8StringAndIequals) {
  EXPECT_EQ(hv_utility::Utf8String(nullptr), "");
  EXPECT_EQ(hv_utility::Utf8String(L"\u00e9"), "\xC3\xA9");
  EXPECT_EQ(hv_utility::Utf8String(L"a\U0001F600"), "a\xF0\x9F\x98\x80");
  // One past the last Unicode code point, 0x10FFFF, so it has no UTF-8 form. The cast is needed
  // because a string literal cannot hold this value.
  const wchar_t too_large[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_THROW(hv_utility::Utf8String(too_large), std::range_error);

  EXPECT_TRUE(iequals(std::string("Severity"), std::string("SEVERITY")));
  EXPECT_FALSE(iequals(std::string("severity "), std::string("severity")));
  EXPECT_FALSE(iequals(std::string("abc"), std::string("abd")));
  EXPECT_TRUE(iequals(std::wstring(L"Abc"), std::wstring(L"aBC")));
  EXPECT_FALSE(iequals(std::wstring(L"Ab"), std::wstring(L"aBC")));
}

TEST(MyConfigTest, DumpLevelFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    int32_t level;
  };
  // Text without a leading number gives 0, like an unset variable; otherwise reading stops at the
  // first character that is no digit, so "12abc" gives 12.
  const Case cases[] = {{std::nullopt, 0}, {"3", 3}, {"none", 0}, {"12abc", 12}, {"-2", -2}};
  for (const Case& c : cases) {
    orvi_test::ScopedEnv env("DumpInfo", c.value);
    EXPECT_EQ(CMyConfig().dump_level(), c.level) << c.value.value_or("(unset)");
  }
}

TEST(ChHelperTest, Scaling) {
  int32_t w = 1920, h = 1080;
  // Both sides shrink by the smaller ratio, 1280/1920 = 2/3, so 1080 becomes 720.
  EXPECT_TRUE(ch_NeedScale(w, h, 1280, 1280));
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  w = 640, h = 480;
  EXPECT_FALSE(ch_NeedScale(w, h, 1280, 1280));
  EXPECT_EQ(w, 640);
  // Unlike ch_NeedScale, this also enlarges: the smaller of 1280/640 and 1280/480 is 2, giving
  // 1280 x 960.
  EXPECT_TRUE(ch_NeedScaleFix(w, h, 1280, 1280));
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 960);
  // The width already fills its limit, so the factor is 1 although the height has room.
  w = 640, h = 100;
  EXPECT_FALSE(ch_NeedScaleFix(w, h, 640, 1000));
  w = 10000, h = 1;
  EXPECT_TRUE(ch_NeedScale(w, h, 100, 100));
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 1);  // a side that rounds to 0 becomes 1
  ChPoint sum = ChPoint{1, 2} + ChPoint{3, 5};
  ChPoint difference = ChPoint{1, 2} - ChPoint{3, 5};
  EXPECT_EQ(sum.x, 4);
  EXPECT_EQ(sum.y, 7);
  EXPECT_EQ(difference.x, -2);
  EXPECT_EQ(difference.y, -3);
}

TEST(ChHelperTest, TimeTexts) {
  char buffer[32];
  // Times count 10,000,000 units to the second; 3661 s is 1 h, 1 min and 1 s. Hours may grow past
  // two digits.
  EXPECT_STREQ(ch_TimeFormat(3661LL * 10000000, buffer), "01:01:01");
  EXPECT_STREQ(ch_TimeFormat(100LL * 3600 * 10000000, buffer), "100:00:00");
  EXPECT_EQ(ch_GetNowTimeStr(buffer), 15);
  EXPECT_EQ(buffer[8], '_');
  EXPECT_EQ(ch_dprintf("%s %d", "value", 42), 8);
  ShowMemoryUsage("nothing");
}

TEST(ChHelperTest, Files) {
  face_test::TempDir dir;
  const std::string source = dir / "source.bin";
  // The explicit length keeps the zero byte and what follows; without it the text would end after
  // "abc".
  orvi_test::WriteText(source, std::string("abc\0def", 7));
  EXPECT_FALSE(ch_FileExist(nullptr));
  EXPECT_FALSE(ch_FileExist(""));
  EXPECT_FALSE(ch_FileExist((dir / "missing").c_str()));
  EXPECT_TRUE(ch_FileExist(source.c_str()));
  EXPECT_EQ(ch_GetFileSize(source.c_str()), 7u);
  EXPECT_EQ(ch_GetFileSize((dir / "missing").c_str()), 0xFFFFFFFFu);

  const std::string copy = dir / "copy.bin";
  EXPECT_EQ(ch_CopyFile(source.c_str(), copy.c_str()), 0);
  EXPECT_EQ(orvi_test::ReadText(copy), std::string("abc\0def", 7));
  EXPECT_EQ(ch_CopyFile((dir / "missing").c_str(), copy.c_str()), -1);
  EXPECT_EQ(ch_CopyFile(source.c_str(), (dir / "no/such/folder").c_str()), -1);
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(ch_CopyFile(source.c_str(), "/dev/full"), -1);  // every write falls short
  }
}

TEST(ChHelperTest, MultiDimensionalBlocks) {
  auto* rows = static_cast<int32_t**>(ch_GetMem2D(4, 2, 3));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(rows[1]) - reinterpret_cast<char*>(rows[0]), 12);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) rows[i][j] = i * 10 + j;
  }
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[1][2], 12);
  // The element area starts behind the table (P = 3: 3 x 8 + 7 rounded down to 16).
  EXPECT_EQ(reinterpret_cast<char*>(rows[0]) - reinterpret_cast<char*>(rows), 16);
  ch_FreeMem(rows);

  auto* cube = static_cast<double***>(ch_GetMem3D(8, 2, 3, 4));
  ASSERT_NE(cube, nullptr);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 4; ++k) cube[i][j][k] = i * 100 + j * 10 + k;
    }
  }
  EXPECT_EQ(cube[1][2][3], 123.0);
  // The last row of the first plane and the first row of the second are one row of 4 doubles
  // apart, so the planes are contiguous too.
  EXPECT_EQ(cube[1][0] - cube[0][2], 4);  // rows lie in order
  ch_FreeMem(cube);

  void* plain = ch_GetMem1D(4, 5);
  ASSERT_NE(plain, nullptr);
  std::memset(plain, 0, 20);
  ch_FreeMem(plain);

  EXPECT_EQ(ch_GetMem(4, {}), nullptr);
  EXPECT_EQ(ch_GetMem2D(4, -1, 3), nullptr);
  EXPECT_EQ(ch_GetMem3D(-4, 1, 1, 1), nullptr);
  // The product of these sizes is near 2^124, beyond 64 bits, and must give null rather than a
  // small block from a wrapped size.
  EXPECT_EQ(ch_GetMem3D(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX), nullptr);
}

}  // namespace
