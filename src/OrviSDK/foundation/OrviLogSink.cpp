#include "OrviLogSink.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <syslog.h>

#include <climits>
#include <memory>
#include <sstream>
#include <vector>

#include "LogConfigReader.h"
#include "LogFormatters.h"
#include "LogMessage.h"
#include "TroubleShootingIndex.h"
#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/path.h"
#include "hv_utility/file/user_folders.h"

namespace Logger {
namespace {

namespace fu = hv_utility::fileutils;

constexpr int32_t kOrviSinkSeverityNone = 5;
constexpr int kTroubleShootCandidateLimit = 100;
// "Logger.txt" holds a few lines; the index grows by a name per run.
constexpr uint64_t kOrviSinkConfigMaxSize = 1 << 20;
constexpr uint64_t kTroubleShootIndexMaxSize = 64 << 20;

using DailyFileSink =
    spdlog::sinks::daily_file_sink<std::mutex, default_daily_log_filename_calculator>;

// Threshold 0 to 4 are spdlog's trace to error; anything else switches the loggers off.
spdlog::level::level_enum OrviSinkSpdlogLevelOf(int32_t severity) {
  if (severity >= 0 && severity <= 4) return static_cast<spdlog::level::level_enum>(severity);
  return spdlog::level::off;
}

// spdlog opens the daily files itself, following links and waiting on a FIFO. So each file is
// first opened (made, with the shared mode) here, where only a regular file passes, and the
// stream spdlog then opened must be that same file. A refusal throws out of spdlog's open: at
// Initialize the file logger is not made, at a rotation the record goes to spdlog's error
// handler and the next record tries again.
spdlog::file_event_handlers OrviSinkDailyFileChecks() {
  struct Checked {
    dev_t device = 0;
    ino_t inode = 0;
    std::string refused;  // reported once, not for every record that tries again
  };
  auto checked = std::make_shared<Checked>();
  spdlog::file_event_handlers handlers;
  handlers.before_open = [checked](const spdlog::filename_t& name) {
    hv_utility::FdFile file;
    const fu::SharedFileStatus opened =
        fu::OpenSharedFile(name, O_WRONLY | O_APPEND | O_CREAT, &file);
    struct stat status;
    if (opened == fu::SharedFileStatus::kOpened && ::fstat(file.fd(), &status) == 0) {
      checked->device = status.st_dev;
      checked->inode = status.st_ino;
      return;
    }
    if (opened == fu::SharedFileStatus::kNotRegular && checked->refused != name) {
      fu::ReportNotRegularFile(name, "file logging stays off");
      checked->refused = name;
    }
    throw spdlog::spdlog_ex("log file " + name + " cannot be opened safely");
  };
  handlers.after_open = [checked](const spdlog::filename_t& name, std::FILE* stream) {
    struct stat status;
    if (::fstat(::fileno(stream), &status) != 0 || status.st_dev != checked->device ||
        status.st_ino != checked->inode) {
      throw spdlog::spdlog_ex("log file " + name + " was replaced while it was opened");
    }
  };
  return handlers;
}

}  // namespace

std::mutex OrviLogSink::g_filename_mutex_;
std::string OrviLogSink::g_filename;

spdlog::filename_t default_daily_log_filename_calculator::calc_filename(
    const spdlog::filename_t& filename, const std::tm& now_tm) {
  const size_t dot = filename.rfind('.');
  const size_t slash = filename.rfind('/');
  const bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 != filename.size() &&
                             (slash == std::string::npos || dot > slash);
  const std::string name = has_extension ? filename.substr(0, dot) : filename;
  const std::string text =
      fmt::format("{}_{:04d}-{:02d}-{:02d}_{:02d}-{:02d}.log", name, now_tm.tm_year + 1900,
                  now_tm.tm_mon + 1, now_tm.tm_mday, now_tm.tm_hour, now_tm.tm_min);
  OrviLogSink::SetCurrentFilename(text);
  return fmt::format(fmt::runtime(text), now_tm);
}

std::string OrviDataFolder(const char* leaf) {
  const std::string data = fu::GetAppDataDir(nullptr);
  if (data.empty()) return std::string();
  return data + "/Halvex/OrviSDK/" + leaf;
}

OrviLogSink::OrviLogSink() = default;

OrviLogSink::~OrviLogSink() { Finalize(); }

bool OrviLogSink::EnableFileLogging(const std::string& base_path) {
  if (initialised_) return false;
  base_path_ = base_path;
  file_ = true;
  return true;
}

bool OrviLogSink::EnableConsoleLogging() {
  if (initialised_) return false;
  console_ = true;
  return true;
}

bool OrviLogSink::EnableLogcatLogging() {
  if (initialised_) return false;
  logcat_ = true;
  return true;
}

bool OrviLogSink::SetLogSeverity(int32_t severity) {
  severity_ = severity;
  return true;
}

bool OrviLogSink::LoadConfig() {
  if (initialised_) return false;
  const std::string folder = OrviDataFolder("Developer");
  if (folder.empty() || !fu::Path::dirExists(folder)) return false;
  const std::string config_path = folder + "/Logger.txt";
  std::string text;
  const fu::SharedFileStatus read = fu::ReadSharedFile(config_path, kOrviSinkConfigMaxSize, &text);
  if (read == fu::SharedFileStatus::kNotRegular) {
    fu::ReportNotRegularFile(config_path, "file logging stays off");
  }
  if (read != fu::SharedFileStatus::kOpened) return false;
  std::istringstream config(text);
  const int32_t severity = ReadLogSeverity(config, kOrviSinkSeverityNone);
  if (severity == kOrviSinkSeverityNone) return false;
  severity_ = severity;
  base_path_ = folder + "/OrviSDK";
  file_ = true;
  return true;
}

bool OrviLogSink::Initialize() {
  try {
    if (file_) {
      spdlog::create_async<DailyFileSink>(kFileLoggerName, base_path_, 0, 0, false, 0,
                                          OrviSinkDailyFileChecks());
    }
    if (console_) {
      spdlog::syslog_logger_mt(kConsoleLoggerName, "", 0, LOG_USER, false);
    }
    const spdlog::level::level_enum level = OrviSinkSpdlogLevelOf(severity_);
    spdlog::set_default_logger(nullptr);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string("\n"));
    formatter->add_flag<O_formatter>('O').add_flag<V_formatter>('V').add_flag<N_formatter>('N');
    formatter->set_pattern(kLinePattern);
    spdlog::set_formatter(std::move(formatter));
    spdlog::set_level(level);
    spdlog::flush_every(std::chrono::seconds(5));
  } catch (const std::exception&) {
    // Loggers made before the failure stay out of use: nothing hands them records.
    spdlog::drop(kFileLoggerName);
    spdlog::drop(kConsoleLoggerName);
    return false;
  }
  LogMessage::SetLoggingTag(kOrviLogTag);
  LogMessage::SetLogSink(this);
  initialised_ = true;
  return true;
}

