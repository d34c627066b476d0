#include <gtest/gtest.h>
#include <json/json.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogMessage.h"
#include "OrviLogSink.h"
#include "TroubleShootingIndex.h"
#include "TroubleShootingIndexWriter.h"
#include "face_test/temp_dir.h"
#include "hv_utility/file/shared_file_lock.h"
#include "hv_utility/file/shared_folder.h"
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

// Braces in the data folder's path would be read as a time pattern in the daily file's name:
// file logging stays off and says why, and no folder with the braces read away is made.
TEST(OrviLogSinkBracesTest, BracesInTheDataPathLeaveFileLoggingOff) {
  // Objects made through the factory earlier in this process may have installed a sink.
  hv_utility::LogSink* const earlier_sink = Logger::LogMessage::GetLogSink();
  Logger::LogMessage::SetLogSink(nullptr);
  for (const char* folder : {"data{home", "data{}home", "data}home", "data{:%Y}home"}) {
    SCOPED_TRACE(folder);
    face_test::TempDir dir;
    const std::string data_home = dir / folder;
    orvi_test::ScopedEnv env("XDG_DATA_HOME", data_home);
    const std::string developer = data_home + "/Halvex/OrviSDK/Developer";
    std::filesystem::create_directories(developer);
    orvi_test::WriteText(developer + "/Logger.txt", "severity=1\n");
    Logger::OrviLogSink sink;
    ASSERT_TRUE(sink.LoadConfig());
    orvi_test::StderrCapture captured;
    EXPECT_FALSE(sink.Initialize());
    EXPECT_EQ(captured.Text(), developer +
                                   "/OrviSDK holds a brace, which the daily log file's name would "
                                   "read as a time field: file logging stays off\n");
    EXPECT_EQ(Logger::LogMessage::GetLogSink(), nullptr);
    EXPECT_FALSE(sink.InitializeTroubleShootingLog());
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      entries.push_back(entry.path().lexically_relative(dir.path()).string());
    }
    EXPECT_EQ(entries.size(), 5u) << testing::PrintToString(entries);
    // Nothing is left registered that a later set-up would collide with.
    Logger::OrviLogSink plain;
    EXPECT_TRUE(plain.Initialize());
    plain.Finalize();
  }
  Logger::LogMessage::SetLogSink(earlier_sink);
}

// The library's folders are reached one at a time from the data folder: a link in place of any
// of them, even one that leads to a folder just like it, is not followed. The configuration is
// not read through it, and the index and log files are not written through it.
TEST(OrviLogSinkFoldersTest, LinksOnTheWayAreNotFollowed) {
  hv_utility::LogSink* const earlier_sink = Logger::LogMessage::GetLogSink();
  struct Case {
    const char* linked;
    bool config_read;
    bool index_written;
  };
  const Case cases[] = {
      {"Halvex", false, false},
      {"Halvex/OrviSDK", false, false},
      {"Halvex/OrviSDK/Developer", false, true},
      {"Halvex/OrviSDK/TroubleShoot", true, false},
  };
  const std::string kept_index = "{\n\t\"/kept\" : [ \"kept.log\" ]\n}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linked);
    face_test::TempDir data;
    face_test::TempDir elsewhere;
    face_test::TempDir logs;
    for (const face_test::TempDir* root : {&data, &elsewhere}) {
      std::filesystem::create_directories(*root / "Halvex/OrviSDK/Developer");
      std::filesystem::create_directories(*root / "Halvex/OrviSDK/TroubleShoot");
      orvi_test::WriteText(*root / "Halvex/OrviSDK/Developer/Logger.txt", "severity=2\n");
    }
    orvi_test::WriteText(elsewhere / "Halvex/OrviSDK/TroubleShoot/data.json", kept_index);
    ::chmod((elsewhere / "Halvex/OrviSDK/TroubleShoot/data.json").c_str(), 0600);
    std::filesystem::remove_all(data / c.linked);
    std::filesystem::create_directory_symlink(elsewhere / c.linked, data / c.linked);
    orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());

    orvi_test::StderrCapture captured;
    Logger::OrviLogSink sink;
    EXPECT_EQ(sink.LoadConfig(), c.config_read);
    if (!c.config_read) {
      ASSERT_TRUE(sink.EnableFileLogging(logs / "OrviSDK"));
    }
    ASSERT_TRUE(sink.Initialize());
    EXPECT_EQ(sink.InitializeTroubleShootingLog(), c.index_written);
    sink.Finalize();
    Logger::LogMessage::SetLogSink(earlier_sink);
    EXPECT_NE(captured.Text().find(" is not a folder: "), std::string::npos) << captured.Text();
    EXPECT_EQ(orvi_test::ReadText(elsewhere / "Halvex/OrviSDK/TroubleShoot/data.json"), kept_index);
    struct stat status {};
    ASSERT_EQ(::stat((elsewhere / "Halvex/OrviSDK/TroubleShoot/data.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere / "Halvex/OrviSDK"),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(elsewhere / "Halvex/OrviSDK/Developer"),
                      std::filesystem::directory_iterator()),
        1);
  }
}

