// The collection or face ids of one data manager that may name something else since the database
// was cleared under it: ids start again at 1 after a clear, so every id the object held before
// may now be another person's. At a clear, every id its cache held then or had held since the
// previous clear turns stale; a stale id stops being so once the object hands it out again (a
// listing, a search result, an addition), since its caller then knows what it names now.
// Kept sorted, with one bit per id for those handed out again, so that a large cache costs eight
// bytes an id and a look-up a binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class StaleIdSet {
 public:
  // Ids the cache held and no longer holds (deleted, or gone at a reload): they turn stale at
  // the next clear. Any order, duplicates allowed.
  void Dropped(std::vector<int64_t> ids);
  // Makes room for `count` more ids dropped one by one, so that recording them allocates nothing
  // and cannot fail: a change records its ids after its commit, and reserves before it. False
  // when memory runs out.
  bool ReserveDropped(size_t count) noexcept;
  // One id; allocates nothing within the room ReserveDropped made.
  void Dropped(int64_t id);
  // The database was cleared while the cache held `held`: those and the ids dropped since the
  // previous clear turn stale, beside the ids stale already.
  void Cleared(std::vector<int64_t> held);
  // Makes room for recording the ids of a cache `held` held before a reload, with Dropped or
  // Cleared, so that recording them allocates nothing and cannot fail (`held` itself gains
  // room). False when memory runs out.
  bool ReserveForReload(std::vector<int64_t>* held) noexcept;
  bool Contains(int64_t id) const;
  // The object handed `id` out again.
  void Release(int64_t id);
  // Forgets everything: a new start.
  void Clear();
  bool Empty() const { return live_ == 0; }

 private:
  // The position of `id` while it is stale, else ids_.size().
  size_t Find(int64_t id) const;
  // Sorts the dropped ids and drops duplicates once they have doubled; in place.
  void CompactDropped();

  std::vector<int64_t> ids_;    // ascending, unique
  std::vector<bool> released_;  // beside ids_
  size_t live_ = 0;             // ids not released
  // Ids dropped since the last clear, in any order; sorted and made unique whenever they have
  // doubled since, so that reloads of the same ids do not make them grow.
  std::vector<int64_t> dropped_;
  size_t droppedUnique_ = 0;
};
