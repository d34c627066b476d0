// Steps every ncnn inference class (the face box detectors and the attribute engine) takes to
// bring up its network: the thread count, and the scrambled description and plain weights of a
// model folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ncnn {
class Net;
}

namespace HVF {

class EncryptedFile;

// Threads for the runtime: 0 means as many as the hardware has.
int ResolveNcnnThreadCount(uint32_t configured);

// Loads `folder` + `param_name` (scrambled) and `folder` + `weight_name` into `net`, then asks
// `blobs_known` (which logs what it finds wrong) whether the network holds every blob the model's
// description names. The weights are looked for first; a missing file stores last error 20, and a
// blob the network lacks last error 19: it leaves the model as unusable as a description without
// its entry, and the host is told so the same way. Lines are logged in the name of `operation`.
// The network's options must be set before this call: the runtime reads them while it builds the
// layers.
bool LoadScrambledNetwork(const char* operation, const std::string& folder, const char* param_name,
                          const char* weight_name, EncryptedFile* param_file, ncnn::Net* net,
                          const std::function<bool()>& blobs_known);

// Whether `index` names one of the network's blobs.
bool IsNetworkBlobIndex(const ncnn::Net& net, int64_t index);

// What a description's blob index must be to the network.
enum class NetworkBlobRole {
  kInput,   // the blob of one of its input layers
  kOutput,  // a blob some layer makes and no layer takes in, the inputs aside
};

// Why `index` cannot serve `net` as `role`, or "" when it can. Fed to an inner or constant blob,
// a run reads what the caller never filled (or divides by its empty size); extracted from an
// inner blob or an input, a run hands back some other layer's values as the model's output.
std::string NetworkBlobRoleFault(const ncnn::Net& net, int64_t index, NetworkBlobRole role);

// A description field that names a blob but cannot be read as one leaves the model as unusable as
// a blob the network lacks: logs the field and `why` in the name of `operation`, stores last error
// 19 and returns false.
bool RefuseBlobField(const char* operation, const std::string& field, const std::string& why);

// The blob index that `field` of a description gives as text: a decimal integer, with one sign and
// white space around it at most, from 0 to the int range. Anything else (no digits, a second sign,
// a fraction or exponent, other characters, a negative or too large value) is refused with
// RefuseBlobField.
bool ReadBlobIndexText(const char* operation, const std::string& field, const std::string& text,
                       int* index);

}  // namespace HVF
