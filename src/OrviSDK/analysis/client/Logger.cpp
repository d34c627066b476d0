/*
 * Appends numbered, time-stamped lines to the process's developer log. The free LogMessage formats
 * a failure line and hands it to the one Logger, whose member of the same name opens the file on
 * first use and writes the line. InitializeLogger and LinePrefix change the file, its name and the
 * counter without locking, so they must be called with the mutex held, as that member does.
 */
#include "client/Logger.h"

#include <errno.h>
#include <fcntl.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "client/AppDataDir.h"
#include "hv_utility/file/shared_folder.h"

namespace OrviSDKClient {

Logger Logger::s_instance;

Logger& Logger::Instance() { return s_instance; }

// This start time gives both the file name and the zero point of the elapsed seconds in each line.
Logger::Logger() : created_(std::time(nullptr)) {}

void Logger::InitializeLogger() {
  // Set before anything can fail, so that a failed open is attempted and reported once, not for
  // each message.
  opened_ = true;
  std::tm local{};
  ::localtime_r(&created_, &local);
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 give 2025-03.
  std::snprintf(name, sizeof(name), "OrviSDK_%4d-%02d-%02d_%02d-%02d.log", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  // Stored before the folder is opened, so FileName answers a path even when no file could be
  // opened.
  fileName_ = GetAppDataDir() + "/Halvex/OrviSDK/Developer/" + name;
  namespace fu = hv_utility::fileutils;
  fu::SharedFolder developer;
  if (OpenOrviFolder("Developer", "not written", &developer) != fu::SharedFolderStatus::kOpened) {
    return;
  }
  switch (developer.OpenFile(name, O_WRONLY | O_APPEND | O_CREAT, &file_)) {
    case fu::SharedFileStatus::kOpened:
      break;
    case fu::SharedFileStatus::kNotRegular:
      fu::ReportNotRegularFile(fileName_, "not written");
      break;
    default:
      fu::ReportNotOpened(fileName_, errno, "not written");
  }
}

std::string Logger::LinePrefix() {
  const auto now = std::chrono::system_clock::now();
  const int64_t nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const double seconds = static_cast<double>(nanoseconds) / 1e9 - static_cast<double>(created_);
  const std::time_t whole = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&whole, &local);
  // For 1234567890 nanoseconds the division gives 1234 and the remainder 234.
  const long milliseconds = static_cast<long>((nanoseconds / 1000000) % 1000);
  const long thread = static_cast<long>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  char prefix[160];
  std::snprintf(prefix, sizeof(prefix), "%08d\t%10.9f\t[%ld] [%02d:%02d:%02d.%03ld] [OrviSDKLib]",
                counter_, seconds, thread, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
  ++counter_;
  return prefix;
}

void Logger::LogMessage(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!opened_) InitializeLogger();
  // Tested before LinePrefix, so the counter advances only for lines handed to the file.
  if (!file_.IsValid()) return;
  const std::string line = LinePrefix() + text + "\n";
  file_.WriteAll(line.data(), line.size());
}

std::string Logger::FileName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileName_;
}

void LogMessage(const char* /*file*/, const char* function, int line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measure;
  // A va_list can be walked only once, and the text is formatted twice: first to measure it, then
  // to fill the buffer.
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // One byte more for the terminator; an empty or failed formatting leaves an empty string.
  std::vector<char> message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size(), format, arguments);
  va_end(arguments);
  const int size = std::snprintf(nullptr, 0, "[ERROR][%s][%d] %s", function, line, message.data());
  std::vector<char> text(size > 0 ? static_cast<size_t>(size) + 1 : 1, '\0');
  if (size > 0) {
    std::snprintf(text.data(), text.size(), "[ERROR][%s][%d] %s", function, line, message.data());
  }
  Logger::Instance().LogMessage(text.data());
}

}  // namespace OrviSDKClient
