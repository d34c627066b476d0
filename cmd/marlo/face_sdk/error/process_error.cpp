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

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there
// does not start one (an overlong form, a surrogate, beyond U+10FFFF, cut off).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

// A JSON string as Go's encoder writes it, which is what the service's
// clients have always received: each byte that is not part of well-formed
// UTF-8 becomes \ufffd, and U+2028 and U+2029 are escaped (they end lines in
// JavaScript).
std::string GoJsonString(const std::string& text) {
  std::string out = "\"";
  size_t clean_from = 0;
  auto flush = [&](size_t end) {
    if (end == clean_from) return;
    const std::string quoted = nlohmann::json(text.substr(clean_from, end - clean_from)).dump();
    out.append(quoted, 1, quoted.size() - 2);
  };
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    const char* escape = nullptr;
    if (length == 0) {
      escape = "\\ufffd";
    } else if (length == 3 && text.compare(at, 2, "\xe2\x80") == 0 &&
               (text[at + 2] == '\xa8' || text[at + 2] == '\xa9')) {
      escape = text[at + 2] == '\xa8' ? "\\u2028" : "\\u2029";
    }
    if (escape == nullptr) {
      at += length;
      continue;
    }
    flush(at);
    out += escape;
    at += length == 0 ? 1 : length;
    clean_from = at;
  }
  flush(text.size());
  return out + "\"";
}

}  // namespace

std::string ProcessError::Text() const {
  // The key order of the text is fixed: Code, then Message.
  return EscapeHtmlCharacters("{\"Code\":" + std::to_string(code_) +
                              ",\"Message\":" + GoJsonString(message_) + "}");
}

Error NewProcessError(int code, std::string message) {
  return std::make_shared<ProcessError>(code, std::move(message));
}

Error WrapProcessChain(Error error, std::string context) {
  if (FindError<ProcessError>(error)) return error;
  return WrapError(std::move(context), std::move(error));
}

}  // namespace marlo
