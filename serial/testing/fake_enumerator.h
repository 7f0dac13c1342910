#pragma once
// An enumerator that answers what a test gave it.

#include <mutex>
#include <utility>

#include "serial/enumerator.h"

namespace serial {

class FakeEnumerator final : public Enumerator {
 public:
  FakeEnumerator() = default;
  explicit FakeEnumerator(PortList answer) : answer_(std::move(answer)) {}

  void Set(PortList answer) {
    std::lock_guard lk(mu_);
    answer_ = std::move(answer);
  }
  PortList List() override {
    std::lock_guard lk(mu_);
    return answer_;
  }

 private:
  std::mutex mu_;
  PortList answer_;
};

}  // namespace serial
