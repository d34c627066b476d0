// The library's own log sink: daily log files through spdlog (switched on by the developer
// file "Logger.txt"), optionally the system log, and the trouble-shooting index "data.json".
#pragma once

#include <spdlog/common.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "hv_utility/logging/log_sink.h"

namespace Logger {

// The daily files' naming rule: "<base without extension>_YYYY-MM-DD_HH-MM.log", then used as a
// fmt pattern over the time (braces that do not form one throw).
struct default_daily_log_filename_calculator {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& filename,
                                          const std::tm& now_tm);
};

class OrviLogSink : public hv_utility::LogSink {
 public:
  OrviLogSink();
  ~OrviLogSink() override;
  OrviLogSink(const OrviLogSink&) = delete;
  OrviLogSink& operator=(const OrviLogSink&) = delete;

  // The Enable members refuse (false) once initialised.
  bool EnableFileLogging(const std::string& base_path);
  bool EnableConsoleLogging();
  bool EnableLogcatLogging();
  // Lowest severity that is written; existing loggers keep their level.
  bool SetLogSeverity(int32_t severity);

  // Reads "<data>/Halvex/OrviSDK/Developer/Logger.txt"; true when it switched file logging on.
  bool LoadConfig();
  // Creates the loggers and installs this sink as the process-wide record sink. A base path that
  // holds a brace is refused with a line on standard error.
  bool Initialize();
  // Adds this run's log file to the index of the executable; true when the index was written.
  bool InitializeTroubleShootingLog();
  void OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) override;
  // Drops every logger of the (library's own) spdlog registry and uninstalls the record sink.
  void Finalize();

  // The name the file rule computed last; empty until a file was opened.
  static std::string CurrentFilename();
  static void SetCurrentFilename(const std::string& name);

  static constexpr const char kFileLoggerName[] = "async_file_logger";
  static constexpr const char kConsoleLoggerName[] = "console";
  static constexpr const char kLinePattern[] = "%N\t%O\t[%t] [%l][%T.%e] %V\t";

 private:
  // The file logger over the daily files; false (the reason on standard error) when it is refused.
  // spdlog's errors are thrown.
  bool CreateFileLogger();

  bool console_ = false;
  bool file_ = false;
  std::string base_path_;
  // The folder of the daily files: `log_folders_` below `log_root_`, one at a time.
  std::string log_root_;
  std::vector<std::string> log_folders_;
  int32_t severity_ = 5;
  bool initialised_ = false;
  bool logcat_ = false;

  static std::mutex g_filename_mutex_;
  static std::string g_filename;
};

}  // namespace Logger
