/*
 * Plays a script of steps against the code under test. Write has to meet a Tx step with the same
 * bytes or a Fail, Receive takes an Rx, a piece of an RxSplit, a Silent or a Fail, and Delay steps
 * are slept through on the way. A call of the wrong kind is reported as a test failure and leaves
 * its step in place. One mutex guards the script and the records and is let go while a delay runs.
 */
#include "serialx/testing/scripted_driver.h"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "serialx/handler/cmd.h"

namespace serialx::testing {

// Characters that are not hex digits are skipped, even between the two digits of a byte, and a
// lone digit at the end is dropped. The 0 of a 0x prefix would count as a digit.
Bytes Hex(std::string_view text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

Bytes HexChk(std::string_view text) {
  Bytes b = Hex(text);
  b.push_back(handler::Checksum(b));
  return b;
}

ScriptedDriver::ScriptedDriver(std::vector<Step> steps) : ScriptedDriver(std::move(steps), Options{}) {}
ScriptedDriver::ScriptedDriver(std::vector<Step> steps, Options opts)
    : opts_(opts), steps_(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end())) {}

// Expects lk to be held and returns with it held. The pointer refers into the queue, so it is good
// only until that step is popped; null means the script has ended.
Step* ScriptedDriver::frontAfterDelay(std::unique_lock<std::mutex>& lk) {
  while (!steps_.empty()) {
    if (auto* d = std::get_if<Delay>(&steps_.front())) {
      Duration wait = d->d;
      steps_.pop_front();
      // The step is removed before the lock is released, so a second caller does not sleep through
      // the same delay.
      lk.unlock();
      std::this_thread::sleep_for(wait);
      lk.lock();
      continue;
    }
    return &steps_.front();
  }
  return nullptr;
}

utilx::Result<int> ScriptedDriver::Write(int, std::span<const uint8_t> frame) {
  std::unique_lock lk(mu_);
  ++writes_;
  Step* s = frontAfterDelay(lk);
  if (!s) {
    ADD_FAILURE() << "unexpected write " << handler::HexText(frame) << " after the end of the script";
    return static_cast<int>(frame.size());
  }
  if (auto* f = std::get_if<Fail>(s)) {
    // Copied out first, because popping the step destroys the error it holds.
    auto err = f->err;
    steps_.pop_front();
    return utilx::Fail(err);
  }
  auto* tx = std::get_if<Tx>(s);
  if (!tx) {
    ADD_FAILURE() << "unexpected write " << handler::HexText(frame) << " where the script receives";
    return static_cast<int>(frame.size());
  }
  // Comparing as hex text makes a mismatch readable. The step is consumed even when the bytes
  // differ, so the script stays in step with the calls.
  EXPECT_EQ(handler::HexText(frame), handler::HexText(tx->bytes)) << "write " << writes_;
  steps_.pop_front();
  return static_cast<int>(frame.size());
}

utilx::Result<Bytes> ScriptedDriver::Receive(int) {
  std::unique_lock lk(mu_);
  Step* s = frontAfterDelay(lk);
  if (!s) {
    ADD_FAILURE() << "unexpected receive after the end of the script";
    return Bytes{};
  }
  if (auto* rx = std::get_if<Rx>(s)) {
    Bytes b = std::move(rx->bytes);
    steps_.pop_front();
    return b;
  }
  if (auto* sp = std::get_if<RxSplit>(s)) {
    // Each receive takes one piece, and the step leaves the queue with its last one, when the
    // position goes back to 0 for the next split.
    Bytes b = sp->pieces.at(splitPos_++);
    if (splitPos_ >= sp->pieces.size()) {
      splitPos_ = 0;
      steps_.pop_front();
    }
    return b;
  }
  if (std::holds_alternative<Silent>(*s)) {
    steps_.pop_front();
    return Bytes{};
  }
  if (auto* f = std::get_if<Fail>(s)) {
    auto err = f->err;
    steps_.pop_front();
    return utilx::Fail(err);
  }
  ADD_FAILURE() << "unexpected receive where the script writes";
  return Bytes{};
}

utilx::Status ScriptedDriver::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  return utilx::Ok();
}

utilx::Status ScriptedDriver::SetReadTimeout(Duration d) {
  std::lock_guard lk(mu_);
  timeouts_.push_back(d);
  return utilx::Ok();
}

void ScriptedDriver::Append(std::vector<Step> steps) {
  std::lock_guard lk(mu_);
  for (auto& s : steps) steps_.push_back(std::move(s));
}

bool ScriptedDriver::Done() const {
  std::lock_guard lk(mu_);
  // A Delay at the end still counts as a step left, since delays are removed only by a later write
  // or receive.
  return steps_.empty();
}

std::string ScriptedDriver::Left() const {
  std::lock_guard lk(mu_);
  std::string s = fmt::format("{} steps left:", steps_.size());
  for (const auto& st : steps_) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Tx>) s += " Tx{" + handler::HexText(v.bytes) + "}";
          else if constexpr (std::is_same_v<T, Rx>) s += " Rx{" + handler::HexText(v.bytes) + "}";
          else if constexpr (std::is_same_v<T, RxSplit>) s += " RxSplit";
          else if constexpr (std::is_same_v<T, Delay>) s += " Delay";
          else if constexpr (std::is_same_v<T, Fail>) s += " Fail";
          else s += " Silent";
        },
        st);
  }
  return s;
}

std::vector<Duration> ScriptedDriver::ReadTimeouts() const {
  std::lock_guard lk(mu_);
  return timeouts_;
}
int ScriptedDriver::Writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}
bool ScriptedDriver::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace serialx::testing
