/*
 * Builds seekers from a dictionary of typed parameters and answers version checks. Create refuses
 * a wrong type name or a missing dimension first, then reads the parameters and fills the caller's
 * slot inside CallCatching, which turns an exception into a result code. The engine's task force
 * is shared with each seeker it makes, so the workers can outlast the engine.
 */
#include "tovra/tovra_imp.h"

#include "tovra/call_catching.h"
#include "tovra/fast_hnsw_seeker.h"
#include "tovra/logger.h"
#include "tovra/tovra_keys.h"

namespace halvex {
namespace tovra {

namespace {

constexpr uint32_t kTovraImpMajor = 1;
constexpr uint32_t kTovraImpMinor = 0;

// The value under `key`, or `fallback` when the key is missing; BadCast for another type.
template <class T>
T TovraImpParam(const Dict& params, const char* key, T fallback) {
  if (!params.HasKey(key)) return fallback;
  // The cast needs an Any it can point to, so the value is held locally and copied out on return.
  // A stored uint32_t 16 gives 16, while a missing key gives the fallback, such as 72.
  Any value = params.Get(key);
  return *AnyCast<T>(&value);
}

}  // namespace

TovraImp::TovraImp(Result& rc) : msp_force(new TaskForce()) {
  rc = Init();
  if (HalvexFailed(rc)) {
    TovraLog("ERROR", "TovraImp", 56,
             Format("rc = Init() is failed with 0x%X and return", static_cast<unsigned>(rc)));
    msp_force.Release();
  }
}

Result TovraImp::Init() { return S_HALVEX_OK; }

Result TovraImp::CheckVersion(uint32_t& major, uint32_t& minor) {
  if (major == kTovraImpMajor && minor == kTovraImpMinor) return S_HALVEX_OK;
  TovraLog("ERROR", "CheckVersion", 68,
           Format("Required version %u.%u is not compatible with this library which is %u.%u",
                  major, minor, kTovraImpMajor, kTovraImpMinor));
  return E_HALVEX_FAIL;
}

Result TovraImp::Create(const String& type, Any out, const Dict& params) {
  if (type != kSpFastHnswSeeker) return E_HALVEX_INVALIDARG;
  if (!params.HasKey(kUInt32Dimension)) {
    TovraLog("ERROR", "Create", 132,
             "param.HasKey(UINT32_DIMENSION) is false and return E_HALVEX_FAIL.");
    return E_HALVEX_FAIL;
  }
  // Set by the seeker's constructor, which cannot return a code; rc covers only what the lambda
  // returns or throws.
  Result seeker_rc = S_HALVEX_OK;
  const Result rc = CallCatching("Create", 179, [&] {
    // All parameters are read before the slot is touched, so a value of the wrong type throws
    // while the caller's seeker is still in place.
    const uint32_t dim = TovraImpParam<uint32_t>(params, kUInt32Dimension, 0);
    const uint32_t m = TovraImpParam<uint32_t>(params, kUInt32HnswM, 72);
    const uint32_t ef_construction =
        TovraImpParam<uint32_t>(params, kUInt32HnswEfConstruction, 200);
    const uint32_t ef_search = TovraImpParam<uint32_t>(params, kUInt32HnswEfSearch, 300);
    const uint32_t profile_level = TovraImpParam<uint32_t>(params, kUInt32HnswProfileLevel, 0);
    const uint64_t min_elements = TovraImpParam<uint64_t>(params, kSizeTypeMinElementSize, 0);
    const bool temp_file_cache = TovraImpParam<bool>(params, kBoolTempFileCache, false);
    const String temp_file_cache_path =
        TovraImpParam<String>(params, kStringTempFileCachePath, String());
    SpSeeker* slot = *AnyCast<SpSeeker*>(&out);
    if (slot == nullptr) return E_HALVEX_POINTER;
    SharedPtr<TaskForce> force = msp_force;
    slot->Reset(new FastHnswSeeker(seeker_rc, force, dim, m, ef_construction, ef_search,
                                   min_elements, temp_file_cache, temp_file_cache_path,
                                   profile_level));
    return S_HALVEX_OK;
  });
  if (HalvexFailed(rc)) return rc;
  if (HalvexFailed(seeker_rc)) {
    TovraLog("ERROR", "Create", 180,
             Format("rc is failed with 0x%X and return.", static_cast<unsigned>(seeker_rc)));
    return seeker_rc;
  }
  return S_HALVEX_OK;
}

}  // namespace tovra
}  // namespace halvex
