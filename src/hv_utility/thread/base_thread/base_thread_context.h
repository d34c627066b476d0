// What a task-queue worker hands to every task it runs; one per worker.
#pragma once

#include <string>
#include <utility>

namespace hv_utility {
namespace thread {
namespace BaseThread {

class BaseThreadContext {
 public:
  explicit BaseThreadContext(std::string name = std::string()) : name_(std::move(name)) {}
  virtual ~BaseThreadContext() = default;
  // Called once on the worker's own thread before its first task; the result is not used.
  virtual bool create() = 0;

  const std::string& contextName() const { return name_; }

 private:
  std::string name_;
};

}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility
