/*
 * Checks the JSON helpers mostly with tables of cases: Parse turns JSON text into a Json::Value,
 * Read runs the matching ReadJson overload, and the result is compared with an optional in which
 * nullopt stands for a refused conversion. The array, element and member tests call the readers
 * directly, and the builder tests compare compact text. The file tests work in a temporary
 * directory and read back through ParseJsonFile. Where a failure must also be logged, a
 * RecordingSink is installed before the call.
 */
#include "hv_utility/json/json_utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/logging/test/log_capture.h"

namespace hv_utility {
namespace {

// A parse error is reported with its text but does not stop the test: the fatal ASSERT form
// returns no value, so it cannot be used in a function that returns one. The builder's defaults
// allow a scalar at the root, which cases such as 3.9 and null need.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// Folds the success flag and the value into one optional, so a single comparison tells a converted
// 0 or false from a failed read. The type of `&out` selects the overload; on failure `out` is
// dropped, as its content means nothing then.
template <typename T>
std::optional<T> Read(const Json::Value& value) {
  T out{};
  if (!ReadJson(value, &out)) return std::nullopt;
  return out;
}

// One step past the range fails in both forms: 2147483648 is refused as text and as a number.
// Reals lose their fraction toward zero, so -3.9 gives -3, not -4. Null reads as 0 while the empty
// string fails.
TEST(ReadJsonTest, SignedIntegers) {
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {R"("-2147483648")", INT32_MIN},
      {R"("2147483648")", std::nullopt},
      {R"(" 42")", 42},
      {R"("42 ")", std::nullopt},
      {R"("+7")", 7},
      {R"("")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {R"("99999999999999999999")", std::nullopt},
      {"3.9", 3},
      {"-3.9", -3},
      {"3e10", std::nullopt},
      {"null", 0},
      {"true", 1},
      {"false", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    // All cases share one EXPECT line, so the trace is what names the failing JSON text.
    SCOPED_TRACE(json);
    EXPECT_EQ(Read<int32_t>(Parse(json)), expected);
  }
}

// A negative text must fail instead of wrapping round to 4294967295, yet "-0" is a plain zero. The
// number -0.5 fails although truncation would give 0, so the range counts before the fraction is
// dropped.
TEST(ReadJsonTest, UnsignedIntegers) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {R"("4294967295")", UINT32_MAX},
      {R"("4294967296")", std::nullopt},
      {R"(" 12")", 12u},
      {R"("-1")", std::nullopt},
      {R"("-0")", 0u},
      {R"("12x")", std::nullopt},
      {"4294967295", UINT32_MAX},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"7.8", 7u},
      {"-0.5", std::nullopt},
      {"null", 0u},
      {"true", 1u},
      {R"(["1"])", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Read<uint32_t>(Parse(json)), expected);
  }
}

// Text and numbers follow different rules: the string "1" is refused while the number 2 is true.
// -0.5 must be true, which a detour through an integer would turn into 0 and so false.
TEST(ReadJsonTest, Booleans) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {R"("true")", true},      {R"("false")", false}, {R"("True")", std::nullopt},
      {R"("1")", std::nullopt}, {"2", true},           {"0", false},
      {"-0.5", true},           {"null", false},       {"true", true},
      {"[]", std::nullopt},     {"{}", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Read<bool>(Parse(json)), expected);
  }
}

// Hexadecimal text is accepted here (16 for "0x10") although the integer readers refuse it.
// "1e999" fails because it overflows, whereas infinity spelled out is a valid value. The finite
// results are exactly representable in binary, so comparing with == is sound.
TEST(ReadJsonTest, Doubles) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {R"("2.5")", 2.5},
      {R"(" 1e3")", 1000.0},
      {R"("0x10")", 16.0},
      {R"("2.5 ")", std::nullopt},
      {R"("1e999")", std::nullopt},
      {R"("abc")", std::nullopt},
      {"2.5", 2.5},
      {"-4", -4.0},
      {"null", 0.0},
      {"true", 1.0},
      {"[2.5]", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Read<double>(Parse(json)), expected);
  }
  const std::optional<double> inf = Read<double>(Parse(R"("inf")"));
  // Stops the test on a failed read, since the next line dereferences the optional.
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(*inf));
}

// 2.0 is whole and loses its point. 4294967295 still fits 32 bits and stays decimal, while 1e10
// and -3000000000 lie outside the 32-bit ranges and take the stream's default exponent form.
TEST(ReadJsonTest, Strings) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"("text")", "text"},
      {"2.0", "2"},
      {"0.5", "0.5"},
      {"-7", "-7"},
      {"4294967295", "4294967295"},
      {"1e10", "1e+10"},
      {"-3000000000", "-3e+09"},
      {"true", "true"},
      {"false", "false"},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& [json, expected] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(Read<std::string>(Parse(json)), expected);
  }
}