// A Developer folder removed while the program runs is made again when the next day's file is
// opened, and that file is named after its midnight.
TEST_F(OrviLogSinkTest, TheNextDaysFileMakesTheDeveloperFolderAgain) {
  WriteConfig("severity=2\n");
  Logger::OrviLogSink sink;
  ASSERT_TRUE(sink.LoadConfig());
  ASSERT_TRUE(sink.Initialize());
  ORVI_LOG(INFO) << "today";
  const std::shared_ptr<spdlog::logger> logger = spdlog::get(Logger::OrviLogSink::kFileLoggerName);
  ASSERT_NE(logger, nullptr);
  logger->flush();
  orvi_test::WaitUntil([&] {
    return orvi_test::ReadText(Logger::OrviLogSink::CurrentFilename()).find("today") !=
           std::string::npos;
  });
  std::filesystem::remove_all(data_home_ + "/Halvex");

  const auto tomorrow = spdlog::log_clock::now() + std::chrono::hours(24);
  spdlog::details::log_msg record(spdlog::source_loc{}, "", spdlog::level::info, "tomorrow");
  record.time = tomorrow;
  const spdlog::sink_ptr file_sink = logger->sinks().front();
  file_sink->log(record);
  file_sink->flush();
  const std::time_t seconds = spdlog::log_clock::to_time_t(tomorrow);
  std::tm day{};
  ::localtime_r(&seconds, &day);
  char name[64];
  std::snprintf(name, sizeof(name), "/OrviSDK_%04d-%02d-%02d_00-00.log", day.tm_year + 1900,
                day.tm_mon + 1, day.tm_mday);
  EXPECT_EQ(Logger::OrviLogSink::CurrentFilename(), developer_ + name);
  EXPECT_NE(orvi_test::ReadText(developer_ + name).find("tomorrow\t\n"), std::string::npos);
  sink.Finalize();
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

  // Nor is a hard link: the file it shares keeps its text, and its entries are not merged.
  std::filesystem::remove(IndexPath());
  std::filesystem::create_hard_link(target, IndexPath());
  {
    orvi_test::StderrCapture captured;
    EXPECT_FALSE(sink.InitializeTroubleShootingLog());
    EXPECT_EQ(captured.Text(), IndexPath() + " is not a regular file: left as it is\n");
  }
  EXPECT_EQ(orvi_test::ReadText(target), earlier.toStyledString());
  EXPECT_EQ(std::filesystem::hard_link_count(target), 2u);

  // The first numbered candidate that opens stands in for an unreadable "data.json".
  orvi_test::WriteText(trouble_shoot_ + "/data.tmp.2.json", earlier.toStyledString());
  ASSERT_TRUE(sink.InitializeTroubleShootingLog());
  EXPECT_EQ(ParseJson(orvi_test::ReadText(trouble_shoot_ + "/data.tmp.2.json"))[exe].size(), 2u);
  sink.Finalize();
}

// The index's writer as programs that start together meet it: an entry left by another program is
// merged with this one's, a program whose entry another merged is done without the lock, and one
// that cannot get the lock in time leaves its entry for the next.
class TroubleShootingIndexWriterTest : public testing::Test {
 protected:
  TroubleShootingIndexWriterTest() {
    std::filesystem::create_directories(dir_ / "TroubleShoot");
    EXPECT_EQ(hv_utility::fileutils::SharedFolder::Walk(dir_.path().string(), {"TroubleShoot"},
                                                         false, &folder_),
              hv_utility::fileutils::SharedFolderStatus::kOpened);
  }

