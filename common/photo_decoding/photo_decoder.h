// Decodes photos outside the process that wants their pixels: in decoding
// processes started by a helper program installed beside the library that
// holds this code. Each photo is decoded under limits set from its header
// (DecodeLimits): the decoding process's address space and CPU time are
// bounded by the system, and the wait for its answer by this class, which
// then ends it. A decoding process that could not decode a photo, that
// answered beyond its limits or out of turn, or whose memory has grown, is
// ended; the next photo gets a fresh one. Whatever a decoder does, the
// caller's process holds no more than the photo's file and its pixels.
//
// Safe to use from any number of threads at once: each call decodes in a
// decoding process of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "image_header/image_header.h"
#include "photo_decoding/decode_limits.h"
#include "photo_decoding/protocol/decode_protocol.h"
#include "photo_decoding/protocol/message_socket.h"
#include "photo_decoding/picture_buffer.h"

namespace photo_decoding {

class PhotoDecoder {
 public:
  enum class Outcome {
    kDecoded,
    kNotDecoded,   // the decoder could not read the photo (within its limits)
    kOverTime,     // no answer within the time limit: the decoding process was ended
    kDecoderLost,  // the decoding process ended before it answered
    kBadAnswer,    // an answer no decoding process gives
    kUnavailable,  // no decoding process could be started
  };
  struct Result {
    Outcome outcome = Outcome::kUnavailable;
    cv::Mat picture;  // 8-bit blue, green and red, when decoded
    std::string why;  // for a log, when not
  };
  using LimitsRule = std::function<DecodeLimits(const image_header::ImageSize&, uint64_t)>;

  // The program's file name, beside the library (or program) holding this code.
  static constexpr const char* kProgramName = "qoral_photo_decoder";
  // A decoding process holding more memory of its own than this between two
  // photos is ended (a decoder's leak goes with it).
  static constexpr uint64_t kMostHeldBetweenPhotos = uint64_t{64} << 20;
  // Decoding processes kept waiting for photos; more are ended after use.
  static constexpr size_t kMostWaiting = 4;
  // Files lent for pixels: at least this large, so that photos of about the
  // same size share one; one larger is lent for its photo alone.
  static constexpr uint64_t kLeastLent = uint64_t{8} << 20;
  static constexpr uint64_t kMostKeptLent = uint64_t{64} << 20;

  explicit PhotoDecoder(std::string program, LimitsRule limits = LimitsFor);
  // Ends the helper, and with it every decoding process.
  ~PhotoDecoder();
  PhotoDecoder(const PhotoDecoder&) = delete;
  PhotoDecoder& operator=(const PhotoDecoder&) = delete;

  // The helper program beside the shared library, or program, that holds this code.
  static std::string ProgramBesideThisCode();
  // The decoder of the process: the program beside this code, default
  // limits; it lives as long as the process.
  static PhotoDecoder& Shared();

  const std::string& program() const { return program_; }

  // Starts the helper now unless it runs, so that a program that is missing
  // or of another version is found at set-up; false, and why, when not.
  bool Start(std::string* why);

  // Decodes the photo in the open file `photo` (`file_bytes` long, read by
  // the decoding process through its own descriptor), whose header declares
  // `size`. The picture is never larger than the header declares.
  Result Decode(int photo, uint64_t file_bytes, const image_header::ImageSize& size);

  // The helper's process id, -1 while none runs: for tests.
  pid_t helper_pid() const;

 private:
  struct Decoder {
    pid_t pid = 0;
    uint64_t helper_generation = 0;
    MessageSocket channel;
    // The file lent for its pixels photo after photo, while no picture
    // handed out still holds it.
    std::shared_ptr<PictureBuffer> lent;
  };

  std::optional<Decoder> TakeDecoder(std::string* why);
  void GiveBack(Decoder decoder);
  void EndDecoder(Decoder decoder);
  Result Await(Decoder decoder, const DecodeLimits& limits, const image_header::ImageSize& size,
               const std::shared_ptr<PictureBuffer>& lent);
  // The file to lend for a picture of `bytes`: the decoding process's own
  // when it is free and large enough, else a new one (kept for the next photo
  // unless larger than kMostKeptLent). Nothing when none can be made: the
  // decoding process then sends a file of its own.
  static std::shared_ptr<PictureBuffer> FileToLend(Decoder& decoder, uint64_t bytes);

  // With mutex_ held.
  bool StartHelperLocked(std::string* why);
  void StopHelperLocked();
  bool AskHelperLocked(const ControlMessage& request, int descriptor, MessageKind answer_kind,
                       ControlMessage* answer);
  void ForgetAfterForkLocked();

  const std::string program_;
  const LimitsRule limits_;

  mutable std::mutex mutex_;
  pid_t owner_ = 0;  // the process that started the helper
  pid_t helper_ = -1;
  uint64_t generation_ = 0;  // grows with each helper started
  MessageSocket helper_socket_;
  std::vector<Decoder> waiting_;
};

}  // namespace photo_decoding
