#pragma once
// Injectable time. Code that reads the time or sleeps for a policy reason
// takes a Clock (or uses Clock::Default()), so tests can move time by hand.

#include <atomic>
#include <chrono>
#include <mutex>

#include "utilx/context.h"

namespace utilx {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime Now() const = 0;
  virtual WallTime Wall() const = 0;
  virtual void Sleep(Duration d) = 0;
  // Sleeps d unless ctx ends first (then its error).
  virtual Status Sleep(const Context& ctx, Duration d) = 0;

  // The process clock (the real one unless a test replaced it).
  static Clock& Default();
  // Replaces the process clock; nullptr restores the real one. Tests only,
  // before any thread uses it.
  static void SetDefault(Clock* c);
};

class RealClock final : public Clock {
 public:
  SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime Wall() const override { return std::chrono::system_clock::now(); }
  void Sleep(Duration d) override;
  Status Sleep(const Context& ctx, Duration d) override { return SleepCtx(ctx, d); }
};

// A clock that only moves when told to; Sleep advances it at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall = WallTime(std::chrono::milliseconds(1700000000000)));
  SteadyTime Now() const override;
  WallTime Wall() const override;
  void Sleep(Duration d) override { Advance(d); }
  Status Sleep(const Context& ctx, Duration d) override;
  void Advance(Duration d);
  void SetWall(WallTime t);

 private:
  mutable std::mutex mu_;
  SteadyTime steady_;
  WallTime wall_;
};

}  // namespace utilx
