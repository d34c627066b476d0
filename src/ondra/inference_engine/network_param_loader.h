// Loads a network description in the runtime's binary form from a buffer of
// known length. The layout is checked first, so that a short or corrupt
// description fails cleanly instead of being read past its end or leaving
// half-built layers in the network.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ncnn {
class Net;
}

namespace HVF {

// True when the whole description parses and every layer was built; on
// failure the network is left empty.
bool LoadNetworkParam(const uint8_t* data, size_t size, ncnn::Net* net);

// Checks the binary layout only: counts, blob indices and parameter entries
// all inside the buffer.
bool IsValidBinaryParamLayout(const uint8_t* data, size_t size);

}  // namespace HVF
