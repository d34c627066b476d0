#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "LogMessage.h"
#include "OrviLogSink.h"
#include "face_test/temp_dir.h"
#include "hv_utility/file/user_folders.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

// A data folder of its own, with the developer folder and, when given, a "Logger.txt".
class OrviLogSinkTest : public testing::Test {
 protected:
  OrviLogSinkTest()
      : data_home_(dir_.path().string()),
        env_("XDG_DATA_HOME", data_home_),
        developer_(data_home_ + "/Halvex/OrviSDK/Developer"),
        trouble_shoot_(data_home_ + "/Halvex/OrviSDK/TroubleShoot") {}

  void WriteConfig(const std::string& text) {
    std::filesystem::create_directories(developer_);
    orvi_test::WriteText(developer_ + "/Logger.txt", text);
  }

  // Lines of the current log file once `count` of them have been written.
  std::vector<std::string> WaitForLines(size_t count) {
    const std::string path = Logger::OrviLogSink::CurrentFilename();
    std::vector<std::string> lines;
    orvi_test::WaitUntil([&] {
      lines.clear();
      std::istringstream text(orvi_test::ReadText(path));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }

  std::string IndexPath() const { return trouble_shoot_ + "/data.json"; }

  static Json::Value ParseJson(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
    return root;
  }

  face_test::TempDir dir_;
  std::string data_home_;
  orvi_test::ScopedEnv env_;
  std::string developer_;
  std::string trouble_shoot_;
};

TEST_F(OrviLogSinkTest, ConfigurationVariants) {
  struct Case {
    const char* text;
    bool file_logging;
  };
  const Case cases[] = {
      {"severity=2\n", true},
      {"SEVERITY=2", true},
      {"Severity= 3\n", true},
      {"severity =2\n", false},
      {" severity=2\n", false},
      {"severity=5\n", false},
      {"", false},
      {"severity=\n", false},
      {"severity=abc\n", false},
      {"severity=-1\n", false},
      {"severity=99999999999\n", false},
      {"other=1\nno equals here\n", false},
      {"severity=2\nseverity=5\n", false},
      {"severity=5\nseverity=1\n", true},
      {"severity=3=4\n", true},
      {"severity=7\n", true},
  };
  for (const Case& c : cases) {
    WriteConfig(c.text);
    Logger::OrviLogSink sink;
    EXPECT_EQ(sink.LoadConfig(), c.file_logging) << c.text;
  }
  std::filesystem::remove(developer_ + "/Logger.txt");
  Logger::OrviLogSink without_file;
  EXPECT_FALSE(without_file.LoadConfig());
  std::filesystem::remove_all(data_home_ + "/Halvex");
  Logger::OrviLogSink without_folder;
  EXPECT_FALSE(without_folder.LoadConfig());
}

TEST_F(OrviLogSinkTest, FileLinesAtTheConfiguredLevel) {
  WriteConfig("severity=2\n");
  Logger::OrviLogSink sink;
  ASSERT_TRUE(sink.LoadConfig());
  ASSERT_TRUE(sink.Initialize());
  EXPECT_EQ(Logger::LogMessage::GetLogSink(), &sink);
  EXPECT_FALSE(sink.EnableFileLogging("elsewhere"));
  EXPECT_FALSE(sink.EnableConsoleLogging());

  const std::string name = Logger::OrviLogSink::CurrentFilename();
  EXPECT_TRUE(std::regex_match(
      name, std::regex(developer_ + "/OrviSDK_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.log")))
      << name;
  ORVI_LOG(VERBOSE) << "below the level";
  ORVI_LOG(INFO) << "first";
  ORVI_LOG(WARNING) << "two\nlines";
  // Dropping the loggers lets the file logger's thread write and close the file.
  sink.Finalize();
  EXPECT_EQ(Logger::LogMessage::GetLogSink(), nullptr);
  const std::vector<std::string> lines = WaitForLines(2);

  ASSERT_EQ(lines.size(), 2u);
  const std::string head = "\t *\\d+\\.\\d{9}\t\\[\\d+\\] \\[";
  const std::string time = "\\]\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] ";
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex("00000001" + head + "info" + time +
                                            "\\[OrviSDK\\]\\[INFO\\]\\[TestBody\\]\\[\\d+\\]"
                                            "first \t")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("00000002" + head + "warning" + time +
                                                    "\\[OrviSDK\\]\\[WARNING\\]\\[TestBody\\]"
                                                    "\\[\\d+\\]two lines \t")))
      << lines[1];
}

TEST_F(OrviLogSinkTest, LevelSevenCreatesAnEmptyFile) {
  WriteConfig("severity=7\n");
  Logger::OrviLogSink sink;
  ASSERT_TRUE(sink.LoadConfig());
  ASSERT_TRUE(sink.Initialize());
  ORVI_LOG(ERROR) << "not written";
  const std::string name = Logger::OrviLogSink::CurrentFilename();
  sink.Finalize();
  EXPECT_TRUE(std::filesystem::exists(name));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(orvi_test::ReadText(name), "");
}

TEST_F(OrviLogSinkTest, WithoutFlagsTheSinkIsInstalledButWritesNothing) {
  Logger::OrviLogSink sink;
  EXPECT_FALSE(sink.LoadConfig());
  ASSERT_TRUE(sink.Initialize());
  EXPECT_EQ(Logger::LogMessage::GetLogSink(), &sink);
  ORVI_LOG(ERROR) << "dropped";
  EXPECT_FALSE(sink.InitializeTroubleShootingLog());
  sink.Finalize();
  EXPECT_FALSE(std::filesystem::exists(data_home_ + "/Halvex"));
}