// The initial 99 shows that old content is cleared. 1 and "2" are stored, "x" ends the call, and
// the 4 is not reached. An object is refused as well, but only after the vector has been cleared
// of the first call's {1, 2}.
TEST(ReadJsonArrayTest, FailedElementKeepsThoseBeforeIt) {
  std::vector<int32_t> ints{99};
  EXPECT_FALSE(ReadJson(Parse(R"([1, "2", "x", 4])"), &ints));
  EXPECT_EQ(ints, (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(ReadJson(Parse(R"({"a": 1})"), &ints));
  EXPECT_TRUE(ints.empty());
}

TEST(ReadJsonArrayTest, EveryElementTypeConverts) {
  const Json::Value array = Parse(R"([1, "2", true])");
  std::vector<uint32_t> uints;
  ASSERT_TRUE(ReadJson(array, &uints));
  EXPECT_EQ(uints, (std::vector<uint32_t>{1, 2, 1}));
  std::vector<double> doubles;
  ASSERT_TRUE(ReadJson(array, &doubles));
  EXPECT_EQ(doubles, (std::vector<double>{1, 2, 1}));
  std::vector<std::string> strings;
  ASSERT_TRUE(ReadJson(array, &strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"1", "2", "true"}));
  // The number 1 becomes true, then the second element ends the call, so the final `true` is not
  // read and one element remains.
  std::vector<bool> bools;
  EXPECT_FALSE(ReadJson(array, &bools));  // "2" is no boolean text
  EXPECT_EQ(bools, std::vector<bool>{true});
  std::vector<Json::Value> values;
  // Elements read as Json::Value need no conversion, so null and an object both succeed.
  ASSERT_TRUE(ReadJson(Parse(R"([null, {"k": 1}])"), &values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1]["k"].asInt(), 1);
}

// With two elements, index 2 is the first one outside. An object is refused even when it has a
// member named "0".
TEST(ReadJsonElementTest, IndexMustLieInsideAnArray) {
  const Json::Value array = Parse(R"(["5", 6])");
  int32_t number = 0;
  EXPECT_TRUE(ReadJsonElement(array, 0, &number));
  EXPECT_EQ(number, 5);
  EXPECT_TRUE(ReadJsonElement(array, 1, &number));
  EXPECT_EQ(number, 6);
  EXPECT_FALSE(ReadJsonElement(array, 2, &number));
  EXPECT_FALSE(ReadJsonElement(Parse(R"({"0": 1})"), 0, &number));
  Json::Value copy;
  EXPECT_TRUE(ReadJsonElement(array, 0, &copy));
  EXPECT_EQ(copy.asString(), "5");
  std::string text;
  EXPECT_TRUE(ReadJsonElement(array, 1, &text));
  EXPECT_EQ(text, "6");
}

TEST(ReadJsonMemberTest, NameMustBeAMemberOfAnObject) {
  const Json::Value object = Parse(R"({"w": "640", "on": "false", "x": 0.25})");
  uint32_t width = 0;
  EXPECT_TRUE(ReadJsonMember(object, "w", &width));
  EXPECT_EQ(width, 640u);
  // Starts as the opposite of the expected value, so a reader that returned true without writing
  // would be noticed.
  bool on = true;
  EXPECT_TRUE(ReadJsonMember(object, "on", &on));
  EXPECT_FALSE(on);
  double x = 0;
  EXPECT_TRUE(ReadJsonMember(object, "x", &x));
  EXPECT_EQ(x, 0.25);
  EXPECT_FALSE(ReadJsonMember(object, "missing", &width));
  int32_t number = 0;
  // An array is not searched by name, even when the name looks like a valid index.
  EXPECT_FALSE(ReadJsonMember(Parse("[7]"), "0", &number));
  Json::Value member;
  EXPECT_TRUE(ReadJsonMember(object, "w", &member));
  EXPECT_EQ(member.asString(), "640");
}

// The compact text reveals the element types as well as the order: strings keep quotes, booleans
// are not 1 and 0, and 4294967295 would show as -1 after a signed 32-bit conversion. An empty
// vector must give "[]", not the "null" of a default Json::Value.
TEST(ToJsonArrayTest, KeepsOrderAndTypes) {
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<int32_t>{})), "[]");
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<int32_t>{3, -1})), "[3,-1]");
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<uint32_t>{4294967295u})), "[4294967295]");
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<std::string>{"a", "b"})), R"(["a","b"])");
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<bool>{true, false})), "[true,false]");
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<double>{0.5})), "[0.5]");
  EXPECT_EQ(JsonToCompactString(ToJsonArray(std::vector<Json::Value>{Json::Value("v")})),
            R"(["v"])");
}

