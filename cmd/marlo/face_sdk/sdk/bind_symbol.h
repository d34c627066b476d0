// Looking up one function of a library opened at run time.
#pragma once

#include <dlfcn.h>

namespace marlo {

// Points `function` at the symbol `name` of `library`; false when absent.
template <typename Fn>
bool BindSymbol(void* library, const char* name, Fn* function) {
  *function = reinterpret_cast<Fn>(::dlsym(library, name));
  return *function != nullptr;
}

}  // namespace marlo
