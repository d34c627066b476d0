/*
 * Keeps one code per thread in a thread-local variable, so a code can only be read on the thread
 * that stored it.
 */
#include "hv_utility/logging/last_error.h"

namespace hv_utility {
namespace {

thread_local uint32_t t_last_error = LastError::kNone;

}  // namespace

void LastError::Set(uint32_t code) { t_last_error = code; }

uint32_t LastError::GetAndClear() {
  const uint32_t code = t_last_error;
  t_last_error = kNone;
  return code;
}

uint32_t LastError::Peek() { return t_last_error; }

}  // namespace hv_utility
