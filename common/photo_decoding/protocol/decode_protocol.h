// The messages between the in-house library and its photo-decoding program:
// the helper process the library starts (which starts a decoding process per
// socket it is handed, and kills one when told), and each decoding process
// (which decodes the photo it is sent, under the limits the message sets).
// Each is a fixed record; one of any other size, or without the mark of this
// protocol, is not a message of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace photo_decoding {

// The descriptor on which the helper finds its socket to the library.
constexpr int kHelperSocketFd = 3;

// "QPD1": a program of another version, or no such program, is told at once.
constexpr uint32_t kProtocolMark = 0x31445051;

enum class MessageKind : uint32_t {
  kHelperReady = 1,     // helper -> library, once it runs
  kStartDecoder = 2,    // library -> helper, with the decoding process's end of a socket pair
  kDecoderStarted = 3,  // helper -> library: the decoding process's id, or 0 when none started
  kEndDecoder = 4,      // library -> helper: the id of a decoding process to kill (no answer)
  kDecode = 6,          // library -> decoding process, with the photo (and a file for its pixels)
  kDecoded = 7,         // decoding process -> library, with the pixels
  kNotDecoded = 8,      // decoding process -> library
};

struct ControlMessage {
  uint32_t mark = kProtocolMark;
  MessageKind kind = MessageKind::kHelperReady;
  int32_t pid = 0;
  uint32_t reserved = 0;
};

struct DecodeRequest {
  uint32_t mark = kProtocolMark;
  MessageKind kind = MessageKind::kDecode;
  // How far the decoding process's address space may grow for this photo.
  uint64_t address_space_growth = 0;
  uint32_t cpu_seconds = 0;
  // The size the photo's header declares: the pixels are decoded straight
  // into the memory file lent with the request when the decoder agrees.
  uint32_t width = 0;
  uint32_t height = 0;
  // 1: the decoder reads the photo by its file name, not from its bytes.
  uint32_t by_name = 0;
};

// With kDecoded, width x height pixels of three 8-bit channels (blue, green,
// red), row after row: at the start of the memory file the library lent with
// the request, or, when they did not fit there, in a memory file sent along
// that holds them and nothing else.
struct DecodeReply {
  uint32_t mark = kProtocolMark;
  MessageKind kind = MessageKind::kNotDecoded;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t in_lent_file = 0;  // 1: in the file the library lent
  uint32_t reserved = 0;
};

static_assert(sizeof(ControlMessage) == 16 && sizeof(DecodeRequest) == 32 &&
                  sizeof(DecodeReply) == 24,
              "records without padding, laid out alike on both sides");

template <typename Record>
std::string_view RecordBytes(const Record& record) {
  return {reinterpret_cast<const char*>(&record), sizeof record};
}

// The record in `bytes` when they are one, of the protocol and of a kind it
// may be.
std::optional<ControlMessage> ParseControlMessage(std::string_view bytes);
std::optional<DecodeRequest> ParseDecodeRequest(std::string_view bytes);
std::optional<DecodeReply> ParseDecodeReply(std::string_view bytes);

}  // namespace photo_decoding
