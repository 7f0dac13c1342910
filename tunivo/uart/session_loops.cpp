// The session's loops beside the runner: the watch lists, the debug log,
// the link quality and the flush of results to the web UI.
#include "tunivo/uart/session.h"

#include <algorithm>
#include <random>

#include "tunivo/uart/quality.h"
#include "tunivo/uart/results.h"
#include "tunivo/uart/session_internal.h"
#include "tunivo/uart/session_log.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"

namespace tunivo::uart {

using detail::S;
using utilx::logx::Args;

void Uart::watching() {
  std::mt19937 rng(static_cast<uint32_t>(clock_->Wall().time_since_epoch().count()));
  for (;;) {
    if (abortCtx_.Done()) {
      lg().Info("[UART] Watch Abort.");
      return;
    }
    std::vector<CMDPtr> pass;
    {
      // Held only while the commands are collected; RunCMD runs after it is released, so WatchODs
      // and LeaveWatch need not wait for a whole pass to be queued.
      std::lock_guard lk(watchMu_);
      for (auto& [key, list] : watchIXs_) {
        auto take = list->PopCMDs();
        pass.insert(pass.end(), take.begin(), take.end());
      }
    }
    // Also reached when lists exist but hand out nothing; the 100 ms limit brings the loop back to
    // ask them again.
    if (pass.empty()) {
      // No list: wait for one to be stored, or the abort.
      std::optional<int> w;
      (void)utilx::SelectFor(abortCtx_, std::chrono::milliseconds(100), utilx::OnRecv(watchWake_, w));
      continue;
    }
    // Mixes the commands of all lists, so the map's key order doesn't decide whose reads are
    // queued first.
    std::shuffle(pass.begin(), pass.end(), rng);
    for (auto& c : pass) {
      // Checked before each command, so a long pass stops midway; the rest of it is never queued.
      if (abortCtx_.Done()) {
        lg().Info("[UART] Watch Abort.");
        return;
      }
      RunCMD(3, c);
    }
  }
}

void Uart::WatchODs(const std::string& key, int w, std::vector<CMDPtr> cmds) {
  {
    std::lock_guard lk(watchMu_);
    // A list already stored under this key is replaced.
    watchIXs_[key] = std::make_shared<LoopCMDs>(std::move(cmds), w);
  }
  (void)watchWake_.TrySend(1);
}

void Uart::LeaveWatch(const std::string& key) {
  std::shared_ptr<LoopCMDs> list;
  {
    std::lock_guard lk(watchMu_);
    auto it = watchIXs_.find(key);
    if (it == watchIXs_.end()) return;
    // This reference keeps the list alive past the erase, so its commands can be aborted without
    // holding watchMu_.
    list = it->second;
    watchIXs_.erase(it);
  }
  for (auto& c : list->CMDs) c->Abort();
}

void Uart::debugging() {
  for (;;) {
    if (!clock_->Sleep(abortCtx_, S().DebugLogEvery)) {
      lg().Info("[UART] Debug Abort ... ");
      return;
    }
    Json keys = Json::array();
    {
      std::lock_guard lk(watchMu_);
      for (const auto& [k, l] : watchIXs_) keys.push_back(k);
    }
    Json counts = Json::object();
    for (const auto& [l, n] : LevelCounts()) counts[std::to_string(l)] = n;
    lg().Info("[UART] Debug",
              Args("watchKeys", utilx::DumpJson(keys), "lvlsStat", utilx::DumpJson(counts), "dats",
                   utilx::DumpJson(ToJson(*Devices())), "lang", deps_.lang ? deps_.lang() : std::string()));
  }
}

void Uart::qualiting() {
  for (;;) {
    if (!clock_->Sleep(abortCtx_, S().QualityEvery)) break;
    std::string busLoad;
    {
      std::shared_lock lk(mut_);
      // With no session the text stays empty and the quality is still computed and sent. The lock
      // is released before emit.
      if (session_) busLoad = session_->BusLoad();
    }
    UartQuality q = ComputeQuality(CommandHistory().Values(), busLoad,
                                   StreamBytes().Throughput(clock_->Now(), std::chrono::seconds(3)));
    emit(kEventQuality, Json::array({ToJson(q)}));
  }
  lg().Info("[UART] Qualiting Abort.");
  CommandHistory().Reset();
  StreamBytes().Reset();
}

void Uart::batchFlushingIVs() {
  for (;;) {
    // An abort during the sleep leaves without a last flush: results gathered since the previous
    // tick are dropped by the Clear below.
    if (!clock_->Sleep(abortCtx_, S().ResultFlushEvery)) break;
    auto items = Results().TakeAll();
    if (items.empty()) continue;
    Json list = Json::array();
    for (const auto& it : items) list.push_back(ToJson(it));
    // The whole list travels as one event argument: results a and b go out as [[a, b]], not [a,
    // b].
    emit(kEventIVs, Json::array({std::move(list)}));
  }
  lg().Info("batchFlushing aborted");
  Results().Clear();
}

}  // namespace tunivo::uart
