// The helper process of the in-house library's photo decoding. It decodes no
// photo itself: for each socket the library hands it, it starts a decoding
// process (a copy of itself, made before any photo touched it, so each starts
// clean and quickly), and kills one when the library says so. It ends itself,
// and with it every decoding process, when the library goes.
#pragma once

#include <sys/types.h>

#include <set>

#include "photo_decoding/protocol/decode_protocol.h"
#include "photo_decoding/protocol/message_socket.h"

namespace photo_decoding {

class DecodingHelper {
 public:
  explicit DecodingHelper(MessageSocket library) : library_(std::move(library)) {}
  // Serves the library until it goes; the exit status of the program.
  int Run();

 private:
  void StartDecoder(MessageSocket::Message& message);
  void EndDecoder(pid_t pid);
  // Collects decoding processes that ended by themselves.
  void ReapEnded();
  bool Answer(MessageKind kind, pid_t pid);

  MessageSocket library_;
  // Decoding processes not yet collected: only these may be signalled, so
  // that no process id is signalled after the system gave it to another.
  std::set<pid_t> decoders_;
};

}  // namespace photo_decoding
