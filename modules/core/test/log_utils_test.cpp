/*
 * Checks log registration, file naming, levels, rotation and line format by logging for real:
 * files go to a temporary directory and are read back, while console output is captured from
 * stdout. The tests depend on the first registration of a name winning, so the fixture empties the
 * spdlog registry before and after each of its tests. A suffix has to be in the environment before
 * LogRegister runs, since the path is built then. The formatter tests need no registry; they
 * format single messages directly and compare the end of the line.
 */
#include "log_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <spdlog/details/log_msg.h>

#include "custom_formatter.h"
#include "face_test/planted_names.h"
#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns the whole line around the first match of needle, without its newline. In "a\nbc\nd" a
// search for "c" finds index 3, newlines at 1 and 4, and so takes 2 characters from index 2: "bc".
std::string LastLine(const std::string& text, const std::string& needle) {
  const auto at = text.find(needle);
  if (at == std::string::npos) return "";
  const auto end = text.find('\n', at);
  const auto begin = text.rfind('\n', at);
  // On the first line begin is npos, and unsigned wrap-around turns end - begin - 1 into end, the
  // right length from index 0.
  return text.substr(begin == std::string::npos ? 0 : begin + 1,
                     end == std::string::npos ? std::string::npos : end - begin - 1);
}

// The logger registry and the environment are process-wide; every test leaves
// both as it found them.
class LogUtilsTest : public ::testing::Test {
 protected:
  // Earlier tests of the same process may have left silent stand-ins under
  // the names registered here; registration keeps an existing logger.
  void SetUp() override { spdlog::drop_all(); }
  void TearDown() override {
    spdlog::drop_all();
    unsetenv(kLogSuffixEnvVar);
  }
  // Outlives TearDown, so the registry has let go of the file loggers before the directory is
  // destroyed.
  face_test::TempDir dir_;
};

// A path-like value loses its dots and slashes, so "../../etc/passwd" ends as the plain word
// "etcpasswd". In the longest mixed case 31 y's and the z fill the 32 places and the 9 is dropped;
// the two bytes of the accented letter are not ASCII and go as well.
TEST(LogSuffixTest, KeepsOnlySafeCharactersUpTo32) {
  const struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"cam-01_A", "cam-01_A"},
      {"a b/c.d", "abcd"},
      {"../../etc/passwd", "etcpasswd"},
      {" /.\t*?", ""},
      {std::string(40, 'x'), std::string(32, 'x')},
      // Forbidden characters do not count toward the limit.
      {"./" + std::string(31, 'y') + "..z9", std::string(31, 'y') + "z"},
      {"caf\xc3\xa9", "caf"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeLogSuffix(c.raw), c.expected) << c.raw;
}

TEST_F(LogUtilsTest, FilePathUsesDirectorySuffixAndExtension) {
  const struct {
    const char* suffix;  // nullptr: variable unset
    std::string directory;
    std::string expected;
  } cases[] = {
      {nullptr, "/logs", "/logs/cv_log_rotate.log"},
      {nullptr, "", "/var/log/tavrik/cv_log_rotate.log"},
      {"cam1", "/logs", "/logs/cam1.cv_log_rotate.log"},
      {"x/../y z", "/logs", "/logs/xyz.cv_log_rotate.log"},
      {"/..", "/logs", "/logs/cv_log_rotate.log"},
      {"", "/logs", "/logs/cv_log_rotate.log"},
  };
  // Unset, empty and fully stripped suffixes must give the same name, with no leading dot.
  for (const auto& c : cases) {
    if (c.suffix) {
      // The last argument overwrites the value left by the case before.
      setenv(kLogSuffixEnvVar, c.suffix, 1);
    } else {
      unsetenv(kLogSuffixEnvVar);
    }
    EXPECT_EQ(LogFilePath(c.directory, kCvLogFileBaseName), c.expected);
  }
}

TEST(LogLevelTest, WordsMapToSpdlogLevels) {
  const struct {
    std::string word;
    spdlog::level::level_enum level;
  } cases[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},   {"warning", spdlog::level::warn},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},
      {"err", spdlog::level::err},     {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},     {"verbose", spdlog::level::off},
      {"INFO", spdlog::level::off},    {"", spdlog::level::off},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLogLevel(c.word), c.level) << c.word;
}

