// The daily log files' sink, driven directly: its namer is the last step before a file is opened,
// which is where a program racing it would plant a link or a FIFO.
#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DailyLogFileSink.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

namespace fs = std::filesystem;
namespace fu = hv_utility::fileutils;

// A log folder of its own, files named after their minute; `plant_` runs on the path the sink
// is about to open, on the `plant_at_`th naming (1: the first file, 2: the first rotation).
class DailyLogFileSinkTest : public testing::Test {
 protected:
  DailyLogFileSinkTest() { fs::create_directories(folder_); }

  std::shared_ptr<Logger::DailyLogFileSink> MakeSink() {
    auto sink = std::make_shared<Logger::DailyLogFileSink>(
        [this](fu::SharedFolder* folder) {
          return fu::SharedFolder::Walk(dir_.path().string(), {"Developer"}, true, folder);
        },
        [this](const std::tm& local) {
          names_.push_back(local);
          const std::string path = PathFor(local);
          if (static_cast<int>(names_.size()) == plant_at_ && plant_) plant_(path);
          return path;
        });
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v"));
    return sink;
  }

  std::string PathFor(const std::tm& local) const {
    char name[32];
    std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M.log", &local);
    return folder_ + "/" + name;
  }
  std::string PathFor(spdlog::log_clock::time_point when, bool midnight) const {
    const std::time_t seconds = spdlog::log_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    if (midnight) local.tm_hour = local.tm_min = 0;
    return PathFor(local);
  }

  static void Log(Logger::DailyLogFileSink* sink, const std::string& text,
                  spdlog::log_clock::time_point when = spdlog::log_clock::now()) {
    spdlog::details::log_msg record(spdlog::source_loc{}, "test", spdlog::level::info, text);
    record.time = when;
    sink->log(record);
    sink->flush();
  }

  // The planted things: a link to a hard link of the file the sink has just made (so that even
  // the device and inode of the stream opened through it are the file's), a link to a file
  // elsewhere and a FIFO, each renamed over the name, and a hard link to a file elsewhere.
  std::vector<std::pair<const char*, std::function<void(const std::string&)>>> Plants() {
    return {
        {"a link to the same file under another name",
         [this](const std::string& path) {
           orvi_test::WriteText(path, "");
           ASSERT_EQ(::link(path.c_str(), captured_.c_str()), 0);
           RenameOver(path, [this](const std::string& at) {
             return ::symlink(captured_.c_str(), at.c_str());
           });
         }},
        {"a link to a file elsewhere",
         [this](const std::string& path) {
           orvi_test::WriteText(captured_, "");
           RenameOver(path, [this](const std::string& at) {
             return ::symlink(captured_.c_str(), at.c_str());
           });
         }},
        {"a FIFO",
         [](const std::string& path) {
           RenameOver(path, [](const std::string& at) { return ::mkfifo(at.c_str(), 0600); });
         }},
        {"a hard link to a file elsewhere",
         [this](const std::string& path) {
           orvi_test::WriteText(captured_, "");
           RenameOver(path, [this](const std::string& at) {
             return ::link(captured_.c_str(), at.c_str());
           });
         }},
    };
  }

  static void RenameOver(const std::string& path,
                         const std::function<int(const std::string&)>& make) {
    const std::string made = path + ".planted";
    ASSERT_EQ(make(made), 0);
    ASSERT_EQ(::rename(made.c_str(), path.c_str()), 0);
  }

  face_test::TempDir dir_;
  const std::string folder_ = dir_ / "Developer";
  const std::string captured_ = dir_ / "captured";
  std::vector<std::tm> names_;
  int plant_at_ = 0;
  std::function<void(const std::string&)> plant_;
};

