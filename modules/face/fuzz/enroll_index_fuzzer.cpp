// libFuzzer target for the enrollment index reader: any bytes as the index
// file of a small dot-product index (two floats a vector, so that a few dozen
// bytes hold whole trees). What loads must then be searchable, and every item
// readable, without a read outside the file or a walk without end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checked_dot_index.h"
#include "file_utils.h"

namespace {

constexpr int kDimension = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qoral::kovis::FileDescriptor file(memfd_create("index", MFD_CLOEXEC));
  if (!file.IsOpen() || !qoral::kovis::WriteAll(file.Get(), data, size)) return 0;
  qoral::kovis::CheckedDotIndex index(kDimension);
  if (!index.LoadChecked(qoral::kovis::DescriptorPath(file.Get()))) return 0;
  for (const float query : {1.0f, -0.5f}) {
    const float vector[kDimension] = {query, 1.0f - query};
    std::vector<int32_t> ids;
    std::vector<float> distances;
    index.get_nns_by_vector(vector, 10, -1, &ids, &distances);
  }
  float item[kDimension];
  for (int32_t i = 0; i < index.get_n_items(); ++i) index.get_item(i, item);
  return 0;
}
