// The result lists of one extraction call of a person or object attribute extractor: rebuilt
// zero-filled, one record per box, then found again by item index while the outputs of each batch
// are decoded.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "hv_utility/logging/debug_log_string.h"
#include "ondra/attribute_engine/face_generic_attr_extractor_callback.h"
#include "ondra/common/log_site.h"

namespace HVF {

template <typename Attr>
class AttrResultLists {
 public:
  // Remembers `results` and rebuilds it. False, with nothing remembered, for a null `results`.
  template <typename Box>
  bool Reset(const std::vector<std::vector<Box>>& boxes, std::vector<std::vector<Attr>>* results) {
    results_ = results;
    if (results == nullptr) return false;
    results->resize(boxes.size());
    for (size_t f = 0; f < boxes.size(); ++f) (*results)[f].assign(boxes[f].size(), Attr{});
    return true;
  }
  void Forget() { results_ = nullptr; }

  // The start of an extraction call: fails, logged at `site`, before Initialize succeeded or for
  // a null `results`, and otherwise rebuilds the lists as Reset does.
  template <typename Box>
  bool Begin(const LogSite& site, bool initialized, const std::vector<std::vector<Box>>& boxes,
             std::vector<std::vector<Attr>>* results) {
    if (!initialized) {
      HV_LOG_AT(site, ERROR) << "non-inited";
      return false;
    }
    if (!Reset(boxes, results)) {
      HV_LOG_AT(site, ERROR) << "invalid argument, null pointer";
      return false;
    }
    return true;
  }

  // The record of (frame position, box position), or null when the lists have none.
  Attr* At(const AttrItemIndex& item) const {
    if (results_ == nullptr || item.first >= results_->size()) return nullptr;
    std::vector<Attr>& list = (*results_)[item.first];
    return item.second < list.size() ? &list[item.second] : nullptr;
  }

  // As At, logging at `site` when there is no record.
  Attr* Find(const LogSite& site, const AttrItemIndex& item) const {
    Attr* record = At(item);
    if (record == nullptr) {
      HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText("no result record for item (%u, %u)",
                                                            item.first, item.second);
    }
    return record;
  }

 private:
  std::vector<std::vector<Attr>>* results_ = nullptr;
};

// Network values as the records keep them: a non-finite value becomes 0.
inline float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace HVF
