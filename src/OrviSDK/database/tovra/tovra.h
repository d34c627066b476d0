// The tovra engine: checks its version and makes seekers by type name.
#pragma once

#include <cstdint>

#include "tovra/any.h"
#include "tovra/dict.h"
#include "tovra/halvex_string.h"
#include "tovra/seeker.h"
#include "tovra/shared_ptr.h"
#include "tovra/tovra_codes.h"

namespace halvex {
namespace tovra {

class Tovra {
 public:
  virtual ~Tovra() = default;
  virtual Result CheckVersion(uint32_t& major, uint32_t& minor) = 0;
  // `out` holds a SharedPtr<Seeker>* whose seeker is replaced on success. Parameter values:
  // uint32_t, uint64_t (the minimum element size), bool and String, as the keys name them.
  virtual Result Create(const String& type, Any out, const Dict& params) = 0;
};

using SpTovra = SharedPtr<Tovra>;

}  // namespace tovra
}  // namespace halvex

// Not exported from the shared library; the data manager calls it directly.
extern "C" halvex::Result CreateTovra(halvex::tovra::SpTovra* psp_tovra);
