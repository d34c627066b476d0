/*
 * Queues itself as a work item: a pool worker calls the stored function, then sets the event
 * WaitComplete waits on, so CreateThreadRun comes before SignalBegin.
 */
#include "PThreadControlShell.h"

PThreadControlShell::~PThreadControlShell() {
  // Joins the own pool's worker before the event it sets is closed.
  own_pool_.reset();
  ClosePEvent(completeEvent);
}

void PThreadControlShell::CreateThreadRun(void* (*run)(void*), void* data) {
  function = run;
  userData = data;
  ClosePEvent(completeEvent);
  completeEvent = CreatePEvent(false, false);
}

void PThreadControlShell::SetThreadPool(PThreadPool* pool) { pool_ = pool; }

void PThreadControlShell::SignalBegin() {
  if (pool_ == nullptr) {
    own_pool_ = std::make_unique<PThreadPool>();
    own_pool_->CreateThread(1, 1);
    pool_ = own_pool_.get();
  }
  pool_->AddWorkItem(this, -1);
}

int PThreadControlShell::WaitComplete(int ms) { return WaitForPEvent(completeEvent, ms); }
