// Waveform captures of the session against a scripted drive: the pending
// message, one-shot and continuous captures, the end of a capture that is
// forgotten while its drive streams, and object access during a stream.
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/uart/session.h"
#include "tunivo/uart/session_internal.h"
#include "tunivo/uart/wave_objects.h"
#include "utilx/settings.h"

namespace tunivo::uart {
namespace {

using namespace std::chrono_literals;
using serialx::handler::StreamFrame;

// Two objects outside the scope. The tests read and write kGain during a stream, and make it fail
// to provoke the session's error streak.
constexpr uint32_t kGain = 0x201001, kStatusWord = 0x604100;

// Shortens the intervals so that a capture runs through in milliseconds: waveWait polls again
// after 2 ms and the pending message is flushed every 5 ms. Tests that need a longer or shorter
// wait change their own copy before they build the Rig.
utilx::Settings quick() {
  utilx::Settings s;
  s.ResultFlushEvery = 5ms;
  s.WaveFlushEvery = 5ms;
  s.WavePollEvery = 2ms;
  s.WaveRetryPause = 1ms;
  s.WaveingStartPoll = 1ms;
  s.WaveingQuiet = 10ms;
  s.QualityEvery = 10000ms;
  s.DebugLogEvery = 10000ms;
  s.StreakPause = 1ms;
  s.MissingRowPause = 1ms;
  s.CloseSettle = 0ms;
  return s;
}

const Error kNoAck = Error::New("no acknowledge from device");

// A drive with a scope: the objects the captures use, a buffer read in
// 7-byte segments, and a stream the test feeds. It refuses everything once
// closed, so a write it recorded happened before the client closed.
class ScopeDrive : public SessionClient {
 public:
  // The presets let a continuous start pass its checks: the cycle of 16 is not below the safe
  // period of 2, and the scope byte is positive. The tests of failed starts overwrite them through
  // Set.
  ScopeDrive() : SessionClient(std::make_shared<serialx::Client>()) {
    obj_[kWaveingCycleOD] = 16;
    obj_[kWaveingScopeByteOD] = 12;
    obj_[kWaveingSafePeriodOD] = 2;
    obj_[kStatusWord] = 0x237;
  }

  // One accepted write. The defaulted comparison lets a test match a whole sequence of writes,
  // order included.
  struct Write {
    uint32_t od;
    int64_t v;
    friend bool operator==(const Write&, const Write&) = default;
  };

  // Refusals come in a fixed order: closed client, ended context, object set to fail. An object
  // that was never set reads as 0, because the map creates it on access.
  Result<int64_t> RInt(const Context& ctx, int, const serialx::DataType&, uint32_t od) override {
    if (Closed()) return utilx::Fail(ErrClientClosed);
    if (ctx.Done()) return utilx::Fail(ctx.Err());
    std::lock_guard lk(mu_);
    if (failing_.count(od)) return utilx::Fail(kNoAck);
    // Each read of the control object uses up one scripted value. After a trigger waveWait thus
    // reads 1, 3 and 0, which keeps the capture at status 1, moves it to 2 and then to 3. Once the
    // script is used up, the last value stays readable.
    if (od == kScopeControlOD && !trigger_.empty()) {
      obj_[od] = trigger_.front();
      trigger_.pop_front();
    }
    return obj_[od];
  }
  Result<int64_t> WInt(const Context& ctx, int, const serialx::DataType&, uint32_t od, int64_t v) override {
    if (Closed()) return utilx::Fail(ErrClientClosed);
    if (ctx.Done()) return utilx::Fail(ctx.Err());
    std::lock_guard lk(mu_);
    if (failing_.count(od)) return utilx::Fail(kNoAck);
    // Refused writes have returned before this point, so the record holds accepted writes only, in
    // the order of their arrival.
    writes_.push_back({od, v});
    // Taken at the moment of the write, since a later StopStream would hide whether the stream was
    // still there. The latest write of 0 decides.
    if (od == kWaveingControlOD && v == 0) controlOffSubscribed_ = stream_.has_value();
    obj_[od] = v;
    if (od == kScopeControlOD && v == 1) {
      // The same write of 1 means two things: with the mode object at 1 it starts the continuous
      // capture, otherwise it triggers the one-shot capture. A mode left at 1 would therefore keep
      // a later one-shot capture from getting its trigger script.
      if (obj_[kWaveingModeOD] == 1) obj_[kWaveingStatusOD] = statusOnStart_;
      else trigger_ = {1, 3, 0};  // sampling before, after the trigger, buffer full
    }
    return v;
  }
  Result<uint32_t> GetChunkSize(const Context&, int, uint32_t) override {
    if (Closed()) return utilx::Fail(ErrClientClosed);
    std::lock_guard lk(mu_);
    return static_cast<uint32_t>(buffer_.size());
  }
  Result<serialx::handler::Chunk> RBTxtInChunk(const Context&, int, uint32_t, int index) override {
    if (Closed()) return utilx::Fail(ErrClientClosed);
    std::lock_guard lk(mu_);
    ++segmentReads_;
    serialx::handler::Chunk c;
    // Both ends are clamped to the buffer, so an index past the end gives an empty segment instead
    // of an invalid range. With 100 bytes index 14 covers 98 to 100, two bytes, and index 15
    // covers nothing.
    const size_t from = std::min(buffer_.size(), size_t(index) * 7), to = std::min(buffer_.size(), from + 7);
    c.Data.assign(buffer_.begin() + std::ptrdiff_t(from), buffer_.begin() + std::ptrdiff_t(to));
    // Next repeats the index just read, and waveTransmitting adds 1 to it for the following
    // segment. Only a drive that marks its last segment answers -1, and only when the segment
    // reaches the buffer's end.
    c.Next = markLast_ && to == buffer_.size() ? -1 : index;
    return c;
  }
  Result<utilx::Chan<StreamFrame>> SubscribeStream(const Context& ctx, int,
                                                   const serialx::handler::StreamOptions& opts) override {
    if (Closed()) return utilx::Fail(ErrClientClosed);
    std::lock_guard lk(mu_);
    ++subscribes_;
    subscriber_ = ctx;
    options_ = opts;
    // A second subscription during a stream gets the same queue again, while the counter and the
    // stored context still change.
    if (!stream_) stream_ = utilx::Chan<StreamFrame>(512);
    return *stream_;
  }
  Status StopStream() override {
    std::lock_guard lk(mu_);
    ++stops_;
    // Closing comes before the reset: it tells a reader that holds the queue that no more frames
    // follow, while the reset alone would only make the drive forget it. The call is counted even
    // when no stream is open.
    if (stream_) stream_->Close();
    stream_.reset();
    return utilx::Ok();
  }
  Status Flush(const Context&, int) override { return utilx::Ok(); }