TEST(JsonToCompactStringTest, OneLineWithoutNewline) {
  EXPECT_EQ(JsonToCompactString(Json::Value(Json::objectValue)), "{}");
  EXPECT_EQ(JsonToCompactString(Parse(R"({ "a" : [1, 2], "b" : {"c": null} })")),
            R"({"a":[1,2],"b":{"c":null}})");
}

// The mode check relies on the fresh directory: both files are new, so their permissions come from
// the writer.
TEST(WriteJsonFileTest, WritesPrivateFilesThatReadBack) {
  face_test::TempDir dir;
  const Json::Value value = Parse(R"({"name": "x", "list": [1, 2]})");
  const std::string pretty = dir / "pretty.json";
  const std::string compact = dir / "compact.json";
  ASSERT_TRUE(WriteJsonFile(pretty, value));
  ASSERT_TRUE(WriteCompactJsonFile(compact, value));

  std::ifstream in(compact);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, JsonToCompactString(value) + "\n");
  for (const std::string& path : {pretty, compact}) {
    Json::Value back;
    ASSERT_TRUE(ParseJsonFile(path, &back));
    EXPECT_EQ(back, value);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask removes the file type bits that st_mode also carries.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST(WriteJsonFileTest, ReportsAFileThatCannotBeWritten) {
  face_test::TempDir dir;
  const Json::Value value(1);
  EXPECT_FALSE(WriteJsonFile(dir / "missing/x.json", value));
  EXPECT_FALSE(WriteCompactJsonFile(dir / "missing/x.json", value));
  EXPECT_FALSE(WriteJsonFile(dir.path().string(), value));  // a directory
  // Unlike the paths above, this device opens normally and fails on writing, so the error has to
  // be noticed after the open.
  EXPECT_FALSE(WriteCompactJsonFile("/dev/full", value));   // no space left
}

TEST(ParseJsonFileTest, AcceptsCommentsAndAnyRoot) {
  face_test::TempDir dir;
  const std::string path = dir / "described.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is parsed.
  std::ofstream(path) << "// thresholds\n{ /* one model */ \"m\": {\"far_0.001000\": 0.5} }\n";
  Json::Value value;
  ASSERT_TRUE(ParseJsonFile(path, &value));
  EXPECT_EQ(value["m"]["far_0.001000"].asDouble(), 0.5);
  std::ofstream(path) << "  42  ";
  ASSERT_TRUE(ParseJsonFile(path, &value));
  EXPECT_EQ(value.asInt(), 42);
}

// The balanced 3000-level text is well-formed JSON, so only a nesting limit can reject it. jsoncpp
// signals that limit by throwing, and ParseJsonFile must turn this into false and one log line.
TEST(ParseJsonFileTest, HostileTextsFailWithTheirPath) {
  face_test::TempDir dir;
  const std::vector<std::string> texts = {
      std::string(5000, '['),                              // deeper than the parser allows
      std::string(100000, '{'),                            // not even a key
      std::string(3000, '[') + std::string(3000, ']'),     // deep but closed
      "{\"m\": [1, 2,",                                    // truncated
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    // A new sink in each round keeps the messages of earlier texts out of the comparison.
    testing::RecordingSink sink;
    const std::string path = dir / ("hostile" + std::to_string(i) + ".json");
    std::ofstream(path) << texts[i];
    Json::Value value;
    EXPECT_FALSE(ParseJsonFile(path, &value)) << i;
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"failed to parse " + path}) << i;
  }
}

// One sink spans the three calls, so the order of the messages is checked too. A file of white
// space only is a parse failure; a missing file is reported by the reading step instead.
TEST(ParseJsonFileTest, FailuresAreLoggedWithThePath) {
  face_test::TempDir dir;
  testing::RecordingSink sink;
  const std::string blank = dir / "blank.json";
  const std::string broken = dir / "broken.json";
  const std::string missing = dir / "missing.json";
  std::ofstream(blank) << " \n\t ";
  std::ofstream(broken) << "{\"a\": }";
  Json::Value value;
  EXPECT_FALSE(ParseJsonFile(blank, &value));
  EXPECT_FALSE(ParseJsonFile(broken, &value));
  EXPECT_FALSE(ParseJsonFile(missing, &value));
  EXPECT_EQ(sink.messages(),
            (std::vector<std::string>{"failed to parse " + blank, "failed to parse " + broken,
                                      "failed in ReadWholeFile for " + missing}));
  // messages() strips the header, so severity and function name are checked on the recorded lines.
  for (const auto& line : sink.lines()) {
    EXPECT_EQ(line.second, LS_ERROR);
    EXPECT_NE(line.first.find("][ParseJsonFile]["), std::string::npos);
  }
}

}  // namespace
}  // namespace hv_utility
