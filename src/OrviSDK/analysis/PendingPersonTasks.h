// The person recognizers keep the detection tasks the engine has not answered yet by engine frame;
// an answer takes its task out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ondra/api/hvf_records.h"
#include "ondra/api/hvf_types.h"

// Takes the task waiting for `frame` out of `pending` and gives it a copy of the engine's `count`
// boxes (default boxes for a null array); null when no task waits. The caller holds the lock that
// guards `pending`. Throws std::bad_alloc.
template <class Task>
std::shared_ptr<Task> TakePersonDetectTask(std::map<HVF::Frame*, std::shared_ptr<Task>>* pending,
                                           HVF::Frame* frame, const HVF::PersonBox* boxes,
                                           uint32_t count) {
  std::vector<HVF::PersonBox> copy(count);
  if (boxes != nullptr && count != 0) std::copy(boxes, boxes + count, copy.begin());
  auto found = pending->find(frame);
  if (found == pending->end()) return nullptr;
  std::shared_ptr<Task> task = std::move(found->second);
  pending->erase(found);
  task->SetResult(std::move(copy));
  return task;
}