  std::string Path(const std::string& name) const { return dir_ / ("TroubleShoot/" + name); }
  std::vector<std::string> Entries() const {
    return folder_.ListFiles(Logger::TroubleShootingIndexWriter::kEntryPrefix);
  }
  Json::Value Index() const {
    Json::Value root;
    std::istringstream text(orvi_test::ReadText(Path("data.json")));
    text >> root;
    return root;
  }

  face_test::TempDir dir_;
  hv_utility::fileutils::SharedFolder folder_;
};

TEST_F(TroubleShootingIndexWriterTest, TheLockHolderMergesEveryEntry) {
  orvi_test::WriteText(Path(".entry.other"), Logger::TroubleShootingEntry("/other", "o.log"));
  orvi_test::WriteText(Path(".entry.junk"), "not an entry");
  orvi_test::WriteText(Path("data.json"), Logger::TroubleShootingEntry("/earlier", "e.log"));
  {
    orvi_test::StderrCapture captured;
    EXPECT_TRUE(Logger::TroubleShootingIndexWriter(folder_).Add("/this", "t.log"));
    EXPECT_EQ(captured.Text(), Path(".entry.junk") + " is no entry of the log index: removed\n");
  }
  const Json::Value index = Index();
  EXPECT_EQ(index["/earlier"][0].asString(), "e.log");
  EXPECT_EQ(index["/other"][0].asString(), "o.log");
  EXPECT_EQ(index["/this"][0].asString(), "t.log");
  EXPECT_EQ(index.size(), 3u);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(TroubleShootingIndexWriterTest, AnEntryMergedByAnotherEndsTheWait) {
  hv_utility::fileutils::SharedFileLock other(folder_, "data.lock");
  ASSERT_TRUE(other.TryLock());
  std::thread merger([&] {
    // As the other program: once this one's entry is there, merge it and let the lock go later.
    std::vector<std::string> entries;
    ASSERT_TRUE(orvi_test::WaitUntil([&] { return !(entries = Entries()).empty(); }));
    std::string text;
    ASSERT_EQ(folder_.ReadFile(entries[0], 1000, &text),
              hv_utility::fileutils::SharedFileStatus::kOpened);
    orvi_test::WriteText(Path("data.json"), text);
    ASSERT_TRUE(folder_.RemoveFile(entries[0]));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      Logger::TroubleShootingIndexWriter(folder_, std::chrono::seconds(30)).Add("/this", "t.log"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  merger.join();
  EXPECT_TRUE(other.IsHeld());
  EXPECT_EQ(Index()["/this"][0].asString(), "t.log");
}

TEST_F(TroubleShootingIndexWriterTest, AnEntryNotMergedInTimeIsLeftForTheNextProgram) {
  {
    hv_utility::fileutils::SharedFileLock other(folder_, "data.lock");
    ASSERT_TRUE(other.TryLock());
    orvi_test::StderrCapture captured;
    EXPECT_FALSE(Logger::TroubleShootingIndexWriter(folder_, std::chrono::milliseconds(100))
                     .Add("/first", "f.log"));
    EXPECT_EQ(captured.Text(), Path("data.lock") +
                                   " is locked by another program: the entry is left for the "
                                   "next program to merge\n");
    EXPECT_EQ(Entries().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Path("data.json")));
  }
  EXPECT_TRUE(Logger::TroubleShootingIndexWriter(folder_).Add("/second", "s.log"));
  const Json::Value index = Index();
  EXPECT_EQ(index["/first"][0].asString(), "f.log");
  EXPECT_EQ(index["/second"][0].asString(), "s.log");
  EXPECT_TRUE(Entries().empty());
}

// 9,300 names in one array, as many as fit into the largest entry that is read.
std::string ManyNames() {
  std::string names = "[";
  for (int i = 0; i < 9300; ++i) names += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  return names + "]";
}

// Anyone who may write the folder may leave files at entries' names. Only what reads as an
// entry the SDK writes (one program, one name) is merged; everything else is removed with a line,
// so it holds up neither this merge nor the next program's.
TEST_F(TroubleShootingIndexWriterTest, WhatIsNoEntryIsRemovedWithALine) {
  const std::string names = ManyNames();
  struct Planted {
    const char* name;
    std::string text;
  };
  const std::vector<Planted> planted = {
      {"two names", "{\"/p\": [\"a.log\", \"b.log\"]}"},
      {"two programs", "{\"/p\": [\"a.log\"], \"/q\": [\"b.log\"]}"},
      {"no name", "{\"/p\": []}"},
      {"a name that is no text", "{\"/p\": [7]}"},
      {"a program twice", "{\"/p\": [\"a.log\"], \"/p\": [\"b.log\"]}"},
      {"a comment", "{\"/p\": [\"a.log\"] /* and more */}"},
      {"more after it", "{\"/p\": [\"a.log\"]} {}"},
      {"an empty file", ""},
      {"larger than an entry", "{\"/p\": [\"" + std::string(70000, 'x') + "\"]}"},
      {"9,300 names", "{\"/p\": " + names + "}"},
  };
  std::string expected;
  for (size_t i = 0; i < planted.size(); ++i) {
    const std::string name = ".entry.planted" + std::to_string(i);
    orvi_test::WriteText(Path(name), planted[i].text);
  }
  ASSERT_EQ(::mkfifo(Path(".entry.fifo").c_str(), 0600), 0);
  orvi_test::WriteText(Path(".entry.other"), Logger::TroubleShootingEntry("/other", "o.log"));
  // Blanks, quotes and escapes within the names are the writer's own.
  const std::string odd = "/odd \"program\" \\ name";
  orvi_test::WriteText(Path(".entry.odd"), Logger::TroubleShootingEntry(odd, "a\tb\n.log"));
  std::string lines;
  {
    orvi_test::StderrCapture captured;
    EXPECT_TRUE(Logger::TroubleShootingIndexWriter(folder_).Add("/this", "t.log"));
    lines = captured.Text();
  }
  for (size_t i = 0; i < planted.size(); ++i) {
    const std::string line =
        Path(".entry.planted" + std::to_string(i)) + " is no entry of the log index: removed\n";
    EXPECT_NE(lines.find(line), std::string::npos) << planted[i].name << "\n" << lines;
  }
  EXPECT_NE(lines.find(Path(".entry.fifo") + " is not a regular file: removed\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'),
            static_cast<std::ptrdiff_t>(planted.size() + 1));
  const Json::Value index = Index();
  EXPECT_EQ(index.getMemberNames(), (std::vector<std::string>{"/odd \"program\" \\ name", "/other",
                                                             "/this"}));
  EXPECT_EQ(index[odd][0].asString(), "a\tb\n.log");
  EXPECT_TRUE(Entries().empty());
}

// Programs that start together while planted entries of many names lie in the folder: each of
// them is removed by the first merge, and every program lists its name.
TEST_F(TroubleShootingIndexWriterTest, PlantedEntriesHoldUpNoProgram) {
  const std::string names = ManyNames();
  for (int i = 0; i < 8; ++i) {
    orvi_test::WriteText(Path(".entry.planted" + std::to_string(i)),
                         "{\"/p" + std::to_string(i) + "\": " + names + "}");
  }
  orvi_test::StderrCapture captured;
  std::vector<std::thread> programs;
  std::atomic<int> listed{0};
  for (int i = 0; i < 4; ++i) {
    programs.emplace_back([&, i] {
      hv_utility::fileutils::SharedFolder folder;
      ASSERT_EQ(hv_utility::fileutils::SharedFolder::Walk(dir_.path().string(), {"TroubleShoot"},
                                                           false, &folder),
                hv_utility::fileutils::SharedFolderStatus::kOpened);
      // The lock's usual limit: a program held up past it would give up.
      if (Logger::TroubleShootingIndexWriter(folder).Add("/program" + std::to_string(i), "l.log")) {
        ++listed;
      }
    });
  }
  for (std::thread& program : programs) program.join();
  EXPECT_EQ(listed.load(), 4);
  const Json::Value index = Index();
  EXPECT_EQ(index.size(), 4u);
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