TEST_F(LogUtilsTest, RegisterCreatesDirectoryAndWritesLongPatternForErrorsOnly) {
  const std::string directory = dir_ / "face_inhouse.log";
  setenv(kLogSuffixEnvVar, "unit 7", 1);
  LogRegister(kCvLoggerName, kCvLogFileBaseName, directory);
  LogRegister(kSystemLoggerName, kSystemLogFileBaseName, directory);
  ASSERT_NE(spdlog::get(kConsoleLoggerName), nullptr);
  ASSERT_NE(spdlog::get(kCvLoggerName), nullptr);

  // Capture may start after registration: GoogleTest redirects the descriptor beneath stdout, so
  // the console sink made earlier is caught too.
  testing::internal::CaptureStdout();
  QORAL_LOG_CV(info, "plain {}", 1);
  QORAL_LOG_CV(err, "broken {}", 2);
  QORAL_LOG_SYSTEM(warn, "system {}", 3);
  const std::string console = testing::internal::GetCapturedStdout();

  const std::string cvPath = directory + "/unit7.cv_log_rotate.log";
  const std::string sysPath = directory + "/unit7.sys_log_rotate.log";
  // Both files can be read while their loggers are open, because the loggers flush from info
  // upwards.
  const std::string cv = ReadFile(cvPath);
  const std::string info = LastLine(cv, "plain 1");
  const std::string error = LastLine(cv, "broken 2");
  EXPECT_NE(info.find("<I>: plain 1"), std::string::npos) << cv;
  EXPECT_EQ(info.find("log_utils_test.cpp"), std::string::npos) << info;
  // Only the error carries a source location in the file; the info line above and the system
  // warning below stay short.
  EXPECT_NE(error.find("<E>: broken 2 [log_utils_test.cpp:"), std::string::npos) << error;
  EXPECT_EQ(cv.find("system 3"), std::string::npos);
  const std::string system = LastLine(ReadFile(sysPath), "system 3");
  EXPECT_NE(system.find("<W>: system 3"), std::string::npos);
  EXPECT_EQ(system.find(" ["), std::string::npos);

  // The console gets every message once, always with its source location.
  EXPECT_NE(LastLine(console, "plain 1").find("[log_utils_test.cpp:"), std::string::npos);
  EXPECT_NE(LastLine(console, "system 3").find("[log_utils_test.cpp:"), std::string::npos);
  // Equal first and last positions mean that the text occurs once.
  EXPECT_EQ(console.find("plain 1"), console.rfind("plain 1"));
}

TEST_F(LogUtilsTest, FilesRotateAtEightMebibytes) {
  const std::string directory = dir_ / "logs";
  LogRegister(kCvLoggerName, kCvLogFileBaseName, directory);
  const auto logger = spdlog::get(kCvLoggerName);
  // Eight mebibytes are 8,388,608 bytes. A thousand blocks of 8,192 make 8,192,000, which leaves
  // about 196 bytes a line for the formatted prefix; thirty more make 8,437,760 and must pass the
  // limit.
  const std::string block(8 * 1024, 'x');
  // Just under the limit: one file.
  for (int i = 0; i < 1000; ++i) logger->info(block);
  EXPECT_FALSE(std::filesystem::exists(directory + "/cv_log_rotate.1.log"));
  for (int i = 0; i < 30; ++i) logger->info(block);
  const auto rotated = std::filesystem::file_size(directory + "/cv_log_rotate.1.log");
  EXPECT_LE(rotated, kLogFileMaxBytes);
  // Rotation happens before the line that would not fit, so the old file falls short of the limit
  // by less than one formatted line; two blocks leave room for the prefix.
  EXPECT_GT(rotated, kLogFileMaxBytes - 2 * block.size());
  EXPECT_LT(std::filesystem::file_size(directory + "/cv_log_rotate.log"), kLogFileMaxBytes);
}

TEST_F(LogUtilsTest, RegisteredLoggerIsNeverReplaced) {
  const std::string first = dir_ / "first";
  const std::string second = dir_ / "second";
  LogRegister(kCvLoggerName, kCvLogFileBaseName, first);
  const auto logger = spdlog::get(kCvLoggerName);
  LogRegister(kCvLoggerName, kCvLogFileBaseName, second);
  EXPECT_EQ(spdlog::get(kCvLoggerName), logger);
  // The second call returns before building a sink, and building one is what creates the
  // directory.
  EXPECT_FALSE(std::filesystem::exists(second));
}

TEST_F(LogUtilsTest, NullRegistrationWinsOverLaterFileRegistration) {
  // This silences the console as well, since no console logger is registered yet.
  LogRegisterNull(kCvLoggerName);
  const std::string directory = dir_ / "logs";
  LogRegister(kCvLoggerName, kCvLogFileBaseName, directory);
  testing::internal::CaptureStdout();
  QORAL_LOG_CV(err, "should vanish");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "");
  EXPECT_FALSE(std::filesystem::exists(directory));
  EXPECT_EQ(spdlog::get(kCvLoggerName)->level(), spdlog::level::off);
  EXPECT_EQ(spdlog::get(kConsoleLoggerName)->level(), spdlog::level::off);
}

