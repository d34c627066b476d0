// Splits the bytes received on one connection into requests (a header
// record, then a body record), as they arrive: bytes are appended whenever
// the socket has some, and complete requests are taken out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rpc/gob/decoder.h"
#include "rpc/gob/value.h"

namespace rpc {

struct RequestHeader {
  std::string service_method;
  uint64_t seq = 0;
};

class RequestParser {
 public:
  static constexpr size_t kDefaultMaxMessage = 1 << 20;

  // Asked before each message is decoded, with the most its decoding may
  // take; false leaves the message where it is, to be asked for again.
  using RoomCheck = std::function<bool(size_t bytes)>;

  explicit RequestParser(size_t max_message = kDefaultMaxMessage, RoomCheck room = nullptr)
      : max_message_(max_message), room_(std::move(room)) {}

  void Append(std::string_view bytes);
  // The stream has ended; what is left is judged as a cut-off stream.
  void End() { ended_ = true; }

  enum class Status {
    kNeedMore,    // no complete request in the bytes so far
    kNoRoom,      // the next message waits for room to be decoded
    kRequest,     // header and body
    kBadBody,     // the body could not be decoded; the stream goes on
    kBrokenBody,  // the header was read, then the stream broke or ended
    kBroken,      // no header could be read: the stream is unusable
    kEnd,         // clean end between requests
  };

  // On every status but kNeedMore and kEnd, `error` tells why; from kBadBody
  // on, `header` holds the request's header. After kBrokenBody, kBroken or
  // kEnd the parser gives nothing more.
  Status Next(RequestHeader& header, gob::Value& body, std::string& error);

  // What the last body read takes decoded.
  size_t last_body_decoded_bytes() const { return body_decoded_bytes_; }
  // Bytes received and not yet taken out as requests.
  size_t pending_bytes() const { return buffer_.size() - start_; }
  // The next message, once its length has arrived: its size, and how many of
  // its bytes are still to come. False before, and for a length that breaks
  // the stream.
  bool Announced(size_t* message_bytes, size_t* missing_bytes) const;
  // The most decoding a message of this size may take.
  size_t DecodeRoom(size_t message_bytes) const { return decoder_.DecodeRoom(message_bytes); }
  // The memory the parser holds: its buffer, a header waiting for its body
  // and the type definitions of the peer.
  size_t held_bytes() const;
  // Gives the buffer's memory back while few bytes are pending.
  void Shrink();

 private:
  enum class Message { kReady, kNeedMore, kEnd, kError };
  enum class Value { kReady, kNeedMore, kNoRoom, kEnd, kBad, kBroken };
  Message NextMessage(std::string_view& message, std::string& error);
  Value NextValue(gob::Value& value, std::string& error);
  Status Finish(Status status);

  size_t max_message_;
  RoomCheck room_;
  // Bytes [start_, end) of buffer_ are received and not yet taken. Grown
  // only as far as the bytes need, so that what it holds is what it counts.
  std::vector<char> buffer_;
  size_t start_ = 0;
  bool ended_ = false;
  bool finished_ = false;
  bool have_header_ = false;
  RequestHeader header_;
  gob::Decoder decoder_;
  size_t body_decoded_bytes_ = 0;
};

}  // namespace rpc
