// The library's reading of a decoding process's answer: the picture it
// decoded, taken over without a copy. Its pixels stay in the memory they were
// written to, shared with the process (the file the library lent it, or one
// it sent), and cv::Mat's on them hold that memory until the last goes. The
// answer comes from a process that decoded outside input, so nothing in it is
// taken on trust.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "photo_decoding/protocol/message_socket.h"
#include "photo_decoding/picture_buffer.h"

namespace photo_decoding {

struct DecodeAnswer {
  enum class Kind {
    kPicture,     // `picture` holds the pixels
    kNotDecoded,  // the decoder could not read the photo
    kMalformed,   // not an answer a decoding process gives; `why` says what is wrong
  };
  Kind kind = Kind::kMalformed;
  cv::Mat picture;  // 8-bit, blue, green and red
  std::string why;
};

// A picture is taken when the answer says decoded and names at least one and
// at most `most_pixels` pixels, which either fit in `lent` (the file lent
// with the request, if any) and no file came along, or are exactly what the
// one memory file that came along holds, sealed against shrinking and
// growing (so that its mapping can never lose a page under the library).
DecodeAnswer ReadDecodeAnswer(MessageSocket::Message& message, uint64_t most_pixels,
                              const std::shared_ptr<PictureBuffer>& lent);

}  // namespace photo_decoding