TEST_F(LogUtilsTest, SetLevelChangesConsoleAndNamedLoggerOnly) {
  LogRegister(kCvLoggerName, kCvLogFileBaseName, dir_ / "logs");
  LogRegister(kSystemLoggerName, kSystemLogFileBaseName, dir_ / "logs");
  // Level and flush threshold move together, for the console and the named logger; the system
  // logger keeps the info it was registered with.
  LogSetLevel(kCvLoggerName, "warn");
  for (const char* name : {kConsoleLoggerName, kCvLoggerName}) {
    EXPECT_EQ(spdlog::get(name)->level(), spdlog::level::warn) << name;
    EXPECT_EQ(spdlog::get(name)->flush_level(), spdlog::level::warn) << name;
  }
  EXPECT_EQ(spdlog::get(kSystemLoggerName)->level(), spdlog::level::info);

  testing::internal::CaptureStdout();
  QORAL_LOG_CV(info, "filtered");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console, "");
  EXPECT_EQ(ReadFile(dir_ / "logs/cv_log_rotate.log").find("filtered"), std::string::npos);

  // An unknown name still sets the console.
  LogSetLevel("NOBODY", "verbose");
  EXPECT_EQ(spdlog::get(kConsoleLoggerName)->level(), spdlog::level::off);
  // Setting a level looks names up and does not create a logger.
  EXPECT_EQ(spdlog::get("NOBODY"), nullptr);
}

TEST_F(LogUtilsTest, UnwritableDirectoryFallsBackToConsoleAndSaysSoOnce) {
  // A directory cannot be created below a regular file.
  const std::string blocker = dir_ / "not_a_dir";
  std::ofstream(blocker) << "x";
  // Capture has to start before registration, because that is when the notice is written.
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(LogRegister(kCvLoggerName, kCvLogFileBaseName, blocker + "/logs"));
  EXPECT_NO_THROW(LogRegister(kSystemLoggerName, kSystemLogFileBaseName, blocker + "/logs"));
  QORAL_LOG_CV(info, "still on the console");
  const std::string console = testing::internal::GetCapturedStdout();

  // Both names hold silent loggers, so looking them up still succeeds.
  ASSERT_NE(spdlog::get(kCvLoggerName), nullptr);
  ASSERT_NE(spdlog::get(kSystemLoggerName), nullptr);
  EXPECT_NE(console.find("still on the console"), std::string::npos);
  const auto notice = console.find("logging to the console only");
  EXPECT_NE(notice, std::string::npos) << console;
  // Two registrations failed, yet the notice appears once. It is given once per process, so the
  // test with planted names below cannot count on seeing it.
  EXPECT_EQ(notice, console.rfind("logging to the console only")) << console;
}

// A link or a FIFO at a log file's name: registration answers at once, the
// logger writes nothing through it and the console goes on.
TEST_F(LogUtilsTest, PlantedLogNamesAreNeitherFollowedNorWaitedOn) {
  using face_test::Planted;
  const std::string directory = dir_ / "logs";
  std::filesystem::create_directory(directory);
  const std::string link = directory + "/cv_log_rotate.log";
  const std::string fifo = directory + "/sys_log_rotate.log";
  const std::string target = dir_ / "victim";
  const std::string content = "the victim's own bytes";
  face_test::Plant(Planted::kLink, link, target, content);
  face_test::Plant(Planted::kFifo, fifo, "", "");
  testing::internal::CaptureStdout();
  // The sink's open refuses the link through O_NOFOLLOW, and O_NONBLOCK makes a write-only open of
  // a FIFO without a reader fail at once; both registrations then end with silent loggers.
  EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
      [&] {
        LogRegister(kCvLoggerName, kCvLogFileBaseName, directory);
        LogRegister(kSystemLoggerName, kSystemLogFileBaseName, directory);
      },
      {fifo}));
  QORAL_LOG_CV(err, "on the console only");
  QORAL_LOG_SYSTEM(err, "on the console only");
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("on the console only"), std::string::npos);
  face_test::ExpectUntouched(Planted::kLink, link, target, content);
  face_test::ExpectUntouched(Planted::kFifo, fifo, "", "");
}

