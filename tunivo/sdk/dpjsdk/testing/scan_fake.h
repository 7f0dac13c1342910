#pragma once
// Tests only: simulated drives behind a client factory. Each drive listens
// at one rate; a client opened at another rate reaches a line on which that
// drive stays silent, as a real one does. Every open and close is counted.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "serialx/client.h"
#include "serialx/testing/sim_driver.h"
#include "tools/drivesim/dictionary.h"
#include "tools/drivesim/drive.h"
#include "tools/drivesim/inprocess.h"
#include "tunivo/sdk/dpjsdk/scan.h"
#include "utilx/settings.h"

namespace tunivo::dpjsdk::testing {

// Short waits for in-process lines: a drive answers within microseconds, so
// only silence costs a read time-out.
inline utilx::Settings FastLineSettings() {
  using namespace std::chrono_literals;
  utilx::Settings s;
  s.ReadTimeout = 5ms;
  s.FlushShortTimeout = 1ms;
  s.FlushMaxTime = 20ms;
  return s;
}

inline std::shared_ptr<drivesim::Drive> NewDrive(int station, bool bootLoader = false) {
  drivesim::DriveOptions o;
  o.station = static_cast<uint8_t>(station);
  auto d = std::make_shared<drivesim::Drive>(drivesim::DefaultDictionary(), o);
  d->SetBootLoader(bootLoader);
  return d;
}

class FakeBus {
 public:
  void Add(int rate, std::shared_ptr<drivesim::Drive> d) {
    std::lock_guard lk(mu_);
    drives_.push_back({rate, std::move(d)});
  }
  // Runs before each open with its parameters; an error fails that open.
  void OnOpen(std::function<utilx::Error(const uart::ConnectParam&)> f) {
    std::lock_guard lk(mu_);
    onOpen_ = std::move(f);
  }

  ClientFactory Factory() {
    return [this](const uart::ConnectParam& p) -> utilx::Result<std::shared_ptr<serialx::Client>> {
      std::function<utilx::Error(const uart::ConnectParam&)> hook;
      std::vector<std::shared_ptr<drivesim::Drive>> heard;
      {
        std::lock_guard lk(mu_);
        opens_.push_back(p);
        hook = onOpen_;
        for (const auto& d : drives_)
          if (d.rate == p.Rate) heard.push_back(d.drive);
      }
      if (hook)
        if (auto err = hook(p)) return utilx::Fail(err);
      const bool rs485 = p.Type != "RS232";
      auto line = std::make_shared<drivesim::InProcessLine>(std::move(heard));
      auto drv = std::make_shared<CountingDriver>(line, rs485, closed_);
      opened_.fetch_add(1);
      serialx::driver::rs232::Rs232Param param{p.COM, p.Rate, rs485};
      return std::make_shared<serialx::Client>(serialx::handler::NewAdapter(drv), param);
    };
  }

  std::vector<uart::ConnectParam> Opens() const {
    std::lock_guard lk(mu_);
    return opens_;
  }
  int Opened() const { return opened_.load(); }
  int Closed() const { return closed_->load(); }

 private:
  class CountingDriver : public serialx::testing::SimDriver {
   public:
    CountingDriver(std::shared_ptr<drivesim::InProcessLine> line, bool rs485, std::shared_ptr<std::atomic<int>> closed)
        : SimDriver(std::move(line), Options{{}, rs485}), closed_(std::move(closed)) {}
    utilx::Status Close() override {
      closed_->fetch_add(1);
      return utilx::Ok();
    }

   private:
    std::shared_ptr<std::atomic<int>> closed_;
  };
  struct Entry {
    int rate;
    std::shared_ptr<drivesim::Drive> drive;
  };

  mutable std::mutex mu_;
  std::vector<Entry> drives_;
  std::function<utilx::Error(const uart::ConnectParam&)> onOpen_;
  std::vector<uart::ConnectParam> opens_;
  std::atomic<int> opened_{0};
  std::shared_ptr<std::atomic<int>> closed_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tunivo::dpjsdk::testing
