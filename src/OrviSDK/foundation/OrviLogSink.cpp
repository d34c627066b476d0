/*
 * Passes the library's log records on to spdlog loggers. Outputs are chosen first, through the
 * Enable members or LoadConfig; Initialize then creates the loggers, sets their pattern and level
 * and installs this object as the record sink. From then on OnLogMessage filters each record by
 * severity and gives it to every registered logger, until Finalize drops them and allows a new
 * setup. The last computed file name is shared by all instances under a mutex, and the
 * trouble-shooting index takes it from there.
 */
#include "OrviLogSink.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#include <syslog.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "DailyLogFileSink.h"
#include "LogConfigReader.h"
#include "LogFormatters.h"
#include "LogMessage.h"
#include "TroubleShootingIndexWriter.h"
#include "hv_utility/file/shared_folder.h"
#include "hv_utility/file/user_folders.h"

namespace Logger {
namespace {

namespace fu = hv_utility::fileutils;

constexpr int32_t kOrviSinkSeverityNone = 5;
// "Logger.txt" holds a few lines.
constexpr uint64_t kOrviSinkConfigMaxSize = 1 << 20;

const std::vector<std::string> kOrviSinkDeveloperFolders = {"Halvex", "OrviSDK", "Developer"};
const std::vector<std::string> kOrviSinkTroubleShootFolders = {"Halvex", "OrviSDK", "TroubleShoot"};

// Threshold 0 to 4 are spdlog's trace to error; anything else switches the loggers off.
spdlog::level::level_enum OrviSinkSpdlogLevelOf(int32_t severity) {
  if (severity >= 0 && severity <= 4) return static_cast<spdlog::level::level_enum>(severity);
  return spdlog::level::off;
}

// The library's folder `names` below the user's data folder, reached without following links.
// A link or file in the way is refused with a line on standard error.
fu::SharedFolderStatus OrviSinkWalk(const std::vector<std::string>& names, bool create,
                                    const char* consequence, fu::SharedFolder* folder) {
  const std::string data = fu::GetAppDataDir(nullptr);
  // Without a data folder there is nothing to walk, and the result is the same as for a missing
  // folder.
  if (data.empty()) return fu::SharedFolderStatus::kMissing;
  const fu::SharedFolderStatus reached = fu::SharedFolder::Walk(data, names, create, folder);
  if (reached == fu::SharedFolderStatus::kNotFolder) {
    std::string path = data;
    for (const std::string& name : names) path += "/" + name;
    fu::ReportNotFolder(path, consequence);
  }
  return reached;
}

}  // namespace

std::mutex OrviLogSink::g_filename_mutex_;
std::string OrviLogSink::g_filename;

spdlog::filename_t default_daily_log_filename_calculator::calc_filename(
    const spdlog::filename_t& filename, const std::tm& now_tm) {
  const size_t dot = filename.rfind('.');
  const size_t slash = filename.rfind('/');
  // A dot starts an extension only after the last slash and when it is neither the first nor the
  // last character: "/logs/app.txt" is cut to "/logs/app", while "/my.dir/app" stays whole.
  const bool has_extension = dot != std::string::npos && dot != 0 && dot + 1 != filename.size() &&
                             (slash == std::string::npos || dot > slash);
  const std::string name = has_extension ? filename.substr(0, dot) : filename;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written as 2024-01.
  const std::string text =
      fmt::format("{}_{:04d}-{:02d}-{:02d}_{:02d}-{:02d}.log", name, now_tm.tm_year + 1900,
                  now_tm.tm_mon + 1, now_tm.tm_mday, now_tm.tm_hour, now_tm.tm_min);
  // Stored before the time pattern is applied. The stored and the returned name agree as long as
  // the text has no braces, which CreateFileLogger checks for the base path.
  OrviLogSink::SetCurrentFilename(text);
  return fmt::format(fmt::runtime(text), now_tm);
}

OrviLogSink::OrviLogSink() = default;

OrviLogSink::~OrviLogSink() { Finalize(); }

bool OrviLogSink::EnableFileLogging(const std::string& base_path) {
  if (initialised_) return false;
  base_path_ = base_path;
  // A folder the caller chose: opened by its path as it stands.
  const size_t slash = base_path.rfind('/');
  // "/tmp/app" gives "/tmp", "app" gives the current folder, and "/app" gives "/", for which the
  // one character is kept.
  log_root_ = slash == std::string::npos ? "." : base_path.substr(0, slash == 0 ? 1 : slash);
  // Drops folder names left by an earlier LoadConfig, so that the files go directly into the root.
  log_folders_.clear();
  file_ = true;
  return true;
}

// The output chosen here is the system log: Initialize creates a syslog logger for this flag.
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

// OnLogMessage uses the new value at once. After Initialize with 2, raising it to 3 takes effect,
// but lowering it to 1 does not, because the loggers still drop what is below their own level 2.
bool OrviLogSink::SetLogSeverity(int32_t severity) {
  severity_ = severity;
  return true;
}

bool OrviLogSink::LoadConfig() {
  if (initialised_) return false;
  fu::SharedFolder folder;
  // Reading the configuration must not create the folder, hence false.
  if (OrviSinkWalk(kOrviSinkDeveloperFolders, false, "file logging stays off", &folder) !=
      fu::SharedFolderStatus::kOpened) {
    return false;
  }
  std::string text;
  const fu::SharedFileStatus read = folder.ReadFile("Logger.txt", kOrviSinkConfigMaxSize, &text);
  if (read == fu::SharedFileStatus::kNotRegular) {
    fu::ReportNotRegularFile(folder.PathOf("Logger.txt"), "file logging stays off");
  }
  if (read != fu::SharedFileStatus::kOpened) return false;
  std::istringstream config(text);
  const int32_t severity = ReadLogSeverity(config, kOrviSinkSeverityNone);
  // Severity 5 means no logging and leaves the members untouched.
  if (severity == kOrviSinkSeverityNone) return false;
  severity_ = severity;
  base_path_ = folder.PathOf("OrviSDK");
  // Root and folder names are kept apart so that the folder can be walked again, name by name,
  // whenever a daily file is opened.
  log_root_ = fu::GetAppDataDir(nullptr);
  log_folders_ = kOrviSinkDeveloperFolders;
  file_ = true;
  return true;
}

bool OrviLogSink::Initialize() {
  try {
    if (file_ && !CreateFileLogger()) return false;
    if (console_) {
      spdlog::syslog_logger_mt(kConsoleLoggerName, "", 0, LOG_USER, false);
    }
    const spdlog::level::level_enum level = OrviSinkSpdlogLevelOf(severity_);
    // Takes spdlog's default logger out of the registry; otherwise OnLogMessage, which writes to
    // every registered logger, would also print through it.
    spdlog::set_default_logger(nullptr);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                                 std::string("\n"));
    // The custom flags must be known before set_pattern, which compiles the pattern with the flags
    // present at that moment.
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
  // Installed only after the loggers have their format and level, so no record arrives through the
  // sink before that.
  LogMessage::SetLogSink(this);
  initialised_ = true;
  return true;
}

bool OrviLogSink::CreateFileLogger() {
  // The file rule reads the base path as a time pattern, so braces in it (from the data folder's
  // path) would name a file in another folder than the one the configuration came from, or none.
  if (base_path_.find_first_of("{}") != std::string::npos) {
    std::fprintf(stderr,
                 "%s holds a brace, which the daily log file's name would read as a time field: "
                 "file logging stays off\n",
                 base_path_.c_str());
    return false;
  }
  // The callbacks are stored in the file sink and run after this function has returned, so they
  // capture copies and do not depend on this object.
  const std::string root = log_root_;
  const std::vector<std::string> names = log_folders_;
  const std::string base = base_path_;
  spdlog::create_async<DailyLogFileSink>(
      kFileLoggerName, DailyLogFileSink::FolderOpener([root, names](fu::SharedFolder* folder) {
        // A Developer folder removed while the program runs is made again at the rotation.
        return fu::SharedFolder::Walk(root, names, true, folder);
      }),
      DailyLogFileSink::FileNamer([base](const std::tm& local) {
        return default_daily_log_filename_calculator::calc_filename(base, local);
      }));
  return true;
}

bool OrviLogSink::InitializeTroubleShootingLog() {
  if (!initialised_ || !file_) return false;
  fu::SharedFolder folder;
  if (OrviSinkWalk(kOrviSinkTroubleShootFolders, true, "the log index is left as it is", &folder) !=
      fu::SharedFolderStatus::kOpened) {
    return false;
  }
  return TroubleShootingIndexWriter(folder).Add(fu::GetExecutablePath(), CurrentFilename());
}

void OrviLogSink::OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) {
  if (!console_ && !file_ && !logcat_) return;
  const int32_t value = static_cast<int32_t>(severity);
  // With threshold 2, severities 2 to 4 pass and 1 is dropped. The range check also keeps the cast
  // below within spdlog's trace to error; at the default threshold of 5 nothing passes.
  if (value < severity_ || value >= kOrviSinkSeverityNone || value < 0) return;
  const auto level = static_cast<spdlog::level::level_enum>(value);
  const spdlog::string_view_t payload(text != nullptr ? text : "");
  // The registry stays locked during the walk, so the callback must not register or drop loggers.
  spdlog::apply_all(
      [&](const std::shared_ptr<spdlog::logger>& logger) { logger->log(level, payload); });
}

void OrviLogSink::Finalize() {
  // A sink that was never initialised leaves the registry and the installed record sink alone,
  // since they may belong to another instance.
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
