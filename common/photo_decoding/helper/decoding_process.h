// A decoding process: decodes the photos the library sends it, one at a
// time, each under the address-space and CPU limits its request sets, into a
// memory file the library takes over. The library ends it after any photo it
// could not decode, and when its memory has grown, so that whatever a decoder
// left behind goes with it.
#pragma once

#include "photo_decoding/protocol/decode_protocol.h"
#include "photo_decoding/helper/lent_file.h"
#include "photo_decoding/protocol/message_socket.h"

namespace photo_decoding {

class DecodingProcess {
 public:
  explicit DecodingProcess(MessageSocket library) : library_(std::move(library)) {}
  DecodingProcess(const DecodingProcess&) = delete;
  DecodingProcess& operator=(const DecodingProcess&) = delete;

  // Serves the library until it closes its end; the exit status.
  int Run();

 private:
  bool Answer(const DecodeRequest& request, int photo, int lent);

  MessageSocket library_;
  LentFile lent_;
};

}  // namespace photo_decoding
