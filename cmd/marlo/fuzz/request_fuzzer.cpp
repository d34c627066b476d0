// Feeds arbitrary bytes to the request side of a connection: framing, type
// definitions, values and the request records. Nothing may crash, hang or
// allocate without bound, and every request that decodes must survive being
// sent again through the encoder unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "api/face/records.h"
#include "rpc/gob/decode_error.h"
#include "rpc/gob/decoder.h"
#include "rpc/gob/encoder.h"
#include "rpc/message_reader.h"
#include "rpc/request_parser.h"

namespace {

void CheckRoundTrip(const marlo::FetchFaceFeatureRequest& request) {
  rpc::gob::Encoder encoder;
  std::string bytes;
  encoder.Encode(marlo::FetchFaceFeatureRequest::GobType(), request.ToGob(), bytes);
  size_t offset = 0;
  rpc::MessageReader reader([&](char* buffer, size_t size) -> long {
    size_t count = std::min(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, count);
    offset += count;
    return static_cast<long>(count);
  });
  rpc::gob::Decoder decoder;
  std::string message;
  while (reader.Next(message) == rpc::MessageReader::Status::kMessage) {
    if (auto value = decoder.Accept(message)) {
      auto again = marlo::FetchFaceFeatureRequest::FromGob(*value);
      if (again.ImagePath != request.ImagePath || again.TargetSDK != request.TargetSDK ||
          again.Config != request.Config) {
        throw std::logic_error("request changed on its way through the encoder");
      }
      return;
    }
  }
  throw std::logic_error("encoded request did not decode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rpc::RequestParser parser(64 * 1024);
  size_t offset = 0;
  for (;;) {
    rpc::RequestHeader header;
    rpc::gob::Value body;
    std::string error;
    rpc::RequestParser::Status status = parser.Next(header, body, error);
    if (status == rpc::RequestParser::Status::kNeedMore) {
      // Small pieces exercise messages split across reads.
      if (offset == size) {
        parser.End();
        continue;
      }
      size_t count = std::min(size - offset, size_t{7});
      parser.Append(std::string_view(reinterpret_cast<const char*>(data) + offset, count));
      offset += count;
      continue;
    }
    if (status == rpc::RequestParser::Status::kBadBody) continue;
    if (status != rpc::RequestParser::Status::kRequest) break;
    try {
      CheckRoundTrip(marlo::FetchFaceFeatureRequest::FromGob(body));
    } catch (const rpc::gob::DecodeError&) {
    }
  }
  return 0;
}