TEST_F(DailyLogFileSinkTest, APlantedFileIsRefusedWhenTheSinkStarts) {
  for (const auto& [name, plant] : Plants()) {
    SCOPED_TRACE(name);
    fs::remove_all(folder_);
    fs::remove(captured_);
    names_.clear();
    plant_at_ = 1;
    plant_ = plant;
    orvi_test::StderrCapture captured;
    EXPECT_THROW(MakeSink(), spdlog::spdlog_ex);
    ASSERT_EQ(names_.size(), 1u);
    const std::string path = PathFor(names_[0]);
    EXPECT_EQ(captured.Text(), path + " is not a regular file: file logging stays off\n");
    EXPECT_TRUE(!fs::is_regular_file(fs::symlink_status(path)) || fs::hard_link_count(path) > 1);
    if (fs::exists(captured_)) {
      EXPECT_EQ(orvi_test::ReadText(captured_), "");
    }
  }
}

// At the first record past midnight the sink moves to the day's file; a file planted there takes
// no record, and once it is gone the next record opens the day's file.
TEST_F(DailyLogFileSinkTest, APlantedFileIsRefusedAtTheRotation) {
  const auto tomorrow = spdlog::log_clock::now() + std::chrono::hours(24);
  for (const auto& [name, plant] : Plants()) {
    SCOPED_TRACE(name);
    fs::remove_all(folder_);
    fs::remove(captured_);
    names_.clear();
    plant_at_ = 2;
    plant_ = plant;
    const auto sink = MakeSink();
    Log(sink.get(), "today");
    const std::string today = PathFor(names_[0]);
    const std::string day = PathFor(tomorrow, true);
    {
      orvi_test::StderrCapture captured;
      EXPECT_THROW(Log(sink.get(), "tomorrow", tomorrow), spdlog::spdlog_ex);
      EXPECT_THROW(Log(sink.get(), "again"), spdlog::spdlog_ex);
      EXPECT_EQ(captured.Text(), day + " is not a regular file: file logging stays off\n");
    }
    if (fs::exists(captured_)) {
      EXPECT_EQ(orvi_test::ReadText(captured_), "");
    }
    fs::remove(day);
    Log(sink.get(), "later", tomorrow);
    EXPECT_EQ(orvi_test::ReadText(today), "today\n");
    EXPECT_EQ(orvi_test::ReadText(day), "later\n");
  }
}

// A file that cannot be opened at all says why, once, and logging stays off.
TEST_F(DailyLogFileSinkTest, AFileThatCannotBeOpenedSaysWhy) {
  const std::string path = folder_ + "/" + std::string(300, 'x') + ".log";
  orvi_test::StderrCapture captured;
  EXPECT_THROW(std::make_shared<Logger::DailyLogFileSink>(
                   [this](fu::SharedFolder* folder) {
                     return fu::SharedFolder::Walk(dir_.path().string(), {"Developer"}, true,
                                                   folder);
                   },
                   [&](const std::tm&) { return path; }),
               spdlog::spdlog_ex);
  EXPECT_EQ(captured.Text(), path + " cannot be opened: File name too long: file logging stays off\n");
}

// Files after the first are named after the midnight that began their day; the folder, when it
// was removed meanwhile, is made again.
TEST_F(DailyLogFileSinkTest, TheRotationNamesTheDayAndMakesTheFolderAgain) {
  const auto sink = MakeSink();
  Log(sink.get(), "today");
  fs::remove_all(folder_);
  const auto tomorrow = spdlog::log_clock::now() + std::chrono::hours(24);
  Log(sink.get(), "tomorrow", tomorrow);
  Log(sink.get(), "later tomorrow", tomorrow + std::chrono::seconds(1));
  ASSERT_EQ(names_.size(), 2u);
  EXPECT_EQ(names_[1].tm_hour, 0);
  EXPECT_EQ(names_[1].tm_min, 0);
  EXPECT_EQ(orvi_test::ReadText(PathFor(tomorrow, true)), "tomorrow\nlater tomorrow\n");
  struct stat status {};
  ASSERT_EQ(::stat(folder_.c_str(), &status), 0);
  const mode_t mode = status.st_mode & 07777;
  EXPECT_TRUE(mode == 0775 || mode == 0755) << std::oct << mode;
}

}  // namespace
