// Checks the exact text of an expected exception.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace face_test {

// Expects `call` to throw `Error` (or a type derived from it) whose text is
// exactly `text`.
template <typename Error, typename Call>
void ExpectThrowText(Call call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected \"" << text << "\"";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), text);
  }
}

}  // namespace face_test
