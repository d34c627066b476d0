// Result codes of the tovra engine: one 32-bit family, failing exactly when negative.
#pragma once

#include <cstdint>

namespace halvex {

using Result = int32_t;

constexpr Result HalvexCode(uint32_t value) { return static_cast<Result>(value); }

constexpr Result S_HALVEX_OK = HalvexCode(0x28800000u);
// Returned by the task that ends a task-force worker.
constexpr Result S_HALVEX_STOP_WORKER = HalvexCode(0x68800001u);
constexpr Result S_TOVRA_INDEX_BUILT = HalvexCode(0x68800A01u);
constexpr Result E_HALVEX_FAIL = HalvexCode(0xE8800000u);
constexpr Result E_HALVEX_INVALIDARG = HalvexCode(0xE8800001u);
constexpr Result E_HALVEX_NOTIMPL = HalvexCode(0xE8800002u);
constexpr Result E_HALVEX_OUTOFMEMORY = HalvexCode(0xE8800003u);
constexpr Result E_HALVEX_POINTER = HalvexCode(0xE8800004u);
constexpr Result E_HALVEX_NOTREADY = HalvexCode(0xE8800005u);
constexpr Result E_HALVEX_OUTOFRANGE = HalvexCode(0xE8800006u);
constexpr Result E_HALVEX_UNEXPECTED = HalvexCode(0xE8800007u);
constexpr Result E_HALVEX_NODATA = HalvexCode(0xE8800008u);
constexpr Result E_TOVRA_NOTFOUND = HalvexCode(0xE8800A01u);

constexpr bool HalvexFailed(Result rc) { return rc < 0; }

// The SDK result code of a failing engine code (0 for a success).
constexpr int HVToFRResult(Result rc) {
  if (!HalvexFailed(rc)) return 0;
  switch (rc) {
    case E_HALVEX_INVALIDARG:
      return -4;
    case E_HALVEX_NOTIMPL:
      return -3;
    case E_HALVEX_OUTOFMEMORY:
      return -2;
    case E_HALVEX_OUTOFRANGE:
      return -5;
    case E_TOVRA_NOTFOUND:
      return -10;
    default:
      return -1;
  }
}

}  // namespace halvex