  // ---- test side
  void Set(uint32_t od, int64_t v) {
    std::lock_guard lk(mu_);
    obj_[od] = v;
  }
  void Fail(uint32_t od) {
    std::lock_guard lk(mu_);
    failing_.insert(od);
  }
  void SetBuffer(size_t n, bool markLast) {
    std::lock_guard lk(mu_);
    buffer_.resize(n);
    // The values wrap at 256, yet 3 is odd, so no value repeats within the first 256 bytes. A
    // lost, doubled or swapped segment of a test buffer therefore shows in the comparison.
    for (size_t i = 0; i < n; ++i) buffer_[i] = uint8_t(i * 3);
    markLast_ = markLast;
  }
  std::vector<uint8_t> Buffer() const {
    std::lock_guard lk(mu_);
    return buffer_;
  }
  void StatusOnStart(int64_t v) {
    std::lock_guard lk(mu_);
    statusOnStart_ = v;
  }
  // A type-1 frame of 128 payload bytes counting on from `first`.
  static StreamFrame Frame(uint8_t seq, int first, uint8_t type = 1) {
    StreamFrame f;
    f.Type = type;
    f.Seq = seq;
    // The cast wraps at 256: a frame from 128 ends at 255, and one from 256 starts again at 0.
    // Successive frames 128 apart thus form one endless count.
    for (int i = 0; i < 128; ++i) f.Payload.push_back(uint8_t(first + i));
    return f;
  }
  bool Feed(StreamFrame f) {
    std::optional<utilx::Chan<StreamFrame>> s;
    {
      std::lock_guard lk(mu_);
      // The handle is copied under the lock and used outside it. A send into a full queue can wait
      // up to 5 s, and holding the lock for that time would block the session's own reads and
      // writes on this drive.
      s = stream_;
    }
    return s && s->SendFor(std::move(f), 5s);
  }
  // The drive link ends the stream on its own (the queue closes).
  void EndStream() {
    // Unlike StopStream this leaves the stop counter alone, so a test can tell an end caused by
    // the link from one the session asked for.
    std::lock_guard lk(mu_);
    if (stream_) stream_->Close();
    stream_.reset();
  }
  std::vector<Write> Writes() const {
    std::lock_guard lk(mu_);
    return writes_;
  }
  size_t Count(uint32_t od, int64_t v) const {
    size_t n = 0;
    // Runs over the copy that Writes returns, so the mutex, which is not recursive, is taken just
    // once. The comparison adds 0 or 1.
    for (const auto& w : Writes()) n += w.od == od && w.v == v;
    return n;
  }
  bool Streaming() const {
    std::lock_guard lk(mu_);
    return stream_.has_value();
  }
  int Subscribes() const {
    std::lock_guard lk(mu_);
    return subscribes_;
  }
  int Stops() const {
    std::lock_guard lk(mu_);
    return stops_;
  }
  int SegmentReads() const {
    std::lock_guard lk(mu_);
    return segmentReads_;
  }
  // The link ends a stream whose subscriber's context ends.
  Context Subscriber() const {
    std::lock_guard lk(mu_);
    return subscriber_;
  }
  // Whether the stream was still subscribed when control went to 0, so the
  // link could tell the frames still coming from that write's reply.
  bool ControlOffSubscribed() const {
    std::lock_guard lk(mu_);
    return controlOffSubscribed_;
  }
  serialx::handler::StreamOptions Options() const {
    std::lock_guard lk(mu_);
    return options_;
  }

