#include "face_sdk/error/process_error.h"

#include <nlohmann/json.hpp>

namespace marlo {
namespace {

// Clients may embed the text in HTML, so these three never appear raw.
std::string EscapeHtmlCharacters(const std::string& json) {
  std::string escaped;
  escaped.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<':
        escaped += "\\u003c";
        break;
      case '>':
        escaped += "\\u003e";
        break;
      case '&':
        escaped += "\\u0026";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace

std::string ProcessError::Text() const {
  // The key order of the text is fixed: Code, then Message.
  std::string message =
      nlohmann::json(message_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return EscapeHtmlCharacters("{\"Code\":" + std::to_string(code_) + ",\"Message\":" + message +
                              "}");
}

Error NewProcessError(int code, std::string message) {
  return std::make_shared<ProcessError>(code, std::move(message));
}

Error WrapProcessChain(Error error, std::string context) {
  if (FindError<ProcessError>(error)) return error;
  return WrapError(std::move(context), std::move(error));
}

}  // namespace marlo
