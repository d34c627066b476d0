/*
 * Writes log records to one file per local day. The constructor opens the file of the present
 * time; after that each record is compared with next_midnight_, and the first one at or past it
 * closes the file and opens the next. OpenFile leaves stream_ null when it throws, and sink_it_
 * takes a null stream as the sign to try again with the next record. Refuse turns each failure
 * into an exception but reports a path that keeps failing only once.
 */
#include "DailyLogFileSink.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "hv_utility/file/fd_file.h"

namespace Logger {
namespace {

namespace fu = hv_utility::fileutils;
using spdlog::log_clock;

// localtime_r fills the caller's own buffer, so other threads that convert times cannot overwrite
// the result.
std::tm DailyLocalTime(log_clock::time_point when) {
  const std::time_t seconds = log_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

// 00:00 of the day of `local`.
std::tm DailyStartOfDay(std::tm local) {
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  return local;
}

// Counts in calendar days, not in 24 hours, so a day with a clock change still ends at its
// midnight. mktime carries an overflowing day: 31 January becomes 32 January, which it turns into
// 1 February.
log_clock::time_point DailyNextMidnight(log_clock::time_point when) {
  std::tm next = DailyStartOfDay(DailyLocalTime(when));
  ++next.tm_mday;
  next.tm_isdst = -1;  // the next day's offset may differ from today's
  return log_clock::from_time_t(std::mktime(&next));
}

}  // namespace

// A refusal here throws out of the constructor, so no sink exists without having opened a file
// once.
DailyLogFileSink::DailyLogFileSink(FolderOpener open_folder, FileNamer name_file)
    : open_folder_(std::move(open_folder)), name_file_(std::move(name_file)) {
  const log_clock::time_point now = log_clock::now();
  OpenFile(DailyLocalTime(now));
  next_midnight_ = DailyNextMidnight(now);
}

DailyLogFileSink::~DailyLogFileSink() = default;

void DailyLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  // Without a file a rotation failed: its midnight is still the one to name the file after.
  if (stream_ == nullptr || msg.time >= next_midnight_) {
    // If the move at 00:00 on 2 May failed, a late record stamped 23:59 on 1 May still opens the
    // file of 2 May, while one stamped 3 May opens that of 3 May.
    const log_clock::time_point day = std::max(msg.time, next_midnight_);
    OpenFile(DailyStartOfDay(DailyLocalTime(day)));
    // Reached only when OpenFile succeeded; after a throw the missed midnight stays in place for
    // the next try.
    next_midnight_ = DailyNextMidnight(day);
  }
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (std::fwrite(formatted.data(), 1, formatted.size(), stream_.get()) != formatted.size()) {
    throw spdlog::spdlog_ex("failed writing to the daily log file", errno);
  }
}

void DailyLogFileSink::flush_() {
  if (stream_ != nullptr && std::fflush(stream_.get()) != 0) {
    throw spdlog::spdlog_ex("failed flushing the daily log file", errno);
  }
}

void DailyLogFileSink::OpenFile(const std::tm& local) {
  // The old file is closed before anything can fail, so records never go on into the file of a
  // past day.
  stream_.reset();
  fu::SharedFolder folder;
  const fu::SharedFolderStatus reached = open_folder_(&folder);
  const std::string path = name_file_(local);
  const size_t slash = path.rfind('/');
  // For "logs/a.log" the name is "a.log"; the folder part serves only for messages, as the file is
  // opened relative to the folder already reached.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (reached != fu::SharedFolderStatus::kOpened) {
    const int error = errno;
    const std::string where = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    Refuse(where, reached == fu::SharedFolderStatus::kNotFolder ? Refusal::kNotFolder
                                                                : Refusal::kNotOpened,
           error);
  }
  hv_utility::FdFile file;
  const fu::SharedFileStatus opened = folder.OpenFile(name, O_WRONLY | O_APPEND | O_CREAT, &file);
  if (opened != fu::SharedFileStatus::kOpened) {
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    Refuse(path, opened == fu::SharedFileStatus::kNotRegular ? Refusal::kNotRegular
                                                             : Refusal::kNotOpened,
           error);
  }
  std::FILE* stream = ::fdopen(file.fd(), "a");
  if (stream == nullptr) {
    const int error = errno;
    Refuse(path, Refusal::kNotOpened, error);
  }
  // The stream owns the descriptor from here and fclose closes it; giving it up before fdopen
  // succeeded would leak it on failure.
  file.Release();
  stream_.reset(stream);
  // After a success, a new refusal of the same path is reported again.
  refused_.clear();
}

void DailyLogFileSink::Refuse(const std::string& path, Refusal refusal, int error) {
  // Only the report is skipped for a repeated path; the exception below is thrown each time.
  if (refused_ != path) {
    constexpr const char kConsequence[] = "file logging stays off";
    switch (refusal) {
      case Refusal::kNotFolder:
        fu::ReportNotFolder(path, kConsequence);
        break;
      case Refusal::kNotRegular:
        fu::ReportNotRegularFile(path, kConsequence);
        break;
      case Refusal::kNotOpened:
        fu::ReportNotOpened(path, error, kConsequence);
        break;
    }
    refused_ = path;
  }
  throw spdlog::spdlog_ex("log file refused: " + path, error);
}

}  // namespace Logger
