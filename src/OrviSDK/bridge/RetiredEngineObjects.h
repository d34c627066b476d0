// Engine objects taken out of their owner, to be destroyed after the lock they were taken under
// is let go: the owner's callbacks read them under that lock, and destroying one waits for its
// worker thread, whose callbacks may be waiting for the lock.
#pragma once

#include <memory>
#include <vector>

class RetiredEngineObjects {
 public:
  RetiredEngineObjects() = default;
  RetiredEngineObjects(const RetiredEngineObjects&) = delete;
  RetiredEngineObjects& operator=(const RetiredEngineObjects&) = delete;
  ~RetiredEngineObjects() { Destroy(); }

  // Empties the slot; an empty slot adds nothing.
  template <class Object>
  void Take(std::shared_ptr<Object>* slot) {
    if (*slot != nullptr) objects_.emplace_back(std::move(*slot));
    slot->reset();
  }
  template <class Object>
  void Take(std::vector<std::shared_ptr<Object>>* slots) {
    for (std::shared_ptr<Object>& slot : *slots) Take(&slot);
    slots->clear();
  }

  bool empty() const { return objects_.empty(); }
  // Lets go of the objects in the order they were taken.
  void Destroy();

 private:
  std::vector<std::shared_ptr<void>> objects_;
};
