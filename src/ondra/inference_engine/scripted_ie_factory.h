// Where the detectors whose networks have no inference engine in this library ask for one. The
// library installs no maker, so they find none; a maker installed here (by a test, or by code that
// brings its own engine) is asked with the engine kind that ChooseIe gave. Not exported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace HVF {

template <typename Ie>
class ScriptedIeFactory {
 public:
  using Maker = std::function<std::unique_ptr<Ie>(int32_t engine_kind)>;

  // An empty maker removes the one installed.
  static void Install(Maker maker) {
    std::lock_guard<std::mutex> lock(Mutex());
    MakerSlot() = std::move(maker);
  }

  // Null when no maker is installed or it makes nothing.
  static std::unique_ptr<Ie> Create(int32_t engine_kind) {
    Maker maker;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      maker = MakerSlot();
    }
    return maker ? maker(engine_kind) : nullptr;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static Maker& MakerSlot() {
    static Maker maker;
    return maker;
  }
};

}  // namespace HVF
