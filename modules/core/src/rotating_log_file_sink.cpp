#include "rotating_log_file_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <spdlog/details/os.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "file_utils.h"

namespace qoral {
namespace kovis {

namespace {

// Log files are created as spdlog creates them: readable as the creation mask
// allows.
constexpr mode_t kLogFileMode = 0666;

std::string RotatedName(const std::string& base, std::size_t index) {
  return spdlog::sinks::rotating_file_sink_mt::calc_filename(base, index);
}

}  // namespace

RotatingLogFileSink::RotatingLogFileSink(std::string base_filename, std::size_t max_size,
                                         std::size_t max_files)
    : base_filename_(std::move(base_filename)), max_size_(max_size), max_files_(max_files) {
  spdlog::details::os::create_dir(spdlog::details::os::dir_name(base_filename_));
  Open(false);
}

void RotatingLogFileSink::Open(bool truncate) {
  file_ = OpenRegularFileForAppending(base_filename_, kLogFileMode);
  struct stat status {};
  if (!file_.IsOpen() || (truncate && ::ftruncate(file_.Get(), 0) != 0) ||
      ::fstat(file_.Get(), &status) != 0) {
    const int error = errno;
    file_.Close();
    spdlog::throw_spdlog_ex(
        "Failed opening log file " + base_filename_ + " (not a regular file of one name?)", error);
  }
  current_size_ = static_cast<std::size_t>(status.st_size);
}

void RotatingLogFileSink::Rotate() {
  file_.Close();
  for (std::size_t i = max_files_; i > 0; --i) {
    // A missing file is no failure; any other failed rename still leaves the
    // current file emptied below, so that it never grows past its limit.
    std::rename(RotatedName(base_filename_, i - 1).c_str(), RotatedName(base_filename_, i).c_str());
  }
  Open(true);
}

void RotatingLogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (!file_.IsOpen()) Open(false);
  if (current_size_ + formatted.size() > max_size_ && current_size_ > 0) Rotate();
  if (!WriteAll(file_.Get(), formatted.data(), formatted.size())) {
    spdlog::throw_spdlog_ex("Failed writing to log file " + base_filename_, errno);
  }
  current_size_ += formatted.size();
}

}  // namespace kovis
}  // namespace qoral
