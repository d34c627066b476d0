// The spdlog sink of the daily log files. spdlog's own daily sink opens each file by its name,
// following links and waiting on a FIFO, and whatever is checked before or after that open can be
// swapped in between; so this sink opens the files itself, relative to their folder reached
// without following links, and writes to the stream it opened.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hv_utility/file/shared_folder.h"

namespace Logger {

class DailyLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Reaches (making it when it is missing) the folder of the log files.
  using FolderOpener = std::function<hv_utility::fileutils::SharedFolderStatus(
      hv_utility::fileutils::SharedFolder*)>;
  // The path of the log file for a local time; the file is the last component, in the folder.
  using FileNamer = std::function<std::string(const std::tm&)>;

  // Opens the file of the present time; throws spdlog::spdlog_ex when it cannot.
  DailyLogFileSink(FolderOpener open_folder, FileNamer name_file);
  ~DailyLogFileSink() override;
  DailyLogFileSink(const DailyLogFileSink&) = delete;
  DailyLogFileSink& operator=(const DailyLogFileSink&) = delete;

 protected:
  // A record at or past the next midnight first moves to the file of its day ("00-00"). When a
  // file cannot be opened the record goes to spdlog's error handler and the next one tries again.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  // Closes the current file and opens the one `name_file` gives for `local`.
  void OpenFile(const std::tm& local);
  enum class Refusal { kNotFolder, kNotRegular, kNotOpened };
  // Throws, writing the line on standard error (with the text of `error` for a file or folder
  // that cannot be opened) the first time `path` is refused.
  [[noreturn]] void Refuse(const std::string& path, Refusal refusal, int error);

  FolderOpener open_folder_;
  FileNamer name_file_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream_{nullptr, &std::fclose};
  spdlog::log_clock::time_point next_midnight_;
  std::string refused_;  // reported once, not for every record that tries again
};

}  // namespace Logger
