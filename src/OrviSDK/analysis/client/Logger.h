// The developer log of a client program of the SDK: one file per process below the user's data
// folder ("Halvex/OrviSDK/Developer/OrviSDK_<local time>.log"), opened for appending on the first
// message as the SDK opens the files it shares (its folders reached without following a link, a
// new file with the shared mode; a link or anything but a regular file in the way is refused with
// a line on standard error). Its folders are never created: without them nothing is written.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "hv_utility/file/fd_file.h"

namespace OrviSDKClient {

class Logger {
 public:
  // The process's logger, made when the library is loaded.
  static Logger& Instance();

  // One line; nothing for a null text or when the file could not be opened (a failed open is
  // not retried).
  void LogMessage(const char* text);
  // The log's file name, fixed on the first message; empty before it.
  std::string FileName();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  void InitializeLogger();
  std::string LinePrefix();

  static Logger s_instance;

  // Loaders in several threads share the one file.
  std::mutex mutex_;
  hv_utility::FdFile file_;
  std::string fileName_;
  bool opened_ = false;
  int32_t counter_ = 0;
  std::time_t created_;
};

// A failure line "[ERROR][function][line] message" with the message formatted printf-style; the
// file is not written.
void LogMessage(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace OrviSDKClient
