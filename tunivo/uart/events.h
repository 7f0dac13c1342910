#pragma once
// Where the session's notices to the front end go. The desktop application
// fills it; tests record.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tunivo::uart {

inline constexpr const char* kEventIVs = "event:uart:ivs";
inline constexpr const char* kEventAbort = "event:uart:abort";
inline constexpr const char* kEventQuality = "event:uart:quality";
inline constexpr const char* kEventReload = "event:app:reload";
inline constexpr const char* kEventNoChange = "event:uart:no_change";

class EventSink {
 public:
  virtual ~EventSink() = default;
  // args: the event's arguments as a JSON array.
  virtual void Emit(const std::string& name, nlohmann::ordered_json args) = 0;
};

struct Event {
  std::string name;
  nlohmann::ordered_json args;
};

class RecordingSink : public EventSink {
 public:
  void Emit(const std::string& name, nlohmann::ordered_json args) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back({name, std::move(args)});
    }
    cv_.notify_all();
  }
  std::vector<Event> Events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<Event> Named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits up to bound until pred holds over the events recorded so far.
  template <class Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds bound) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, bound, [&] { return pred(events_); });
  }
  void Clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

}  // namespace tunivo::uart
