/*
 * Gathers dropped ids unsorted in dropped_ until Cleared merges them with the held ids and those
 * still stale into a new sorted ids_. released_ runs parallel to ids_, so Release sets a bit
 * instead of erasing, and positions stay valid. Once live_ reaches 0 both arrays are freed.
 */
#include "facedb/StaleIdSet.h"

#include <algorithm>
#include <exception>

namespace {

void StaleIdSort(std::vector<int64_t>* ids) {
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

}  // namespace

void StaleIdSet::Dropped(std::vector<int64_t> ids) {
  // Takes over the incoming buffer only when dropped_ is empty and too small, so room reserved
  // earlier is kept and used.
  if (dropped_.empty() && dropped_.capacity() < ids.size()) {
    dropped_.swap(ids);
  } else {
    dropped_.insert(dropped_.end(), ids.begin(), ids.end());
  }
  CompactDropped();
}

bool StaleIdSet::ReserveDropped(size_t count) noexcept {
  try {
    dropped_.reserve(dropped_.size() + count);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool StaleIdSet::ReserveForReload(std::vector<int64_t>* held) noexcept {
  const size_t all = held->size() + dropped_.size() + ids_.size();
  try {
    dropped_.reserve(dropped_.size() + held->size());
    // Cleared merges all three sources inside held before removing duplicates, so held needs room
    // for their full sum.
    held->reserve(all);
    released_.reserve(all);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void StaleIdSet::Dropped(int64_t id) {
  dropped_.push_back(id);
  CompactDropped();
}

void StaleIdSet::CompactDropped() {
  // With 100 unique ids after the last sort, the next waits for more than 264 entries; the 64
  // keeps short lists from being sorted at every call.
  if (dropped_.size() <= 2 * droppedUnique_ + 64) return;
  StaleIdSort(&dropped_);
  droppedUnique_ = dropped_.size();
}

void StaleIdSet::Cleared(std::vector<int64_t> held) {
  held.insert(held.end(), dropped_.begin(), dropped_.end());
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (!released_[i]) held.push_back(ids_[i]);
  }
  StaleIdSort(&held);
  ids_.swap(held);
  released_.assign(ids_.size(), false);
  live_ = ids_.size();
  std::vector<int64_t>().swap(dropped_);
  droppedUnique_ = 0;
}

size_t StaleIdSet::Find(int64_t id) const {
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
  // A miss is reported as ids_.size(), which is also right for an empty set.
  if (it == ids_.end() || *it != id) return ids_.size();
  const size_t position = static_cast<size_t>(it - ids_.begin());
  return released_[position] ? ids_.size() : position;
}

bool StaleIdSet::Contains(int64_t id) const { return Find(id) < ids_.size(); }

void StaleIdSet::Release(int64_t id) {
  const size_t position = Find(id);
  if (position >= ids_.size()) return;
  released_[position] = true;
  if (--live_ > 0) return;
  std::vector<int64_t>().swap(ids_);
  std::vector<bool>().swap(released_);
}

void StaleIdSet::Clear() {
  std::vector<int64_t>().swap(ids_);
  std::vector<bool>().swap(released_);
  live_ = 0;
  std::vector<int64_t>().swap(dropped_);
  droppedUnique_ = 0;
}
