// The one exception pattern of the tovra engine: a halvex::Exception prints its stack trace,
// any other exception is logged with its text, at the operation's name and line.
#pragma once

#include <exception>

#include "tovra/exception.h"
#include "tovra/logger.h"
#include "tovra/tovra_codes.h"

namespace halvex {

template <class Fn>
Result CallCatching(const char* function, int line, Fn fn, Result on_error = E_HALVEX_UNEXPECTED) {
  try {
    return fn();
  } catch (const Exception& e) {
    e.PrintStackTrace();
  } catch (const std::exception& e) {
    TovraLog("ERROR", function, line, e.what());
  } catch (...) {
    TovraLog("ERROR", function, line, "An unknown exception has been thrown.");
  }
  return on_error;
}

}  // namespace halvex
