// Shared by the engine test suites: captured log lines and small networks
// whose outputs follow from their input.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "face_test/expect_throw_text.h"
#include "face_test/model_writer.h"

namespace qoral {
namespace kovis {
namespace test {

// Keeps every formatted line in memory.
class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line = fmt::to_string(formatted);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// Registers "CONSOLE", "SYSTEM" and "CV" over in-memory sinks before anything
// else can register them (which would open files under the default log
// directory). Each line reads "<level>|<message>".
class CapturedLog {
 public:
  // Taking the capture also puts its loggers back in place, should a test
  // that ran before in this process have replaced them.
  static CapturedLog& Get() {
    static CapturedLog log;
    log.Install();
    return log;
  }

  void Clear() {
    for (auto& entry : sinks_) entry.second->Clear();
  }

  std::vector<std::string> Lines(const std::string& logger) const {
    for (const auto& entry : sinks_) {
      if (entry.first == logger) return entry.second->Lines();
    }
    return {};
  }

  // True when `logger` holds a line of `level` whose message contains `text`.
  bool Has(const std::string& logger, const std::string& level, const std::string& text) const {
    const std::vector<std::string> lines = Lines(logger);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(level + "|", 0) == 0 && line.find(text) != std::string::npos;
    });
  }

  // The engine layer writes every line to "CONSOLE" and to "SYSTEM".
  bool HasBoth(const std::string& level, const std::string& text) const {
    return Has("CONSOLE", level, text) && Has("SYSTEM", level, text);
  }

 private:
  CapturedLog() {
    for (const char* name : {"CONSOLE", "SYSTEM", "CV"}) {
      auto sink = std::make_shared<LineSink>();
      auto logger = std::make_shared<spdlog::logger>(name, sink);
      logger->set_pattern("%l|%v");
      logger->set_level(spdlog::level::trace);
      sinks_.emplace_back(name, sink);
      loggers_.push_back(logger);
    }
  }

  void Install() {
    for (const auto& logger : loggers_) {
      if (spdlog::get(logger->name()) == logger) continue;
      spdlog::drop(logger->name());
      spdlog::register_logger(logger);
    }
  }

  std::vector<std::pair<std::string, std::shared_ptr<LineSink>>> sinks_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

// Registered before main, so before any test constructs an engine owner.
inline CapturedLog& capturedLogAtStart = CapturedLog::Get();

using face_test::ExpectThrowText;

template <typename Call>
void ExpectRuntimeError(Call call, const std::string& text) {
  ExpectThrowText<std::runtime_error>(call, text);
}

template <typename Call>
void ExpectInvalidArgument(Call call, const std::string& text) {
  ExpectThrowText<std::invalid_argument>(call, text);
}

// A network over a three-channel input "data" with two outputs: "echo", the
// input unchanged (a 1x1 identity convolution), and "avg", the mean of each
// channel.
inline void WriteEchoModel(const std::string& base) {
  face_test::ModelWriter()
      .Input("data")
      .Split("data", {"data_echo", "data_avg"})
      .Convolution("data_echo", "echo", 3, 1, 1, 0, {1, 0, 0, 0, 1, 0, 0, 0, 1})
      .GlobalPooling("data_avg", "avg", /*average=*/true)
      .Save(base);
}

}  // namespace test
}  // namespace kovis
}  // namespace qoral
