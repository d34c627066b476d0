/*
 * Creates the engine object and puts it in the caller's smart pointer. Failure arrives by two
 * routes: an exception turned into a code by CallCatching, or a failed code left in engine_rc by a
 * constructor that returned normally.
 */
#include "tovra/call_catching.h"
#include "tovra/logger.h"
#include "tovra/tovra_imp.h"

extern "C" halvex::Result CreateTovra(halvex::tovra::SpTovra* psp_tovra) {
  using halvex::Result;
  if (psp_tovra == nullptr) {
    halvex::TovraLog("ERROR", "CreateTovra", 262, "psp_tovra is null and return E_HALVEX_POINTER.");
    return halvex::E_HALVEX_POINTER;
  }
  Result engine_rc = halvex::S_HALVEX_OK;
  const Result rc = halvex::CallCatching("CreateTovra", 264, [&] {
    psp_tovra->Reset(new halvex::tovra::TovraImp(engine_rc));
    return halvex::S_HALVEX_OK;
  });
  if (halvex::HalvexFailed(rc)) return rc;
  if (halvex::HalvexFailed(engine_rc)) {
    halvex::TovraLog(
        "ERROR", "CreateTovra", 265,
        halvex::Format("rc is failed with 0x%X and return.", static_cast<unsigned>(engine_rc)));
    return engine_rc;
  }
  return halvex::S_HALVEX_OK;
}