TEST(OrviLogFileNameTest, NameRule) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 3;
  time.tm_min = 4;
  struct Case {
    const char* base;
    const char* name;
  };
  const Case cases[] = {
      {"/d/OrviSDK", "/d/OrviSDK_2026-01-02_03-04.log"},
      {"/d/log.txt", "/d/log_2026-01-02_03-04.log"},
      {"/d.x/name", "/d.x/name_2026-01-02_03-04.log"},
      {".hidden", ".hidden_2026-01-02_03-04.log"},
      {"/d/name.", "/d/name._2026-01-02_03-04.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Logger::default_daily_log_filename_calculator::calc_filename(c.base, time), c.name);
    EXPECT_EQ(Logger::OrviLogSink::CurrentFilename(), c.name);
  }
  EXPECT_ANY_THROW(Logger::default_daily_log_filename_calculator::calc_filename("/d/x{y", time));
}

TEST(OrviLogSinkBracesTest, BracesInTheDataPathLeaveFileLoggingOff) {
  // Objects made through the factory earlier in this process may have installed a sink.
  hv_utility::LogSink* const earlier_sink = Logger::LogMessage::GetLogSink();
  Logger::LogMessage::SetLogSink(nullptr);
  face_test::TempDir dir;
  const std::string data_home = dir / "data{home";
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data_home);
  std::filesystem::create_directories(data_home + "/Halvex/OrviSDK/Developer");
  orvi_test::WriteText(data_home + "/Halvex/OrviSDK/Developer/Logger.txt", "severity=1\n");
  Logger::OrviLogSink sink;
  ASSERT_TRUE(sink.LoadConfig());
  orvi_test::StderrCapture quiet;
  EXPECT_FALSE(sink.Initialize());
  EXPECT_EQ(Logger::LogMessage::GetLogSink(), nullptr);
  EXPECT_FALSE(sink.InitializeTroubleShootingLog());
  // Nothing is left registered that a later set-up would collide with.
  Logger::OrviLogSink plain;
  EXPECT_TRUE(plain.Initialize());
  plain.Finalize();
  Logger::LogMessage::SetLogSink(earlier_sink);
}

TEST_F(OrviLogSinkTest, TroubleShootingIndex) {
  WriteConfig("severity=2\n");
  Logger::OrviLogSink sink;
  ASSERT_TRUE(sink.LoadConfig());
  ASSERT_TRUE(sink.Initialize());
  const std::string exe = hv_utility::fileutils::GetExecutablePath();
  const std::string name = Logger::OrviLogSink::CurrentFilename();

  // A fresh system: one member with one name, indented with tabs.
  ASSERT_TRUE(sink.InitializeTroubleShootingLog());
  std::string text = orvi_test::ReadText(IndexPath());
  EXPECT_NE(text.find("\n\t\""), std::string::npos) << text;
  Json::Value root = ParseJson(text);
  ASSERT_TRUE(root[exe].isArray());
  ASSERT_EQ(root[exe].size(), 1u);
  EXPECT_EQ(root[exe][0].asString(), name);
  struct stat status;
  ASSERT_EQ(::stat(IndexPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0113, 0u) << std::oct << status.st_mode;
  EXPECT_EQ(status.st_mode & 0600, 0600u);
  ASSERT_EQ(::stat(trouble_shoot_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0002, 0u);

  // The same name again adds nothing; a name of another minute is appended.
  ASSERT_TRUE(sink.InitializeTroubleShootingLog());
  EXPECT_EQ(ParseJson(orvi_test::ReadText(IndexPath()))[exe].size(), 1u);
  Json::Value earlier;
  earlier[exe].append("earlier.log");
  earlier["/other/program"].append("x.log");
  orvi_test::WriteText(IndexPath(), earlier.toStyledString());
  ASSERT_TRUE(sink.InitializeTroubleShootingLog());
  root = ParseJson(orvi_test::ReadText(IndexPath()));
  ASSERT_EQ(root[exe].size(), 2u);
  EXPECT_EQ(root[exe][0].asString(), "earlier.log");
  EXPECT_EQ(root[exe][1].asString(), name);
  EXPECT_EQ(root["/other/program"][0].asString(), "x.log");

  // Indexes that are not a non-empty object, or whose member is no array, stay as they are.
  Json::Value not_array;
  not_array[exe] = "text";
  for (const std::string& kept : {std::string("not json"), std::string("{}"), std::string("[1, 2]"),
                                  not_array.toStyledString()}) {
    orvi_test::WriteText(IndexPath(), kept);
    EXPECT_FALSE(sink.InitializeTroubleShootingLog()) << kept;
    EXPECT_EQ(orvi_test::ReadText(IndexPath()), kept);
  }

  // A symbolic link planted at the index is neither read through nor written through.
  const std::string target = dir_ / "target.json";
  orvi_test::WriteText(target, earlier.toStyledString());
  ::chmod(target.c_str(), 0600);
  std::filesystem::remove(IndexPath());
  std::filesystem::create_symlink(target, IndexPath());
  EXPECT_FALSE(sink.InitializeTroubleShootingLog());
  EXPECT_EQ(orvi_test::ReadText(target), earlier.toStyledString());
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The first numbered candidate that opens stands in for an unreadable "data.json".
  orvi_test::WriteText(trouble_shoot_ + "/data.tmp.2.json", earlier.toStyledString());
  ASSERT_TRUE(sink.InitializeTroubleShootingLog());
  EXPECT_EQ(ParseJson(orvi_test::ReadText(trouble_shoot_ + "/data.tmp.2.json"))[exe].size(), 2u);
  sink.Finalize();
}

}  // namespace
