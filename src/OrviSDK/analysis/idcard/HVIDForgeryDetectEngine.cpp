/*
 * Obtains a forgery engine through a library's exported create function and returns it through the
 * delete function in the destructor. Each object shares ownership of its library, so the library
 * object outlives the engine made from it.
 */
#include "idcard/HVIDForgeryDetectEngine.h"

#include <new>

int32_t HVIDForgeryDetectEngine::Create(std::shared_ptr<PluginLibrary> library,
                                        std::shared_ptr<HVIDForgeryDetectEngine>* out) {
  if (!library) return -51;
  auto create = reinterpret_cast<IdCard::CreateIDForgeryDetectEngineFn>(
      library->Symbol("CreateIDForgeryDetectEngine"));
  auto remove = reinterpret_cast<IdCard::DeleteIDForgeryDetectEngineFn>(
      library->Symbol("DeleteIDForgeryDetectEngine"));
  // Both exports are required before anything is made, so no engine exists that could not be
  // deleted.
  if (create == nullptr || remove == nullptr) return -51;
  IdCard::IHVIDForgeryEngine* engine = nullptr;
  create(&engine);
  if (engine == nullptr) return -51;
  out->reset(new (std::nothrow) HVIDForgeryDetectEngine(library, engine));
  if (!*out) {
    remove(&engine);
    return -2;
  }
  return 0;
}

HVIDForgeryDetectEngine::~HVIDForgeryDetectEngine() {
  auto remove = reinterpret_cast<IdCard::DeleteIDForgeryDetectEngineFn>(
      library_->Symbol("DeleteIDForgeryDetectEngine"));
  if (remove != nullptr) remove(&engine_);
}
