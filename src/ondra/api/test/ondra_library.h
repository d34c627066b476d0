// The built libondra.so, loaded the way the vendor SDK loads it (immediate binding, symbols looked
// up by name), and a log sink that records what the library logs.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hv_utility/logging/log_sink.h"
#include "face_test/build_dir.h"
#include "ondra/api/ondra_exports.h"

namespace ondra_test {

inline std::string OndraLibraryPath() {
  return (face_test::BuildDir() / "lib" / "libondra.so").string();
}

// Fixtures lie in the source tree beside this header. Not found through __FILE__: the build may
// record that relative to the build folder, which holds only while the test runs from there.
inline std::string OndraFixtureDir(const std::string& name) {
  return std::string(FACE_SOURCE_DIR) + "/src/ondra/api/test/fixtures/" + name + "/";
}

class OndraLibrary {
 public:
  OndraLibrary() {
    handle_ = ::dlopen(OndraLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      ADD_FAILURE() << "dlopen: " << ::dlerror();
      return;
    }
    create = Lookup<CreateOndraEngineFn>("CreateOndraEngine");
    release = Lookup<ReleaseOndraEngineFn>("ReleaseOndraEngine");
    set_log_sink = Lookup<SetOndraLogSinkFn>("SetOndraLogSink");
    set_debug_log_level = Lookup<SetDebugLogLevelFn>("SetDebugLogLevel");
    get_last_error = Lookup<OndraGetLastErrorFn>("OndraGetLastError");
  }
  ~OndraLibrary() {
    if (set_log_sink != nullptr) set_log_sink(nullptr);
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  OndraLibrary(const OndraLibrary&) = delete;
  OndraLibrary& operator=(const OndraLibrary&) = delete;

  bool loaded() const {
    return create != nullptr && release != nullptr && set_log_sink != nullptr &&
           set_debug_log_level != nullptr && get_last_error != nullptr;
  }
  void* handle() const { return handle_; }

  // A new engine, not initialised yet.
  HVF::OndraEngine* NewEngine() {
    HVF::OndraEngine* engine = nullptr;
    EXPECT_TRUE(create(&engine));
    EXPECT_NE(engine, nullptr);
    return engine;
  }

  CreateOndraEngineFn create = nullptr;
  ReleaseOndraEngineFn release = nullptr;
  SetOndraLogSinkFn set_log_sink = nullptr;
  SetDebugLogLevelFn set_debug_log_level = nullptr;
  OndraGetLastErrorFn get_last_error = nullptr;

 private:
  template <typename Fn>
  Fn Lookup(const char* name) {
    void* symbol = ::dlsym(handle_, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Fn>(symbol);
  }

  void* handle_ = nullptr;
};

// Records every line the library hands to its sink.
class SinkLines : public hv_utility::LogSink {
 public:
  struct Line {
    std::string text;
    int severity;
  };

  void OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({text, static_cast<int>(severity)});
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines whose text contains `part`.
  std::vector<Line> With(const std::string& part) const {
    std::vector<Line> found;
    for (const Line& line : lines()) {
      if (line.text.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // The message of each line: the text after the five bracketed header fields, without the
  // newline.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const Line& line : lines()) {
      size_t at = 0;
      for (int field = 0; field < 5; ++field) at = line.text.find(']', at) + 1;
      messages.push_back(line.text.substr(at, line.text.size() - at - 1));
    }
    return messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace ondra_test
