// A size-rotated log file, named and turned over as spdlog's rotating file
// sink does it ("x.log", then "x.1.log" the newest of the older ones), whose
// files are opened through checked descriptors: a link planted at a log name
// is not followed and a FIFO there is not waited on.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "file_descriptor.h"

namespace qoral {
namespace kovis {

class RotatingLogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens, or creates, the current file and its folder; throws
  // spdlog::spdlog_ex when the name holds anything but a regular file of a
  // single name.
  RotatingLogFileSink(std::string base_filename, std::size_t max_size, std::size_t max_files);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Every line is written at once: nothing waits in a buffer.
  void flush_() override {}

 private:
  void Open(bool truncate);
  // The files move up one number, the oldest is dropped, and the current one
  // starts empty. Renames move names, never what a link points at.
  void Rotate();

  std::string base_filename_;
  std::size_t max_size_;
  std::size_t max_files_;
  std::size_t current_size_ = 0;
  FileDescriptor file_;
};

}  // namespace kovis
}  // namespace qoral
