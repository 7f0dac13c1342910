/*
 * Hands out one shared adapter, built on the first request that finds none, under a mutex so that
 * concurrent first callers get the same object.
 */
#include <mutex>

#include "bluetooth/bluez/bluez.h"

namespace bluetooth {

namespace {
std::mutex mu;
std::shared_ptr<Adapter> current;
}  // namespace

std::shared_ptr<Adapter> DefaultAdapter() {
  std::lock_guard lk(mu);
  if (!current) current = bluez::NewAdapter();
  return current;
}

void SetDefaultAdapter(std::shared_ptr<Adapter> a) {
  std::lock_guard lk(mu);
  current = std::move(a);
}

}  // namespace bluetooth
