// Steps every ncnn inference class of the detectors takes to bring up its network: the thread
// count, and the scrambled description and plain weights of a model folder.
#pragma once

#include <cstdint>
#include <string>

namespace ncnn {
class Net;
}

namespace HVF {

class EncryptedFile;

// Threads for the runtime: 0 means as many as the hardware has.
int ResolveNcnnThreadCount(uint32_t configured);

// Loads `folder` + `param_name` (scrambled) and `folder` + `weight_name` into `net`. The weights
// are looked for first; a missing file stores last error 20. Lines are logged in the name of
// `operation`. The network's options must be set before this call: the runtime reads them while
// it builds the layers.
bool LoadScrambledNetwork(const char* operation, const std::string& folder, const char* param_name,
                          const char* weight_name, EncryptedFile* param_file, ncnn::Net* net);

// Whether `index` names one of the network's blobs.
bool IsNetworkBlobIndex(const ncnn::Net& net, int64_t index);

}  // namespace HVF