 private:
  // Guards the fields below: the session's threads use the drive while the test's thread feeds and
  // inspects it. It is mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::map<uint32_t, int64_t> obj_;
  std::set<uint32_t> failing_;
  std::deque<int64_t> trigger_;
  std::vector<Write> writes_;
  std::vector<uint8_t> buffer_;
  bool markLast_ = true, controlOffSubscribed_ = false;
  int64_t statusOnStart_ = 1;
  std::optional<utilx::Chan<StreamFrame>> stream_;
  serialx::handler::StreamOptions options_;
  Context subscriber_;
  int subscribes_ = 0, stops_ = 0, segmentReads_ = 0;
};

datx::params::DatIX row(uint32_t od, std::string type, bool r, bool w) {
  datx::params::DatIX ix;
  ix.Index = od;
  ix.DataType = std::move(type);
  ix.R = r;
  ix.W = w;
  return ix;
}

// Builds the object table the session looks its types up in. The buffer is a text while the
// control object is an Unsigned8, and leaving out the safe period row gives the table with which
// StartWaveing is refused.
std::shared_ptr<datx::DatXLS> scopeDat(bool withSafePeriod) {
  auto d = std::make_shared<datx::DatXLS>();
  for (auto ix : {row(kScopeControlOD, "Unsigned8", true, true), row(kScopeBufferOD, "Visible String", true, false),
                  row(kWaveingModeOD, "Unsigned8", true, true), row(kWaveingCycleOD, "Unsigned16", true, true),
                  row(kWaveingScopeByteOD, "Unsigned16", true, false), row(kWaveingStatusOD, "Unsigned8", true, false),
                  row(kWaveingFaultOD, "Unsigned8", true, false), row(kGain, "Unsigned16", true, true),
                  row(kStatusWord, "Unsigned16", true, false)})
    d->IXs[ix.Index] = ix;
  if (withSafePeriod) d->IXs[kWaveingSafePeriodOD] = row(kWaveingSafePeriodOD, "Unsigned16", true, false);
  return d;
}

// One session on a scripted drive with its events recorded. Member initialisers run before the
// constructor's body, so sink and drive exist when the dependencies capture them.
struct Rig {
  explicit Rig(utilx::Settings s = quick(), bool withSafePeriod = true) : settings(s) {
    SessionDeps deps;
    deps.events = sink;
    deps.getDat = [d = scopeDat(withSafePeriod)](std::string_view) -> Result<std::shared_ptr<datx::DatXLS>> {
      return d;
    };
    // Each client the session asks for is this same drive, so the record of writes covers the
    // whole test. After a close the drive goes on refusing, and a reconnect does not revive it.
    deps.newClient = [d = drive](const ConnectParam&) -> Result<SessionClientPtr> { return d; };
    EXPECT_TRUE(New(utilx::Context::Background(), ConnectParam{}, DatMap{{1, {"scope", 1}}}, deps).has_value());
    u = Instance();
  }
  ~Rig() {
    // The pointer can be empty, because one of the cases closes the session and lets go of it
    // itself.
    if (u) u->Close(true);
  }
  // A copy would share the session, and the first of the two to be destroyed would close it for
  // both.
  Rig(const Rig&) = delete;

  std::vector<Json> Waves() const {
    std::vector<Json> out;
    // emitWave sends the device number first and the message second, so the message is at index 1.
    for (const auto& e : sink->Named(kEventWave)) out.push_back(e.args[1]);
    return out;
  }
  template <class Pred>
  bool WaitWaves(Pred pred, std::chrono::milliseconds bound = 5000ms) const {
    return sink->WaitUntil(
        [&](const std::vector<Event>& evs) {
          std::vector<Json> w;
          for (const auto& e : evs)
            if (e.name == kEventWave) w.push_back(e.args[1]);
          // The condition is judged on the list of wave messages recorded so far, not on the
          // newest alone, so one that arrived before the wait began counts too.
          return pred(w);
        },
        bound);
  }
  // Waits for a condition that a task of the session brings about.
  template <class Pred>
  static bool Eventually(Pred pred, std::chrono::milliseconds bound = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + bound;
    // The condition is tested before the deadline, so it runs at least once even with a bound of
    // 0. The bound is looked at between tests only and does not interrupt a condition that itself
    // takes long.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool StartStreaming() {
    // StartWaveing only queues the capture, so its success does not mean that the drive streams
    // yet; the stream has to be waited for.
    if (!u->StartWaveing(1)) return false;
    return Eventually([&] { return u->IsContinuousWaveingStreamActive(1); });
  }
  ACK Call(CMDLevel level, std::shared_ptr<Cmd> cmd) {
    // The channel is set before the command is queued, as the runner may answer at once. Without
    // an answer within 5 s the caller gets a failed ACK instead of hanging.
    cmd->Ack = AckChan(1);
    u->RunCMD(level, cmd);
    auto a = cmd->Ack.RecvFor(5000ms);
    return a ? *a : ACK::Fail("<no reply>");
  }

