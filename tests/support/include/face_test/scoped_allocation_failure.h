// Refuses operator new of the calling thread while an instance lives, so a test sees what a
// memory shortage does on one path while the rest of the process allocates as usual.
#pragma once

class ScopedAllocationFailure {
 public:
  // Refuses every allocation.
  ScopedAllocationFailure();
  // Lets the first `allowed` allocations through and refuses the one after them alone: one
  // failure at a chosen point of a call, which a test moves along the call by counting up.
  explicit ScopedAllocationFailure(int allowed);
  ~ScopedAllocationFailure();
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

  // Allocations refused on this thread since this instance began.
  int Refused() const;

 private:
  int refusedBefore_;
};
