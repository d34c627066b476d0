/*
 * Turns received bytes into typed records in two steps: Parse checks size and mark, then each
 * public function checks that the kind suits its record. Bytes that fail either step give nullopt.
 * The other fields are returned as received.
 */
#include "photo_decoding/protocol/decode_protocol.h"

namespace photo_decoding {
namespace {

template <typename Record>
std::optional<Record> Parse(std::string_view bytes) {
  // Has to precede the copy, which reads sizeof(Record) bytes: a 24-byte reply taken for a 32-byte
  // request stops here.
  if (bytes.size() != sizeof(Record)) return std::nullopt;
  Record record;
  std::memcpy(&record, bytes.data(), sizeof record);
  if (record.mark != kProtocolMark) return std::nullopt;
  return record;
}

bool IsControlKind(MessageKind kind) {
  switch (kind) {
    case MessageKind::kHelperReady:
    case MessageKind::kStartDecoder:
    case MessageKind::kDecoderStarted:
    case MessageKind::kEndDecoder:
      return true;
    // A received kind may be a number without an enumerator, such as 5.
    default:
      return false;
  }
}

}  // namespace

std::optional<ControlMessage> ParseControlMessage(std::string_view bytes) {
  std::optional<ControlMessage> message = Parse<ControlMessage>(bytes);
  if (!message || !IsControlKind(message->kind)) return std::nullopt;
  return message;
}

std::optional<DecodeRequest> ParseDecodeRequest(std::string_view bytes) {
  std::optional<DecodeRequest> request = Parse<DecodeRequest>(bytes);
  if (!request || request->kind != MessageKind::kDecode) return std::nullopt;
  return request;
}

std::optional<DecodeReply> ParseDecodeReply(std::string_view bytes) {
  std::optional<DecodeReply> reply = Parse<DecodeReply>(bytes);
  if (!reply || (reply->kind != MessageKind::kDecoded && reply->kind != MessageKind::kNotDecoded)) {
    return std::nullopt;
  }
  return reply;
}

}  // namespace photo_decoding
