/*
 * Makes an OCR engine through symbols looked up in the loaded library and gives it back through
 * that same library, which the holder keeps loaded until then.
 */
#include "idcard/HVVarnelEngine.h"

#include <new>

std::shared_ptr<HVVarnelEngine> HVVarnelEngine::Create(std::shared_ptr<PluginLibrary> library) {
  if (!library) return nullptr;
  auto create =
      reinterpret_cast<Varnel::CreateVarnelEngineFn>(library->Symbol("CreateVarnelEngine"));
  // The release symbol is checked before anything is created, so no engine is made that could not
  // be given back.
  if (create == nullptr || library->Symbol("ReleaseVarnelEngine") == nullptr) return nullptr;
  Varnel::IVarnelEngine* engine = nullptr;
  if (!create(&engine) || engine == nullptr) return nullptr;
  std::shared_ptr<HVVarnelEngine> holder(new (std::nothrow) HVVarnelEngine(library, engine));
  if (!holder) {
    reinterpret_cast<Varnel::ReleaseVarnelEngineFn>(library->Symbol("ReleaseVarnelEngine"))(engine);
  }
  return holder;
}

HVVarnelEngine::~HVVarnelEngine() {
  auto release =
      reinterpret_cast<Varnel::ReleaseVarnelEngineFn>(library_->Symbol("ReleaseVarnelEngine"));
  if (release != nullptr) release(engine_);
}
