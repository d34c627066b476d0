// Logging set-up of the in-house face library. Every component logs through
// loggers looked up by name in spdlog's process-wide registry: the console
// logger "CONSOLE" and the named file loggers "CV" (vision) and "SYSTEM". A
// message normally goes to "CONSOLE" and to one named logger; QORAL_LOG_CV and
// QORAL_LOG_SYSTEM do both in one call.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace qoral {
namespace kovis {

inline constexpr const char* kConsoleLoggerName = "CONSOLE";
inline constexpr const char* kCvLoggerName = "CV";
inline constexpr const char* kSystemLoggerName = "SYSTEM";
inline constexpr const char* kCvLogFileBaseName = "cv_log_rotate";
inline constexpr const char* kSystemLogFileBaseName = "sys_log_rotate";
inline constexpr const char* kLogFileExtension = ".log";
inline constexpr const char* kDefaultLogDirectory = "/var/log/tavrik";
inline constexpr const char* kLogSuffixEnvVar = "QORAL_LOG_SUFFIX";
inline constexpr std::size_t kLogFileMaxBytes = 8388608;
inline constexpr std::size_t kLogFileMaxFiles = 3;
inline constexpr std::size_t kLogSuffixMaxLength = 32;

// Registers "CONSOLE" when missing, then the logger `name` over a rotating file
// `<directory>/[<suffix>.]<base_name>.log`; an empty directory means the default
// one. A name that is already registered is left as it is. When the file cannot
// be opened the logger still exists but writes nothing, so the library keeps
// running with console logging only; that is reported once per process.
void LogRegister(const std::string& name, const std::string& base_name,
                 const std::string& directory = "");

// Sets the level and the flush level of "CONSOLE" and of `name` from a level
// word ("trace" ... "off"; "warn" and "err" are accepted, anything else is off).
void LogSetLevel(const std::string& name, const std::string& level_word);

// Registers "CONSOLE" and `name`, whichever is missing, as silent loggers.
void LogRegisterNull(const std::string& name);

// The level a level word stands for, as LogSetLevel reads it.
spdlog::level::level_enum ParseLogLevel(const std::string& level_word);

// The file-name prefix allowed from a raw QORAL_LOG_SUFFIX value: letters,
// digits, '-' and '_' in their order, at most 32 of them.
std::string SanitizeLogSuffix(const std::string& raw);

// The log file path LogRegister uses for `base_name` in `directory`, with the
// current QORAL_LOG_SUFFIX applied.
std::string LogFilePath(const std::string& directory, const std::string& base_name);

// Writes one message to "CONSOLE" and then to the logger `name`, skipping any
// that is not registered or filters the level out. The text is formatted once.
template <typename... Args>
void LogToConsoleAnd(const char* name, spdlog::source_loc location, spdlog::level::level_enum level,
                     fmt::format_string<Args...> format, Args&&... args) {
  auto console = spdlog::get(kConsoleLoggerName);
  auto named = spdlog::get(name);
  const bool to_console = console && console->should_log(level);
  const bool to_named = named && named->should_log(level);
  if (!to_console && !to_named) return;
  const std::string text = fmt::format(format, std::forward<Args>(args)...);
  const spdlog::string_view_t view(text);
  if (to_console) console->log(location, level, view);
  if (to_named) named->log(location, level, view);
}

}  // namespace kovis
}  // namespace qoral

#define QORAL_LOG_TO(name, lvl, ...)                                                        \
  ::qoral::kovis::LogToConsoleAnd(name, ::spdlog::source_loc{__FILE__, __LINE__, __func__}, \
                                  ::spdlog::level::lvl, __VA_ARGS__)

// QORAL_LOG_CV(info, "loaded {}", path): the level is one of spdlog's level
// names (trace, debug, info, warn, err, critical).
#define QORAL_LOG_CV(lvl, ...) QORAL_LOG_TO(::qoral::kovis::kCvLoggerName, lvl, __VA_ARGS__)
#define QORAL_LOG_SYSTEM(lvl, ...) QORAL_LOG_TO(::qoral::kovis::kSystemLoggerName, lvl, __VA_ARGS__)