bool OrviLogSink::InitializeTroubleShootingLog() {
  if (!initialised_ || !file_) return false;
  const std::string folder = OrviDataFolder("TroubleShoot");
  if (folder.empty()) return false;
  if (!fu::Path::exists(folder)) {
    if (!fu::CreateDirs(folder)) return false;
    fu::EnableFilePermissionForAll(folder, true);
  }

  std::string candidate = folder + "/data.json";
  std::string existing;
  fu::SharedFileStatus read = fu::ReadSharedFile(candidate, kTroubleShootIndexMaxSize, &existing);
  const bool is_new = read == fu::SharedFileStatus::kMissing;
  if (read == fu::SharedFileStatus::kNotRegular) {
    fu::ReportNotRegularFile(candidate, "left as it is");
  }
  for (int n = 1; !is_new && read != fu::SharedFileStatus::kOpened &&
                  n <= kTroubleShootCandidateLimit;
       ++n) {
    candidate = folder + "/data.tmp." + std::to_string(n) + ".json";
    read = fu::ReadSharedFile(candidate, kTroubleShootIndexMaxSize, &existing);
  }
  if (!is_new && read != fu::SharedFileStatus::kOpened) return false;
  std::string updated;
  if (!AddToTroubleShootingIndex(existing, is_new, fu::GetExecutablePath(), CurrentFilename(),
                                 &updated)) {
    return false;
  }
  // Replaced whole, with the shared mode.
  return fu::WriteSharedFile(candidate, updated);
}

void OrviLogSink::OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) {
  if (!console_ && !file_ && !logcat_) return;
  const int32_t value = static_cast<int32_t>(severity);
  if (value < severity_ || value >= kOrviSinkSeverityNone || value < 0) return;
  const auto level = static_cast<spdlog::level::level_enum>(value);
  const spdlog::string_view_t payload(text != nullptr ? text : "");
  spdlog::apply_all(
      [&](const std::shared_ptr<spdlog::logger>& logger) { logger->log(level, payload); });
}

void OrviLogSink::Finalize() {
  if (initialised_) {
    spdlog::drop_all();
    LogMessage::SetLogSink(nullptr);
  }
  console_ = false;
  file_ = false;
  initialised_ = false;
}

std::string OrviLogSink::CurrentFilename() {
  std::lock_guard<std::mutex> lock(g_filename_mutex_);
  return g_filename;
}

void OrviLogSink::SetCurrentFilename(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_filename_mutex_);
  g_filename = name;
}

}  // namespace Logger
