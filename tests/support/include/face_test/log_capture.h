// Records what is written to named spdlog loggers while the object lives.
// Loggers that are not registered yet are registered first as silent ones, so
// code under test that registers them later (with files in system folders)
// leaves them as they are. Levels are opened to trace for the capture and put
// back afterwards. Single-threaded use in tests: the sink list of a logger is
// changed without locking.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

namespace face_test {

class LogCapture {
 public:
  struct Message {
    std::string logger;
    spdlog::level::level_enum level;
    std::string text;
  };

  explicit LogCapture(std::initializer_list<const char*> names) : sink_(std::make_shared<Sink>()) {
    for (const char* name : names) {
      auto logger = spdlog::get(name);
      if (!logger) {
        logger =
            std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
        logger->set_level(spdlog::level::off);
        spdlog::register_logger(logger);
      }
      loggers_.emplace_back(logger, logger->level());
      logger->set_level(spdlog::level::trace);
      logger->sinks().push_back(sink_);
    }
  }
  ~LogCapture() {
    for (auto& [logger, level] : loggers_) {
      auto& sinks = logger->sinks();
      for (auto it = sinks.begin(); it != sinks.end(); ++it) {
        if (*it == sink_) {
          sinks.erase(it);
          break;
        }
      }
      logger->set_level(level);
    }
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Message> Messages() const { return sink_->Messages(); }

  // Number of messages with exactly this text written to the logger `name`.
  int Count(const std::string& name, const std::string& text) const {
    int count = 0;
    for (const Message& message : Messages()) {
      count += message.logger == name && message.text == text;
    }
    return count;
  }

  void Clear() { sink_->Clear(); }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Message> Messages() {
      std::lock_guard<std::mutex> lock(mutex_);
      return messages_;
    }
    void Clear() {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      messages_.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                           std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

   private:
    std::vector<Message> messages_;
  };

  std::shared_ptr<Sink> sink_;
  std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> loggers_;
};

}  // namespace face_test
