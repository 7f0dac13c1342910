/*
 * Runs each scan as a task in a group and hands over from one to the next. StartJob numbers the
 * scan, cancels those before it and queues a task that first waits for its predecessor, then runs
 * the job with a GatedSink and passes on the result. Gate carries a mute from one task to another,
 * while mu_ guards the list of runs. Stop only cancels; WaitIdle and the destructor do the
 * waiting.
 */
#include "tunivo/sdk/dpjsdk/scanner.h"

#include <algorithm>
#include <exception>
#include <string>

#include "utilx/settings.h"

namespace tunivo::dpjsdk {

struct Scanner::Run {
  uint64_t gen = 0;
  utilx::CancelFunc cancel;
  utilx::Context ended;  // done once the scan's task has finished its work
  utilx::CancelFunc markEnded;
};

class Scanner::GatedSink : public uart::EventSink {
 public:
  GatedSink(std::shared_ptr<Gate> gate, uint64_t gen, std::shared_ptr<uart::EventSink> inner)
      : gate_(std::move(gate)), gen_(gen), inner_(std::move(inner)) {}
  void Emit(const std::string& name, nlohmann::ordered_json args) override {
    std::lock_guard lk(gate_->mu);
    // Generations start at 1 and floor at 0, so no scan is muted until a hand-over overruns; with
    // floor 2, generation 1 is dropped and 2 passes.
    if (gen_ < gate_->floor || !inner_) return;
    inner_->Emit(name, std::move(args));
  }

 private:
  std::shared_ptr<Gate> gate_;
  uint64_t gen_;
  std::shared_ptr<uart::EventSink> inner_;
};

Scanner::Scanner(std::shared_ptr<uart::EventSink> events) : events_(std::move(events)) {}

Scanner::~Scanner() {
  Stop();
  tasks_.Wait();
}

void Scanner::Start(const utilx::Context& ctx, ScanDeps deps, ScanRequest req, Done done) {
  StartJob(
      ctx,
      [deps = std::move(deps), req = std::move(req)](const utilx::Context& c,
                                                     const std::shared_ptr<uart::EventSink>& events) mutable {
        deps.events = events;
        return ScanDTXs(deps, c, req);
      },
      std::move(done));
}

void Scanner::StartJob(const utilx::Context& ctx, Job job, Done done) {
  auto run = std::make_shared<Run>();
  utilx::Context runCtx;
  std::shared_ptr<Run> prev;
  {
    std::lock_guard lk(mu_);
    run->gen = ++generation_;
    std::tie(runCtx, run->cancel) = utilx::WithCancel(ctx);
    // Rooted in Background, not ctx: cancelling the caller's context must not make a scan look
    // ended while its job still runs.
    std::tie(run->ended, run->markEnded) = utilx::WithCancel(utilx::Context::Background());
    std::erase_if(runs_, [](const std::shared_ptr<Run>& r) { return r->ended.Done(); });
    for (const auto& r : runs_) r->cancel();
    runs_.push_back(run);
    prev = std::exchange(last_, run);
  }
  tasks_.Go([this, run, prev, runCtx, job = std::move(job), done = std::move(done)] {
    // The older scan holds its port until its task ends; the newer one
    // neither opens it nor reports before then, or before the bound.
    if (prev && !prev->ended.WaitFor(utilx::GetSettings().ScanHandOverBound)) {
      std::lock_guard lk(gate_->mu);
      // Tasks may get here out of order: if generation 3 has already set floor 3, generation 2
      // must not lower it and unmute itself.
      gate_->floor = std::max(gate_->floor, run->gen);
    }
    auto sink = std::make_shared<GatedSink>(gate_, run->gen, events_);
    utilx::Status st = utilx::Ok();
    try {
      st = job(runCtx, sink);
    } catch (const std::exception& e) {
      // What a drive answered must never end the program.
      utilx::logx::DefaultSlog()->Error("scan task failed", "err", std::string(e.what()));
      st = utilx::Fail(utilx::Error::New(std::string("scan failed: ") + e.what()));
    }
    // Comes before markEnded, so once WaitIdle returns true the callbacks of the scans it waited
    // for have returned.
    if (done) done(utilx::ErrOf(st));
    run->markEnded();
    run->cancel();
  });
}

void Scanner::Stop() {
  std::lock_guard lk(mu_);
  for (const auto& r : runs_) r->cancel();
}

bool Scanner::WaitIdle(utilx::Duration bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lk(mu_);
    // Waits on a copy, as holding mu_ would block StartJob and Stop; scans started later are not
    // covered.
    runs = runs_;
  }
  for (const auto& r : runs)
    if (!r->ended.WaitUntil(until)) return false;
  return true;
}

}  // namespace tunivo::dpjsdk
