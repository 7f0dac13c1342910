/*
 * Supplies the process-wide clock and a hand-driven one for tests. The default is an atomic
 * pointer in which null stands for the real clock.
 */
#include "utilx/clock.h"

#include <thread>

namespace utilx {

namespace {
RealClock& realClock() {
  static RealClock* c = new RealClock();  // never destroyed: usable during exit
  return *c;
}
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

Clock& Clock::Default() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : realClock();
}

void Clock::SetDefault(Clock* c) { g_clock.store(c, std::memory_order_release); }

void RealClock::Sleep(Duration d) { std::this_thread::sleep_for(d); }

ManualClock::ManualClock(WallTime wall) : steady_(SteadyTime(std::chrono::hours(1))), wall_(wall) {}

SteadyTime ManualClock::Now() const {
  std::lock_guard lk(mu_);
  return steady_;
}

WallTime ManualClock::Wall() const {
  std::lock_guard lk(mu_);
  return wall_;
}

// Moves the time without waiting. Context deadlines are measured on the real steady clock, so
// advancing this one does not make ctx expire.
Status ManualClock::Sleep(const Context& ctx, Duration d) {
  if (Error e = ctx.Err()) return Fail(e);
  Advance(d);
  return Ok();
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lk(mu_);
  steady_ += d;
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClock::SetWall(WallTime t) {
  std::lock_guard lk(mu_);
  wall_ = t;
}

}  // namespace utilx
