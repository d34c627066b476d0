/*
 * Sets up named spdlog loggers, keeping its state in spdlog's process-wide registry and one
 * once-flag. A registration first makes sure of the console logger, then builds a path from the
 * directory, an environment suffix and a base name, and opens a rotating file sink there. When the
 * sink cannot be opened, a silent logger takes the name and the console carries on. A name already
 * in the registry keeps its logger, so the first registration decides where messages go.
 */
#include "log_utils.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "custom_formatter.h"
#include "rotating_log_file_sink.h"

namespace qoral {
namespace kovis {

namespace {

// A word's index is cast to spdlog's level number, so the order must follow level_enum: "error" at
// index 4 becomes err.
constexpr std::array<const char*, 7> kLevelWords = {"trace", "debug",    "info", "warning",
                                                    "error", "critical", "off"};

// A concurrent registration of the same name may win between our look-up and
// our insertion; the first one registered stays.
void RegisterIfAbsent(const std::shared_ptr<spdlog::logger>& logger) {
  try {
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
  }
}

std::shared_ptr<spdlog::logger> MakeNullLogger(const std::string& name) {
  auto logger =
      std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::off);
  return logger;
}

void EnsureConsoleLogger() {
  if (spdlog::get(kConsoleLoggerName)) return;
  auto logger = std::make_shared<spdlog::logger>(
      kConsoleLoggerName, std::make_shared<spdlog::sinks::stdout_color_sink_mt>());
  logger->set_formatter(std::make_unique<CustomFormatter>(true));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  RegisterIfAbsent(logger);
}

void ReportConsoleOnlyOnce(const std::string& path, const std::exception& error) {
  // The flag belongs to the process, not to a path: when a second log file fails too, nothing more
  // is reported.
  static std::once_flag reported;
  std::call_once(reported, [&] {
    if (auto console = spdlog::get(kConsoleLoggerName)) {
      console->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::warn,
                   "Cannot write log file {} ({}); logging to the console only", path,
                   error.what());
    }
  });
}

bool IsSuffixChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

}  // namespace

std::string SanitizeLogSuffix(const std::string& raw) {
  std::string suffix;
  for (char c : raw) {
    if (suffix.size() == kLogSuffixMaxLength) break;
    // isalnum is locale-dependent; the file names stay plain ASCII.
    if (static_cast<unsigned char>(c) < 0x80 && IsSuffixChar(c)) suffix.push_back(c);
  }
  return suffix;
}

std::string LogFilePath(const std::string& directory, const std::string& base_name) {
  const char* raw_suffix = std::getenv(kLogSuffixEnvVar);
  // getenv gives null for an unset variable, from which a std::string must not be built.
  const std::string suffix = raw_suffix ? SanitizeLogSuffix(raw_suffix) : std::string();
  std::string path = (directory.empty() ? std::string(kDefaultLogDirectory) : directory) + "/";
  // A suffix with no usable character adds no dot either; "cam1" and "/logs" give "/logs/cam1."
  // before the base name.
  if (!suffix.empty()) path += suffix + ".";
  return path + base_name + kLogFileExtension;
}

void LogRegister(const std::string& name, const std::string& base_name,
                 const std::string& directory) {
  // The console comes first because the failure branch below reports through it.
  EnsureConsoleLogger();
  if (spdlog::get(name)) return;
  const std::string path = LogFilePath(directory, base_name);
  std::shared_ptr<spdlog::logger> logger;
  try {
    auto sink = std::make_shared<RotatingLogFileSink>(path, kLogFileMaxBytes, kLogFileMaxFiles);
    logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  } catch (const std::exception& error) {
    ReportConsoleOnlyOnce(path, error);
    // The silent logger occupies the name, so a later call with a usable directory returns early
    // instead of trying again.
    RegisterIfAbsent(MakeNullLogger(name));
    return;
  }
  logger->set_formatter(std::make_unique<CustomFormatter>(false));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  RegisterIfAbsent(logger);
}

// Matching is case-sensitive, and an unknown word turns logging off: "INFO" gives off.
spdlog::level::level_enum ParseLogLevel(const std::string& level_word) {
  for (std::size_t i = 0; i < kLevelWords.size(); ++i) {
    if (level_word == kLevelWords[i]) return static_cast<spdlog::level::level_enum>(i);
  }
  if (level_word == "warn") return spdlog::level::warn;
  if (level_word == "err") return spdlog::level::err;
  return spdlog::level::off;
}

void LogSetLevel(const std::string& name, const std::string& level_word) {
  const auto level = ParseLogLevel(level_word);
  for (const auto& logger : {spdlog::get(kConsoleLoggerName), spdlog::get(name)}) {
    if (!logger) continue;
    logger->set_level(level);
    logger->flush_on(level);
  }
}

// Names taken here make a later LogRegister return before it opens a file.
void LogRegisterNull(const std::string& name) {
  if (!spdlog::get(kConsoleLoggerName)) RegisterIfAbsent(MakeNullLogger(kConsoleLoggerName));
  if (!spdlog::get(name)) RegisterIfAbsent(MakeNullLogger(name));
}

}  // namespace kovis
}  // namespace qoral
