#include "transport/request_budget.h"

namespace ostrel {

std::shared_ptr<RequestBudget> RequestBudget::process() {
  // 1,000 streams (ten connections at their own limit) and 64 MiB of bodies
  // (32 bodies at the largest size a request may have).
  static const auto budget = std::make_shared<RequestBudget>(1000, 64 * 1024 * 1024);
  return budget;
}

}  // namespace ostrel
