// Engine libraries for the engine bridge tests: the real libondra.so linked into a bundle folder
// of a test's own, and the scripted stand-ins built beside the tests.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "HVOndra.h"
#include "HVOndraLib.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/temp_dir.h"
#include "fake_ondra/fake_ondra_script.h"

namespace orvi_test {

// "fake_ondra", "fake_ondra_no_create" or "fake_ondra_refuse", with a trailing slash.
inline std::string FakeOndraDir(const std::string& variant = "fake_ondra") {
  return (face_test::BuildDir() / "tests" / variant).string() + "/";
}

inline std::string OndraFixtureModels() {
  return std::string(FACE_SOURCE_DIR) + "/src/ondra/api/test/fixtures/models/";
}

// A bundle folder that holds the built libondra.so.
class RealOndraBundle {
 public:
  RealOndraBundle() {
    // The engine's OpenMP runtime keeps allocations for the life of the process; kept resident,
    // they stay attributable to it (and suppressed) after the loaders close the library.
    static void* resident =
        ::dlopen((face_test::BuildDir() / "lib" / "libondra.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    EXPECT_NE(resident, nullptr);
    std::filesystem::create_symlink(face_test::BuildDir() / "lib" / "libondra.so",
                                    dir_.path() / "libondra.so");
  }
  std::string path() const { return dir_.path().string(); }
  std::shared_ptr<HVOndra> NewOndra() const {
    return std::make_shared<HVOndra>(std::make_shared<HVOndraLib>(path()));
  }

 private:
  face_test::TempDir dir_;
};

// The stand-in engine, open for the fixture's life so that its script can be read and set. A
// fixture built on it sets itself up in SetUpWithEngine and tears down in TearDownWithEngine,
// which run only once the engine is open: a test skipped for want of its build tree, or failed
// opening the engine, runs neither.
class FakeOndraTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() final {
    handle_ = ::dlopen((FakeOndraDir() + "libondra.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    auto get_script =
        reinterpret_cast<FakeOndraGetScriptFn>(::dlsym(handle_, "FakeOndraGetScript"));
    ASSERT_NE(get_script, nullptr);
    script_ = get_script();
    script_->Reset();
    engine_open_ = true;
    SetUpWithEngine();
  }
  void TearDownWithBuildTree() final {
    if (engine_open_) TearDownWithEngine();
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  virtual void SetUpWithEngine() {}
  virtual void TearDownWithEngine() {}
  std::shared_ptr<HVOndra> NewOndra() const {
    return std::make_shared<HVOndra>(std::make_shared<HVOndraLib>(FakeOndraDir()));
  }

  fake_ondra::FakeOndraScript* script_ = nullptr;

 private:
  void* handle_ = nullptr;
  bool engine_open_ = false;
};

// Polls until `done` holds; the machine may be loaded, so the bound is generous.
inline bool EventuallyTrue(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `call` on a thread of its own and gives its answer. A call that has not returned within
// `limit` is a deadlock, which no later step of the test could get out of: the program ends there
// with the failure, naming `what`. The bound is a guard, not a timing target.
template <typename Call>
auto ReturnsWithinLimit(const char* what, std::chrono::seconds limit, Call call)
    -> decltype(call()) {
  using Answer = decltype(call());
  std::promise<Answer> answered;
  std::future<Answer> answer = answered.get_future();
  std::thread caller([&] { answered.set_value(call()); });
  if (answer.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %lld s: a deadlock\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  caller.join();
  return answer.get();
}

}  // namespace orvi_test