  // Declared first and so destroyed last: the shortened settings stay in force while the
  // destructor closes the session.
  utilx::ScopedSettings settings;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<ScopeDrive> drive = std::make_shared<ScopeDrive>();
  std::shared_ptr<Uart> u;
};

// Joins the data lists of one mode in the order of their events and skips messages whose data are
// null. The result does not depend on how the flushes happened to split the stream.
std::vector<int> dataOf(const std::vector<Json>& waves, const char* mode) {
  std::vector<int> out;
  for (const auto& w : waves)
    if (w["mode"] == mode && w["data"].is_array())
      for (const auto& v : w["data"]) out.push_back(v.get<int>());
  return out;
}

// ---- the pending message

TEST(WavePending, MergesByDataIdAndCutsAtWholeSamples) {
  auto msg = [](std::string id, int sb, std::optional<size_t> n, bool finished = false, int fault = 0) {
    WaveMsg m;
    m.DataID = std::move(id);
    m.ScopeByte = sb;
    // Without a length Data stays unset, which Accumulate treats differently from a list: there is
    // nothing to append to, so the newer message simply takes the slot.
    if (n) m.Data = std::vector<int>(*n, 1);
    m.Finished = finished;
    m.FaultCode = fault;
    m.Mode = sb > 0 ? "continuous" : "single";
    return m;
  };
  struct Case {
    const char* what;
    std::vector<WaveMsg> in;
    std::vector<std::string> takes;  // data length[+f for finished][@fault] per flush, "-" for none
  };
  // In the second case 10 and 3 values merge to 13; with 4 to a sample the first take gives 12,
  // and the one left over is not due. In the last case the scope byte is 0, so the message passes
  // uncut with its null data.
  const Case cases[] = {
      {"a partial sample waits", {msg("A", 4, 10)}, {"8", "-"}},
      {"same id appends", {msg("A", 4, 10), msg("A", 4, 3)}, {"12", "-"}},
      {"newer fields win", {msg("A", 4, 4), msg("A", 4, 4, false, 7)}, {"8@7", "-"}},
      {"finished with a partial sample left", {msg("A", 4, 2, true)}, {"0+f", "-"}},
      {"finished with whole samples", {msg("A", 4, 10, true)}, {"8+f", "-"}},
      {"another id replaces", {msg("A", 4, 10), msg("B", 4, 3)}, {"-"}},
      {"no data list: nothing to append to", {msg("A", 4, std::nullopt), msg("A", 4, 4)}, {"4", "-"}},
      {"one-shot progress replaces", {msg("", 0, std::nullopt), msg("", 0, std::nullopt, false, 3)}, {"null@3", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The slot belongs to the process, so a message left by an earlier case would otherwise be
    // merged into this one or taken in its place.
    pending_wave::Drop();
    for (const auto& m : c.in) pending_wave::Accumulate(m);
    std::vector<std::string> got;
    for (size_t i = 0; i < c.takes.size(); ++i) {
      auto m = pending_wave::TakeDue();
      if (!m) {
        got.push_back("-");
        continue;
      }
      std::string s = m->Data ? std::to_string(m->Data->size()) : "null";
      if (m->Finished) s += "+f";
      if (m->FaultCode) s += "@" + std::to_string(m->FaultCode);
      got.push_back(s);
    }
    EXPECT_EQ(got, c.takes);
  }
  pending_wave::Drop();
}

TEST(WavePending, MessageJsonKeepsEveryKey) {
  WaveMsg m;
  m.No = 2;
  m.Mode = "single";
  // Comparing the text checks the order of the keys as well, since ordered_json keeps them as they
  // were inserted.
  EXPECT_EQ(ToJson(m).dump(), R"({"no":2,"status":0,"data_id":"","data":null,"process":[0,0],"ng":"","mode":"single",)"
                              R"("scope_byte":0,"sample_period":0,"samples":0,"fault_code":0,"finished":false})");
  const std::string id = NewWaveDataID();
  EXPECT_EQ(id.size(), 10u);
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }));
}

// ---- one-shot capture

TEST(WaveSession, OneShotReadsTheBufferInSegments) {
  struct Case {
    const char* what;
    size_t size;
    bool markLast, retry;
    int segments;
    std::array<int, 2> process;
    size_t triggers;
  };
  // 100 bytes give a maximum count of (100 + 6) / 7 = 15. A marked end is met at index 14 after 15
  // reads; without the mark index 15 is read too, which makes 16. 30 bytes give 36 / 7 = 5 and end
  // at index 4. A retry starts at status 3 and therefore writes no trigger.
  const Case cases[] = {
      {"the drive marks segment 14 as the last", 100, true, false, 15, {14, 15}, 1},
      {"a drive that marks none is asked once more", 100, false, false, 16, {15, 15}, 1},
      {"one segment", 7, true, false, 1, {0, 1}, 1},
      {"retry reads the buffer the drive holds", 30, true, true, 5, {4, 5}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.drive->SetBuffer(c.size, c.markLast);
    r.u->StartTakeWave(1, 1, c.retry);
    ASSERT_TRUE(r.WaitWaves([](const std::vector<Json>& w) {
      return std::any_of(w.begin(), w.end(), [](const Json& m) { return m["status"] == 4; });
    }));
    Json done;
    for (const auto& w : r.Waves())
      if (w["status"] == 4) done = w;
    const auto buffer = r.drive->Buffer();
    const std::vector<int> want(buffer.begin(), buffer.end());
    EXPECT_EQ(done["data"].get<std::vector<int>>(), want);
    EXPECT_EQ(done["process"], Json(c.process));
    EXPECT_EQ(done["mode"], "single");
    EXPECT_EQ(done["data_id"].get<std::string>().size(), 10u);
    EXPECT_EQ(r.drive->SegmentReads(), c.segments);
    EXPECT_EQ(r.drive->Count(kScopeControlOD, 1), c.triggers);
  }
}

TEST(WaveSession, RepeatedOneShotTriggersEveryCaptureAndStops) {
  Rig r;
  r.drive->SetBuffer(20, true);
  r.u->StartTakeWave(1, 3, false);
  auto captures = [](const std::vector<Json>& w) {
    return std::count_if(w.begin(), w.end(), [](const Json& m) { return m["status"] == 4; });
  };
  // Finished captures are sent directly and bypass the pending slot, so none is lost to a later
  // one. Progress messages can replace each other there, which is why only status 4 is counted.
  ASSERT_TRUE(r.WaitWaves([&](const std::vector<Json>& w) { return captures(w) == 3; }));
  EXPECT_EQ(r.drive->Count(kScopeControlOD, 1), 3u) << "every capture has its own trigger";
  std::set<std::string> ids;
  for (const auto& w : r.Waves())
    if (w["status"] == 4) ids.insert(w["data_id"].get<std::string>());
  EXPECT_EQ(ids.size(), 3u);

  // Without end until stopped; the stop switches the scope off and says "Abort".
  r.sink->Clear();
  r.u->StartTakeWave(1, -1, false);
  ASSERT_TRUE(r.WaitWaves([&](const std::vector<Json>& w) { return captures(w) >= 2; }));
  r.u->StopTakeWave(1);
  ASSERT_TRUE(r.WaitWaves([](const std::vector<Json>& w) {
    // The stop's own notice or the runner's for the dropped command: they
    // replace each other in the pending message.
    return std::any_of(w.begin(), w.end(), [](const Json& m) { return m["ng"] == "Abort" && m["mode"] == "single"; });
  }));
  // The switch-off is a queued command, while the notice can go out before it has run, so the
  // write is waited for separately.
  ASSERT_TRUE(Rig::Eventually([&] { return r.drive->Writes().back() == ScopeDrive::Write{kScopeControlOD, 0}; }));
  const size_t triggers = r.drive->Count(kScopeControlOD, 1);
  // 50 ms is many times the poll interval of 2 ms, time enough for a capture that survived the
  // stop to trigger again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.drive->Count(kScopeControlOD, 1), triggers) << "a stopped capture triggers no more";
}

// ---- continuous capture

TEST(WaveSession, ContinuousCaptureForwardsWholeSamplesUntilStopped) {
  Rig r;
  EXPECT_FALSE(r.u->IsContinuousWaveingStreamActive(1));
  ASSERT_TRUE(r.StartStreaming());
  auto opts = r.drive->Options();
  EXPECT_EQ(opts.Header, 0xFE);
  EXPECT_EQ(opts.AckSeq, 0xFF);
  EXPECT_EQ(opts.AckFrame, (std::vector<uint8_t>{0xFE, 0x03, 0x81, 0, 0, 0, 0x44, 0x72, 0x1F, 0x8C}));
  EXPECT_EQ(r.drive->Writes(), (std::vector<ScopeDrive::Write>{{kWaveingModeOD, 1}, {kWaveingControlOD, 1}}))
      << "subscribed before the drive was told to stream";
  // Scope byte 12: 128 bytes give 10 samples and keep 8, the next 11 and keep 4.
  ASSERT_TRUE(r.drive->Feed(ScopeDrive::Frame(0, 0)));
  ASSERT_TRUE(r.drive->Feed(ScopeDrive::Frame(1, 0, 2)));  // another type: ignored
  ASSERT_TRUE(r.drive->Feed(ScopeDrive::Frame(2, 128)));
  // Two data frames bring 256 bytes, which is 21 samples of 12, or 252 bytes; the last 4 stay
  // behind as part of a sample.
  ASSERT_TRUE(r.WaitWaves([](const std::vector<Json>& w) { return dataOf(w, "continuous").size() == 252; }));
  std::vector<int> want;
  for (int i = 0; i < 252; ++i) want.push_back(i % 256);
  EXPECT_EQ(dataOf(r.Waves(), "continuous"), want);
  for (const auto& w : r.Waves()) {
    EXPECT_EQ(w["status"], 4);
    EXPECT_EQ(w["scope_byte"], 12);
    EXPECT_EQ(w["sample_period"], 16);
    if (w["data"].is_array()) {
      EXPECT_EQ(w["data"].size() % 12, 0u) << "never part of a sample";
    }
  }

  EXPECT_FALSE(r.drive->Subscriber().Done());
  // StopWaveing waits for the end of the capture, so the checks below look at the drive and the
  // events at once, without polling.
  ASSERT_TRUE(r.u->StopWaveing(1).has_value());
  EXPECT_FALSE(r.u->IsContinuousWaveingStreamActive(1));
  EXPECT_TRUE(r.drive->Subscriber().Done()) << "the capture's own context ended with it";
  auto writes = r.drive->Writes();
  ASSERT_GE(writes.size(), 4u);
  // Control goes off before the mode. Just the last two writes are compared, so writes between the
  // start and the stop would not disturb the check.
  EXPECT_EQ(std::vector(writes.end() - 2, writes.end()),
            (std::vector<ScopeDrive::Write>{{kWaveingControlOD, 0}, {kWaveingModeOD, 0}}));
  EXPECT_FALSE(r.drive->Streaming());
  auto waves = r.Waves();
  ASSERT_FALSE(waves.empty());
  EXPECT_EQ(waves.back()["finished"], true);
  EXPECT_EQ(waves.back()["ng"], "");
  EXPECT_EQ(std::count_if(waves.begin(), waves.end(), [](const Json& w) { return w["finished"] == true; }), 1);
  EXPECT_TRUE(r.u->StopWaveing(1).has_value()) << "no capture: at once";
  // Device 7 is not in the session's map; having nothing to stop counts as success there too.
  EXPECT_TRUE(r.u->StopWaveing(7).has_value());
}

// The caller stops waiting; the capture still ends on the drive.
TEST(WaveSession, StopWaveingGivesUpAfterItsBound) {
  auto s = quick();
  s.WaveingQuiet = 400ms;
  // The bound is far shorter than the quiet time of 400 ms, so the caller's wait runs out while
  // the capture is still ending.
  s.StopWaveingBound = 20ms;
  Rig r(s);
  ASSERT_TRUE(r.StartStreaming());
  auto st = r.u->StopWaveing(1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "NG_STOP_WAVEING_TIMEOUT");
  // Polled because the mode is switched off only after the caller has already been given its
  // timeout.
  EXPECT_TRUE(Rig::Eventually([&] { return r.drive->Count(kWaveingModeOD, 0) == 1; }));
  EXPECT_FALSE(r.u->IsContinuousWaveingStreamActive(1));
}

TEST(WaveSession, ContinuousStartFailuresSwitchTheScopeOffAndAreNotRetried) {
  struct Case {
    const char* what;
    int64_t cycle, safe, scopeByte;
    const char* ng;
  };
  // The scope byte cases set the safe period to 0, so the period check passes and the scope byte
  // is what fails. 1 << 31 is 2147483648, one more than a 32-bit int holds; the shift is done in
  // 64 bits.
  const Case cases[] = {
      {"sample period below the safe period", 10, 20, 12,
       "continuous wave sample period 10 is less than safe period 20"},
      {"scope byte 0", 16, 0, 0, "continuous wave scope byte must be positive: 0"},
      {"scope byte beyond an int", 16, 0, int64_t{1} << 31, "continuous wave scope byte out of range: 2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.drive->Set(kWaveingCycleOD, c.cycle);
    r.drive->Set(kWaveingSafePeriodOD, c.safe);
    r.drive->Set(kWaveingScopeByteOD, c.scopeByte);
    // The start itself succeeds since it only queues; the failure arrives later as the finished
    // message with its reason.
    ASSERT_TRUE(r.u->StartWaveing(1).has_value());
    ASSERT_TRUE(r.WaitWaves([](const std::vector<Json>& w) { return !w.empty() && w.back()["finished"] == true; }));
    EXPECT_EQ(r.Waves().back()["ng"], c.ng);
    EXPECT_EQ(r.drive->Count(kWaveingControlOD, 0), 1u);
    EXPECT_EQ(r.drive->Count(kWaveingModeOD, 0), 1u);
    // The retry pause is 1 ms in these settings, so a second attempt would show within the 30 ms.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(r.drive->Count(kWaveingModeOD, 1), 1u) << "tried once";
    EXPECT_EQ(r.drive->Subscribes(), 0);
  }
  // Without the safe period row the start is refused by the call itself, before anything is
  // written to the drive.
  Rig r(quick(), false);
  auto st = r.u->StartWaveing(1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "NO_IX");
  EXPECT_TRUE(r.drive->Writes().empty());
}

TEST(WaveSession, AStreamThatEndsByItselfAsksTheDriveWhy) {
  struct Case {
    const char* what;
    bool closeStream;
    int64_t status, fault;
    std::optional<std::string> ng;  // none: no final message
    int faultCode;
  };
  // A drive that stopped by itself has its scope switched off (control and
  // mode 0), so that a later one-shot capture does not start it streaming.
  const Case cases[] = {
      {"idle, the drive faulted", false, 2, 7, "continuous wave fault: 7", 7},
      {"idle, the drive stopped", false, 3, 0, "continuous wave stopped: status 3 fault: 0", 0},
      {"idle, the drive still runs", false, 1, 0, std::nullopt, 0},
      {"the link ended the stream", true, 3, 0, "continuous wave stopped: status 3 fault: 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = quick();
    // No frames are fed in this test, so a stream that stays open counts as idle after 200 ms.
    s.WaveingIdle = 200ms;
    Rig r(s);
    ASSERT_TRUE(r.StartStreaming());
    // Set only after the start: the control write that starts the stream puts its own value into
    // the status object and would overwrite this one.
    r.drive->Set(kWaveingStatusOD, c.status);
    r.drive->Set(kWaveingFaultOD, c.fault);
    if (c.closeStream) r.drive->EndStream();
    ASSERT_TRUE(Rig::Eventually([&] { return !r.u->IsContinuousWaveingStreamActive(1); }));
    ASSERT_TRUE(Rig::Eventually([&] { return !r.drive->Streaming(); }));
    EXPECT_TRUE(Rig::Eventually([&] { return r.drive->Subscriber().Done(); })) << "the reader's end ends the capture";
    std::this_thread::sleep_for(20ms);  // a final message goes out at once
    auto waves = r.Waves();
    if (!c.ng) {
      EXPECT_TRUE(waves.empty());
      // With status 1 the drive still reports a running capture, so the session ends its own side
      // without a final message and writes no 0 to the mode.
      EXPECT_EQ(r.drive->Count(kWaveingModeOD, 0), 0u) << "a drive that runs is left alone";
      continue;
    }
    EXPECT_EQ(r.drive->Count(kWaveingControlOD, 0), 1u);
    EXPECT_EQ(r.drive->Count(kWaveingModeOD, 0), 1u);
    // No data were sent, so the final message has to be the only one.
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0]["ng"], *c.ng);
    EXPECT_EQ(waves[0]["fault_code"], c.faultCode);
    EXPECT_EQ(waves[0]["finished"], true);
  }
}

// The stream frames of a capture as samples: whole samples go out, a partial
// one waits for the next frame, and only data frames count.
TEST(WaveStream, FramesGiveWholeSamplesAndKeepThePartialOne) {
  struct Frame {
    uint8_t type;
    size_t bytes;
    std::optional<int64_t> samples;  // none: no message
    size_t kept;
  };
  struct Case {
    const char* what;
    int scopeByte;
    std::vector<Frame> frames;
  };
  // The first frame gives 128 / 12 = 10 samples and keeps 8 bytes; with the next there are 136, so
  // 11 samples go out and 4 stay. With 200 bytes a sample the first frame gives none, and the
  // second makes 256: one sample and 56 kept. In the last case the 8 kept bytes outlive the
  // ignored frame and complete a sample with 4 more.
  const Case cases[] = {
      {"12 bytes a sample", 12, {{1, 128, 10, 8}, {1, 128, 11, 4}}},
      {"a sample longer than a frame", 200, {{1, 128, std::nullopt, 128}, {1, 128, 1, 56}}},
      {"a frame of another type", 12, {{1, 128, 10, 8}, {2, 128, std::nullopt, 8}, {1, 4, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> rest;
    // Counts on through ignored frames too, so their bytes leave a gap in what is expected and
    // would be noticed if they got into the samples.
    uint8_t next = 0;
    std::vector<int> sent, got;
    for (const auto& fr : c.frames) {
      StreamFrame f;
      f.Type = fr.type;
      for (size_t i = 0; i < fr.bytes; ++i) f.Payload.push_back(next++);
      if (fr.type == 1) sent.insert(sent.end(), f.Payload.begin(), f.Payload.end());
      // The result has two layers: an error for a refused frame, and inside it an optional that is
      // empty when the frame completes no sample. The rest is carried from call to call.
      auto out = detail::waveingFrame(c.scopeByte, rest, f, WaveMsg{});
      ASSERT_TRUE(out.has_value());
      ASSERT_EQ(out->has_value(), fr.samples.has_value());
      if (*out) {
        EXPECT_EQ((*out)->Samples, *fr.samples);
        ASSERT_TRUE((*out)->Data.has_value());
        EXPECT_EQ((*out)->Data->size(), size_t(*fr.samples) * size_t(c.scopeByte));
        got.insert(got.end(), (*out)->Data->begin(), (*out)->Data->end());
      }
      EXPECT_EQ(rest.size(), fr.kept);
    }
    // The bytes of the data frames, in order, none lost or repeated.
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, sent);
  }
  // A capture never starts with such a scope byte; a frame is refused with it.
  std::vector<uint8_t> rest;
  StreamFrame f;
  f.Type = 1;
  f.Payload.assign(128, 0);
  auto out = detail::waveingFrame(0, rest, f, WaveMsg{});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text(), "invalid scope byte: 0");
}

// A capture that the session forgets while the drive streams must not leave
// the drive streaming: before the client closes, the stream stops and the
// scope's control and mode go back to 0.
TEST(WaveSession, AForgottenStreamingCaptureSwitchesTheScopeOff) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> forget;
  };
  const Case cases[] = {
      {"session stop", [](Rig& r) { r.u->Stop(); }},
      {"close with the runner",
       [](Rig& r) {
         r.u->Close(true);
         // Letting go of the session here keeps the Rig's destructor from closing it a second
         // time.
         r.u.reset();
       }},
      {"close keeping the runner", [](Rig& r) { r.u->Close(false); }},
      {"the error streak's stop",
       [](Rig& r) {
         r.drive->Fail(kGain);
         ASSERT_TRUE(Rig::Eventually(
             [&] {
               (void)r.Call(2, std::make_shared<RCmd>(1, kGain));
               // Every read of the failing object adds to the streak; the closed client is the
               // sign that the session has stopped itself.
               return r.drive->Closed();
             },
             20000ms));
       }},
      {"a one-shot capture starts", [](Rig& r) { r.u->StartTakeWave(1, 1, false); }},
      {"a new continuous capture starts", [](Rig& r) { ASSERT_TRUE(r.u->StartWaveing(1).has_value()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    ASSERT_TRUE(r.StartStreaming());
    // The start has written already, so this count marks where the writes of the switch-off begin.
    const size_t before = r.drive->Writes().size();
    c.forget(r);
    ASSERT_TRUE(Rig::Eventually([&] { return r.drive->Stops() >= 1; }));
    auto writes = r.drive->Writes();
    ASSERT_GE(writes.size(), before + 2);
    // Checked by position and not at the end of the list, because in the last two cases the new
    // capture adds writes of its own behind them.
    EXPECT_EQ(writes[before], (ScopeDrive::Write{kWaveingControlOD, 0}));
    EXPECT_EQ(writes[before + 1], (ScopeDrive::Write{kWaveingModeOD, 0}));
  }
}

TEST(WaveSession, ObjectsAreReadAndWrittenWhileTheDriveStreams) {
  Rig r;
  // A scope byte of 8 divides the 128 bytes of a frame evenly, so no partial sample is held back
  // and the full 300 * 128 = 38400 values must arrive.
  r.drive->Set(kWaveingScopeByteOD, 8);
  ASSERT_TRUE(r.StartStreaming());
  constexpr int kFrames = 300;
  std::atomic<bool> fed{true};
  // A jthread joins when it goes out of scope. A failed assertion below returns early, and a plain
  // thread still running would then end the process.
  std::jthread feeder([&] {
    for (int i = 0; i < kFrames; ++i)
      if (!r.drive->Feed(ScopeDrive::Frame(uint8_t(i), i * 128))) fed = false;
  });
  for (int i = 0; i < 60; ++i) {
    // Each round writes a new value and reads it back, so a stream frame or an older reply taken
    // for the answer would show as a wrong number.
    ACK w = r.Call(1, std::make_shared<WCmd>(1, kGain, Json(i)));
    ASSERT_TRUE(w.OK) << w.DATA.dump();
    ACK rd = r.Call(2, std::make_shared<RCmd>(1, kGain));
    ASSERT_TRUE(rd.OK) << rd.DATA.dump();
    EXPECT_EQ(rd.DATA, i);
  }
  feeder.join();
  EXPECT_TRUE(fed.load());
  ASSERT_TRUE(r.WaitWaves(
      [](const std::vector<Json>& w) { return dataOf(w, "continuous").size() == size_t(kFrames) * 128; }, 10000ms));
  auto data = dataOf(r.Waves(), "continuous");
  bool inOrder = true;
  // The frames count on from one to the next, so value i must be i % 256. The outcome is gathered
  // in one flag, since a failure would otherwise be reported up to 38400 times.
  for (size_t i = 0; i < data.size(); ++i) inOrder = inOrder && data[i] == int(i % 256);
  EXPECT_TRUE(inOrder) << "every sample once, in order";
  EXPECT_TRUE(r.u->StopWaveing(1).has_value());
}

}  // namespace
}  // namespace tunivo::uart
