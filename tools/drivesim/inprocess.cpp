/*
 * Carries bytes and CAN frames between a client and simulated drives in one process. Writing feeds
 * the drives at once and queues their answers by due time; reading sleeps until the earliest is
 * due or the timeout ends. A mutex guards the queues, and each write wakes the readers.
 */
#include "tools/drivesim/inprocess.h"

#include <algorithm>

namespace drivesim {

using SteadyClock = std::chrono::steady_clock;

InProcessLine::InProcessLine(std::shared_ptr<Drive> drive) : drives_{std::move(drive)} {}

InProcessLine::InProcessLine(std::vector<std::shared_ptr<Drive>> drives) : drives_(std::move(drives)) {}

void InProcessLine::Write(std::span<const uint8_t> bytes) {
  // Returning before the feed means the drives do not see these bytes, so no write among them is
  // applied.
  if (!cable_->Plugged()) return;
  {
    std::lock_guard lk(mu_);
    const Time now = SteadyClock::now();
    // Each drive on the line gets the same bytes with the same time.
    for (const auto& d : drives_)
      for (auto& o : d->FeedSerial(bytes, now)) pending_.emplace(o.due, std::move(o.bytes));
  }
  cv_.notify_all();
}

// The caller must hold mu_. Pieces with equal due times keep their order, because a multimap
// inserts equal keys behind existing ones.
void InProcessLine::MoveDueLocked(Time now) const {
  if (!cable_->Plugged()) {
    // Whatever was on its way when the cable came out is gone.
    pending_.clear();
    ready_.clear();
    return;
  }
  while (!pending_.empty() && pending_.begin()->first <= now) {
    auto& b = pending_.begin()->second;
    ready_.insert(ready_.end(), b.begin(), b.end());
    pending_.erase(pending_.begin());
  }
}

std::vector<uint8_t> InProcessLine::Read(size_t max, SteadyClock::duration timeout) {
  const Time deadline = SteadyClock::now() + timeout;
  std::unique_lock lk(mu_);
  for (;;) {
    const Time now = SteadyClock::now();
    // Done before the deadline check, so a zero timeout still returns what is due.
    MoveDueLocked(now);
    if (!ready_.empty() && max > 0) {
      const size_t n = std::min(max, ready_.size());
      std::vector<uint8_t> out(ready_.begin(), ready_.begin() + ptrdiff_t(n));
      ready_.erase(ready_.begin(), ready_.begin() + ptrdiff_t(n));
      return out;
    }
    if (now >= deadline) return {};
    Time wake = deadline;
    // A new write can bring an earlier answer, so the wake time is worked out again each round.
    if (!pending_.empty()) wake = std::min(wake, pending_.begin()->first);
    cv_.wait_until(lk, wake);
  }
}

size_t InProcessLine::Waiting() const {
  std::lock_guard lk(mu_);
  MoveDueLocked(SteadyClock::now());
  return ready_.size();
}

void InProcessLine::Purge() {
  std::lock_guard lk(mu_);
  // Otherwise due bytes still in pending_ would survive the purge.
  MoveDueLocked(SteadyClock::now());
  ready_.clear();
}

void InProcessLine::Pull() {
  cable_->Pull();
  {
    std::lock_guard lk(mu_);
    // Clears both queues now, so a quick Plug cannot bring old answers back.
    MoveDueLocked(SteadyClock::now());
  }
  cv_.notify_all();
}

void InProcessLine::Plug() { cable_->Plug(); }

InProcessCan::InProcessCan(std::shared_ptr<Drive> drive) : drive_(std::move(drive)) {}

void InProcessCan::Send(uint32_t id, std::span<const uint8_t> data) {
  {
    std::lock_guard lk(mu_);
    for (auto& o : drive_->FeedCan(id, data, SteadyClock::now()))
      pending_.emplace(o.due, CanFrame{o.canId, std::move(o.bytes)});
  }
  cv_.notify_all();
}

std::optional<CanFrame> InProcessCan::Receive(SteadyClock::duration timeout) {
  const Time deadline = SteadyClock::now() + timeout;
  std::unique_lock lk(mu_);
  for (;;) {
    const Time now = SteadyClock::now();
    // Unlike on the serial line, a frame is handed over whole.
    if (!pending_.empty() && pending_.begin()->first <= now) {
      CanFrame f = std::move(pending_.begin()->second);
      pending_.erase(pending_.begin());
      return f;
    }
    if (now >= deadline) return std::nullopt;
    Time wake = deadline;
    if (!pending_.empty()) wake = std::min(wake, pending_.begin()->first);
    cv_.wait_until(lk, wake);
  }
}

}  // namespace drivesim
