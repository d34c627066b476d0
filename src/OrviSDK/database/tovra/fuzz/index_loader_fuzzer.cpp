// Feeds arbitrary bytes to the HIDX index loader (vectors of 2 floats). A load that succeeds
// must leave a usable graph: it is searched, saved and destroyed.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tovra/fast_hierarchical_nsw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hnswlib::L2Space space(2);
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));
  bool loaded = false;
  {
    hnswlib::FastHierarchicalNSW<float> index(&space, "/nonexistent/tovra-fuzz", false, 0, &loaded);
    if (index.loadIndex(input, &space, 0)) {
      const float query[2] = {0.5f, -0.5f};
      index.searchObjectKnn(query, 3);
      std::ostringstream output;
      index.saveIndex(output);
      if (index.cur_element_count < index.max_elements_) {
        index.addObjectPoint(query, hnswlib::Object{0xFEEDu, 1});
        index.searchObjectKnn(query, 2);
      }
    }
  }
  return 0;
}
