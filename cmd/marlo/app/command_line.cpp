#include "app/command_line.h"

#include <cctype>
#include <charconv>
#include <iostream>

#include <CLI/CLI.hpp>

#include "face_sdk/sdk/memory_check.h"

namespace marlo {
namespace {

// Launchers may spell long options with one dash; the parser wants two. A
// single dash followed by a digit is a negative number and stays as it is.
std::string WithLongDash(const std::string& arg) {
  bool single_dash_word = arg.size() > 2 && arg[0] == '-' &&
                          std::isalpha(static_cast<unsigned char>(arg[1])) && arg.find('=') != 2;
  if (!single_dash_word) return arg;
  size_t name_end = arg.find('=');
  size_t name_length = (name_end == std::string::npos ? arg.size() : name_end) - 1;
  return name_length > 1 ? "-" + arg : arg;
}

// The parser's own integer conversion saturates on overflow and skips blanks,
// so "99999999999999999999" would quietly become the largest limit; only a
// whole, in-range decimal number is taken.
std::string CheckWholeInt64(std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error == std::errc() && stop == end && !text.empty()) return "";
  return "invalid value \"" + text + "\": not a whole number of bytes in the 64-bit range";
}

}  // namespace

Error ParseCommandLine(const std::vector<std::string>& args, CommandLine* command_line) {
  CLI::App app{"marlo: face feature service", args.empty() ? "marlo" : args[0]};
  app.allow_extras();
  command_line->memory_limit = kDefaultMemoryLimit;
  command_line->help_shown = false;
  app.add_option("--memory_limit", command_line->memory_limit, "memory limit in bytes")
      ->check(CLI::Validator(CheckWholeInt64, "INT64"))
      ->capture_default_str();
  std::vector<std::string> reversed;
  for (size_t i = args.size(); i > 1; --i) reversed.push_back(WithLongDash(args[i - 1]));
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    command_line->help_shown = true;
  } catch (const CLI::ParseError& error) {
    return NewError(error.what());
  }
  return nullptr;
}

}  // namespace marlo
