// The engine object behind CreateTovra: four idle task-force workers and the seeker factory.
#pragma once

#include "tovra/task_force.h"
#include "tovra/tovra.h"

namespace halvex {
namespace tovra {

class TovraImp : public Tovra {
 public:
  explicit TovraImp(Result& rc);
  ~TovraImp() override = default;

  Result CheckVersion(uint32_t& major, uint32_t& minor) override;
  Result Create(const String& type, Any out, const Dict& params) override;

 private:
  Result Init();

  SharedPtr<TaskForce> msp_force;
};

}  // namespace tovra
}  // namespace halvex
