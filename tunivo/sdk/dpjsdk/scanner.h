#pragma once
// Owns the scan task of the application: one scan reports at a time. A new
// scan cancels the one before it and waits, within a bound, for its task to
// end before it opens a port or reports, so the page never sees an older
// scan's final report after the newer scan's first one. An older scan that
// overruns the bound is muted instead: its late reports are dropped, and its
// task is still joined later.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tunivo/sdk/dpjsdk/scan.h"
#include "utilx/context.h"
#include "utilx/task_group.h"

namespace tunivo::dpjsdk {

class Scanner {
 public:
  // One scan's work: runs on the scan's task, reports through events.
  using Job = std::function<utilx::Status(const utilx::Context& ctx, const std::shared_ptr<uart::EventSink>& events)>;
  // Called on the scan's task with the scan's result when it ends.
  using Done = std::function<void(const utilx::Error& err)>;

  // events: where the scans report (none: nowhere).
  explicit Scanner(std::shared_ptr<uart::EventSink> events);
  // Cancels every scan and joins their tasks.
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Starts a device scan (ScanDTXs over deps, whose events are replaced by
  // this scanner's) under ctx and returns at once.
  void Start(const utilx::Context& ctx, ScanDeps deps, ScanRequest req, Done done = nullptr);
  // Starts any scan job the same way.
  void StartJob(const utilx::Context& ctx, Job job, Done done = nullptr);
  // Cancels the running scans; returns at once.
  void Stop();
  // Waits up to bound for every scan task to end; true when none runs.
  bool WaitIdle(utilx::Duration bound);

 private:
  struct Run;
  class GatedSink;

  std::shared_ptr<uart::EventSink> events_;
  // Reports of a scan older than this generation are dropped; shared with
  // the gated sinks, so a mute cannot cross an emit in flight.
  struct Gate {
    std::mutex mu;
    uint64_t floor = 0;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();

  std::mutex mu_;
  uint64_t generation_ = 0;
  std::shared_ptr<Run> last_;               // the newest scan, running or not
  std::vector<std::shared_ptr<Run>> runs_;  // scans not yet seen to end
  utilx::TaskGroup tasks_;                  // declared last: joined first
};

}  // namespace tunivo::dpjsdk