// Rotation moves names: a link planted at an older file's name moves up with
// it, and what it points at is never written.
TEST_F(LogUtilsTest, RotationMovesNamesNeverWhatALinkPointsAt) {
  const std::string directory = dir_ / "logs";
  std::filesystem::create_directory(directory);
  const std::string target = dir_ / "victim";
  const std::string content = "the victim's own bytes";
  // The current log's name stays free, so registration succeeds and the link matters only when the
  // files are renamed.
  face_test::Plant(face_test::Planted::kLink, directory + "/cv_log_rotate.1.log", target, content);
  LogRegister(kCvLoggerName, kCvLogFileBaseName, directory);
  const auto logger = spdlog::get(kCvLoggerName);
  const std::string block(8 * 1024, 'x');
  // 1,030 blocks of 8,192 bytes pass the limit once. The renames start with the oldest name, so
  // the link goes from .1 to .2 before the full log takes .1.
  for (int i = 0; i < 1030; ++i) logger->info(block);
  face_test::ExpectUntouched(face_test::Planted::kLink, directory + "/cv_log_rotate.2.log", target,
                             content);
  // symlink_status looks at the name itself; following a link here would also report a regular
  // file.
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(directory + "/cv_log_rotate.1.log")));
  EXPECT_GT(std::filesystem::file_size(directory + "/cv_log_rotate.1.log"), kLogFileMaxBytes / 2);
}

// Every message stays one line: its control characters are written out, and
// a message past the bound is cut at the start of a character, saying how
// much was left out.
TEST(CustomFormatterTest, MessagesStayOneLineOfBoundedLength) {
  constexpr size_t kBound = CustomFormatter::kMaxMessageBytes;
  // One byte short of the bound, so that what follows straddles it. The two-byte letter would end
  // one byte past the bound, so it is left out whole along with the z: 3 bytes cut. The newline is
  // written as two characters, which do not fit either, but counts as the 1 byte it was.
  const std::string fill(kBound - 1, 'x');
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {"plain caf\xc3\xa9", "plain caf\xc3\xa9"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {std::string(kBound, 'y'), std::string(kBound, 'y')},
      {std::string(kBound + 100, 'y'), std::string(kBound, 'y') + " [100 more bytes cut]"},
      {fill + "\xc3\xa9z", fill + " [3 more bytes cut]"},
      {fill + "\n", fill + " [1 more bytes cut]"},
  };
  const spdlog::source_loc location{"/deep/path/detector.cpp", 42, "Run"};
  for (const auto& c : cases) {
    for (const bool alwaysLong : {false, true}) {
      CustomFormatter formatter(alwaysLong);
      const spdlog::details::log_msg msg(location, "CV", spdlog::level::info, c.message);
      spdlog::memory_buf_t out;
      formatter.format(msg, out);
      const std::string line(out.data(), out.size());
      // Only the end of the line is compared, as the start holds the time.
      const std::string expectedEnd = c.shown + (alwaysLong ? " [detector.cpp:42]\n" : "\n");
      ASSERT_GE(line.size(), expectedEnd.size()) << c.shown.substr(0, 40);
      EXPECT_EQ(line.substr(line.size() - expectedEnd.size()), expectedEnd)
          << c.shown.substr(0, 40);
      EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
  }
}

TEST(CustomFormatterTest, LongPatternForFlagOrLevelAboveWarning) {
  const struct {
    bool alwaysLong;
    spdlog::level::level_enum level;
    bool expectLocation;
  } cases[] = {
      {false, spdlog::level::debug, false},   {false, spdlog::level::info, false},
      {false, spdlog::level::warn, false},    {false, spdlog::level::err, true},
      {false, spdlog::level::critical, true}, {true, spdlog::level::info, true},
      {true, spdlog::level::warn, true},
  };
  const spdlog::source_loc location{"/deep/path/detector.cpp", 42, "Run"};
  for (const auto& c : cases) {
    CustomFormatter formatter(c.alwaysLong);
    // spdlog may hand clones of a formatter to sinks, so a clone has to keep the flag.
    const auto clone = formatter.clone();
    for (spdlog::formatter* f : {static_cast<spdlog::formatter*>(&formatter), clone.get()}) {
      const spdlog::details::log_msg msg(location, "CV", c.level, "hello");
      spdlog::memory_buf_t out;
      f->format(msg, out);
      const std::string line(out.data(), out.size());
      const std::string expectedEnd = c.expectLocation ? "hello [detector.cpp:42]\n" : ": hello\n";
      ASSERT_GE(line.size(), expectedEnd.size());
      EXPECT_EQ(line.substr(line.size() - expectedEnd.size()), expectedEnd) << line;
      // Date, time with milliseconds, then the level letter in angle brackets.
      EXPECT_EQ(line[4], '-');
      // Ten characters of date, a space and eight of time put the dot at index 19; three digits of
      // milliseconds then fill 20 to 22.
      EXPECT_EQ(line[19], '.');
      EXPECT_EQ(line.substr(23, 2), " <");
    }
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
