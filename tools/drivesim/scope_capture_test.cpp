#include "tools/drivesim/scope_capture.h"

#include <gtest/gtest.h>

#include "tools/drivesim/stream.h"

namespace drivesim {
namespace {

using namespace std::chrono_literals;

// The scope objects of a drive, with the buffer empty.
Dictionary scopeDictionary() {
  Dictionary d;
  AddStreamObjects(d);
  Object buffer;
  buffer.index = 0x2300;
  buffer.sub = 0x10;
  buffer.kind = ObjectKind::Block;
  buffer.access = Access::ReadOnly;
  EXPECT_TRUE(d.Add(buffer).has_value());
  return d;
}

// What the host sees when it reads the control object after arming the
// scope: before the trigger, after it, and idle with the buffer full.
TEST(ScopeCaptureTest, ArmedScopeTriggersThenFillsItsBuffer) {
  Dictionary d = scopeDictionary();
  ScopeCapture sc({.beforeTrigger = 50ms, .afterTrigger = 50ms, .samples = 10});
  const BehaviourTime t0{};
  ASSERT_TRUE(d.SetInt(scope_od::kControl, 1).has_value());
  sc.AfterWrite(d, scope_od::kControl, 1, t0);
  struct Step {
    std::chrono::milliseconds at;
    int64_t control;
    size_t bufferBytes;
  } steps[] = {{10ms, 1, 0}, {60ms, 3, 0}, {120ms, 0, 80}, {200ms, 0, 80}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    sc.BeforeRead(d, scope_od::kControl, t0 + s.at);
    EXPECT_EQ(*d.GetInt(scope_od::kControl), s.control);
    EXPECT_EQ(d.GetBytes(scope_od::kBuffer)->size(), s.bufferBytes);
  }
  EXPECT_EQ(*d.GetBytes(scope_od::kBuffer), ScopeCapture::Samples(1, 10));
  // The next capture is told apart by its count channel.
  sc.AfterWrite(d, scope_od::kControl, 1, t0 + 300ms);
  sc.BeforeRead(d, scope_od::kControl, t0 + 500ms);
  EXPECT_EQ(*d.GetBytes(scope_od::kBuffer), ScopeCapture::Samples(2, 10));
}

// With the continuous mode on the control object starts the stream, and a
// stop disarms a one-shot capture.
TEST(ScopeCaptureTest, ContinuousModeAndStopLeaveTheBufferAlone) {
  for (int64_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    Dictionary d = scopeDictionary();
    ScopeCapture sc({.beforeTrigger = 10ms, .afterTrigger = 10ms, .samples = 10});
    ASSERT_TRUE(d.SetInt(scope_od::kMode, mode).has_value());
    ASSERT_TRUE(d.SetInt(scope_od::kControl, 1).has_value());
    sc.AfterWrite(d, scope_od::kControl, 1, BehaviourTime{});
    if (mode == 0) {
      ASSERT_TRUE(d.SetInt(scope_od::kControl, 0).has_value());
      sc.AfterWrite(d, scope_od::kControl, 0, BehaviourTime{} + 1ms);
    }
    sc.BeforeRead(d, scope_od::kControl, BehaviourTime{} + 100ms);
    EXPECT_EQ(*d.GetInt(scope_od::kControl), mode);
    EXPECT_TRUE(d.GetBytes(scope_od::kBuffer)->empty());
  }
}

}  // namespace
}  // namespace drivesim
