#pragma once
// One dialog at a time. Calls come on the bridge's workers and may overlap;
// a second dialog opened over the first would leave the user two modal
// choosers fighting for the window. Callers queue in arrival order and each
// waits until the one before has answered; a caller whose context ends while
// it waits leaves the queue without a dialog being shown.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "tunivo/shell/dialogs.h"

namespace tunivo::shell {

class QueuedDialogs final : public Dialogs {
 public:
  explicit QueuedDialogs(std::shared_ptr<Dialogs> inner) : inner_(std::move(inner)) {}

  utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const DialogOptions& o) override;

 private:
  // Waits for this caller's turn; an error when ctx ended first.
  utilx::Status enter(const utilx::Context& ctx);
  void leave();
  template <class F>
  auto turn(const utilx::Context& ctx, F&& f) -> decltype(f());

  std::shared_ptr<Dialogs> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<uint64_t> waiting_;
  uint64_t next_ = 0;
  bool open_ = false;
};

// dialogs behind a QueuedDialogs; nullptr stays nullptr.
std::shared_ptr<Dialogs> OneAtATime(std::shared_ptr<Dialogs> dialogs);

}  // namespace tunivo::shell
