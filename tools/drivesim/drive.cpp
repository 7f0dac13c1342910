/*
 * Simulates a drive that answers object requests on a serial line, classic CAN and CAN FD. A Feed
 * call first ends a boot that is due, then takes requests from the bytes, works on the dictionary,
 * mostly through Handle, and frames the answer with injected faults applied. Nothing waits:
 * outputs carry the time they are due, reckoned from the caller's now. The three inputs share the
 * dictionary, faults, boot state and log. The public Drive methods take the mutex and forward to
 * Impl, which does no locking of its own.
 */
#include "tools/drivesim/drive.h"

#include <algorithm>
#include <array>

#include "tools/drivesim/commands.h"
#include "tools/drivesim/memory_save.h"

namespace drivesim {

namespace {

// Keys in the form (index << 8) | subindex, so this is 100B:00. SyncStationObject keeps that
// object equal to the station number.
constexpr uint32_t kStationKey = 0x100B00;
constexpr uint32_t kFirmwareIdKey = 0x1F5601;
constexpr uint32_t kVersionKey = 0x100A00;
constexpr std::array<uint8_t, 4> kHello{0x0D, 'h', 'i', 0x0D};

// A frame without station number and checksum: function code, index low,
// index high, subindex, four data bytes (the CAN payload).
using Body = std::array<uint8_t, 8>;

// The index travels low byte first: 41 60 00 in bytes 1 to 3 gives 0x604100.
uint32_t BodyKey(const Body& b) { return OdKey(uint16_t(b[1] | (b[2] << 8)), b[3]); }

// Echoes the request's address so the client can match the answer. Data goes low byte first: 567
// becomes 37 02 00 00.
Body Reply(const Body& req, uint8_t code, uint32_t data) {
  return Body{
      code, req[1], req[2], req[3], uint8_t(data), uint8_t(data >> 8), uint8_t(data >> 16), uint8_t(data >> 24)};
}

Body AbortReply(const Body& req, uint32_t code) { return Reply(req, fn::kAbort, code); }

struct FaultState {
  Fault fault;
  // Uses remaining: TakeFaults counts a positive number down and drops the entry at 0; a negative
  // number is not counted down.
  int left;
};

// Reply bytes before framing, with the faults that shape them.
struct Answer {
  // Empty when the drive stays quiet; the request is logged all the same, with replied false.
  std::optional<Body> body;
  std::vector<Fault> faults;
};

}  // namespace

// Chosen so that a whole frame including this byte adds up to 0 modulo 256: 01 40 41 60 and zeros
// sum to 0xE2, so the checksum is 0x1E.
uint8_t Checksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return uint8_t(-sum);
}

struct Drive::Impl {
  Dictionary dict;
  DriveOptions opts;
  uint8_t station;

  // Serial bytes not yet used up; a frame cut in two by the caller waits here for its second half.
  std::vector<uint8_t> rx;
  Time lastByte{};

  std::vector<FaultState> faults;
  MemorySave saves;
  bool silent = false;
  // Set from the restart until the first Feed call at or after that time, so it may still hold a
  // moment already past.
  std::optional<Time> bootUntil;
  bool bootLoader = false;
  bool bootLoaderAfterBoot = false;  // the restart was the boot-entry command
  // The constructor creates either text or program, depending on the options, and the other stays
  // null, so code that uses one has to test it first.
  std::unique_ptr<TextBootLoader> text;
  std::unique_ptr<ProgramDownload> program;  // the RS485 boot loader's

  // A text write under way: its segments carry no object address, so any
  // frame that is not its next segment ends it.
  struct Download {
    uint32_t key;
    // Just the low byte of the length, so the final check compares modulo 256.
    uint8_t declaredLen;
    unsigned next = 0;
    std::vector<uint8_t> bytes;
    Time lastAt;
  };
  std::optional<Download> download;
  // The text-write segment answered last. A client that missed the answer
  // sends the same segment again: it is answered again, not applied twice.
  struct AnsweredSegment {
    Body req, reply;
    uint32_t key;
    Time at;
  };
  std::optional<AnsweredSegment> lastSegment;

  // A segmented read under way. Segment requests name their object, so
  // plain integer requests in between leave it alone; a new transfer
  // replaces it.
  struct Upload {
    uint32_t key;
    std::vector<uint8_t> bytes;
    unsigned next = 0;  // segments served
    std::optional<Body> lastReply{};
  };
  std::optional<Upload> upload;

  std::vector<LogEntry> log;
  std::vector<std::shared_ptr<Behaviour>> behaviours;

  Impl(Dictionary d, DriveOptions o) : dict(std::move(d)), opts(std::move(o)), station(opts.station) {
    SyncStationObject();
    if (opts.textBootLoader) text = std::make_unique<TextBootLoader>(opts.bootGreeting);
    else program = std::make_unique<ProgramDownload>();
  }

  void SyncStationObject() {
    if (Object* o = dict.Find(kStationKey); o && o->kind == ObjectKind::Integer) o->value = station;
  }

  // Nothing runs when the boot time is up; the next Feed call finishes the boot before it looks at
  // its input. The configured station is applied first and behaviours afterwards, so a station
  // returned by OnBoot overrides it, and the last behaviour to return one wins. They are given the
  // planned end of the boot, not the time of this call.
  void FinishBoot(Time now) {
    if (bootUntil && now >= *bootUntil) {
      const Time booted = *bootUntil;
      bootUntil.reset();
      if (bootLoaderAfterBoot) EnterBootLoader();
      if (opts.stationAfterRestart) {
        station = *opts.stationAfterRestart;
        SyncStationObject();
      }
      for (auto& b : behaviours)
        if (auto st = b->OnBoot(dict, booted)) {
          station = *st;
          SyncStationObject();
        }
    }
  }

  // At exactly bootUntil the drive hears again, the same moment from which FinishBoot acts.
  bool Deaf(Time now) const { return silent || (bootUntil && now < *bootUntil); }

  // Takes the faults that apply to a request for key (nullopt: no object).
  std::vector<Fault> TakeFaults(std::optional<uint32_t> key) {
    std::vector<Fault> out;
    for (auto& fs : faults) {
      if (fs.left == 0) continue;
      // A fault without an object fits any request. One bound to an object does not match an empty
      // key, so the boot hello leaves it alone.
      if (fs.fault.od && fs.fault.od != key) continue;
      out.push_back(fs.fault);
      if (fs.left > 0) --fs.left;
    }
    std::erase_if(faults, [](const FaultState& fs) { return fs.left == 0; });
    return out;
  }

  // The pointer leads into fs, so the list must outlive it. If several faults of one kind apply,
  // the oldest counts.
  static const Fault* Find(const std::vector<Fault>& fs, FaultKind k) {
    for (const auto& f : fs)
      if (f.kind == k) return &f;
    return nullptr;
  }

  // Begins the boot time and drops running object transfers and unread input. FeedSerial
  // recognises the emptied rx and leaves its loop. Dictionary values are kept.
  void Restart(Time now) {
    bootUntil = now + opts.bootTime;
    download.reset();
    upload.reset();
    rx.clear();
  }

  // ---- request handling (form-independent) ----

  Answer Handle(const Body& req, Time now, LogEntry& e) {
    e.fn = req[0];
    e.od = BodyKey(req);

    // The program download sees each object frame first; when it returns nothing, the frame goes
    // on as an ordinary request. A program that has just started hands over its version and CRC to
    // the dictionary.
    if (program && !Deaf(now)) {
      if (auto b = program->Handle(req, bootLoader)) {
        if (auto started = program->TakeStarted()) NewFirmware(started->version, started->crc);
        return {*b, TakeFaults(e.od)};
      }
    }
    // The order of these tests matters. A segment's first byte can equal a request code, so the
    // running text write is asked first. Once the last segment has been applied, download is gone,
    // and the comparison with lastSegment is what recognises its repeat. Any other frame falls
    // through and ends both.
    if (download && IsNextSegment(req, now)) return Segment(req, now, e);
    if (lastSegment && lastSegment->req == req && now - lastSegment->at <= opts.transferIdle) {
      e.kind = RequestKind::TextWriteSegment;
      e.od = lastSegment->key;
      if (Deaf(now)) return {};
      return {lastSegment->reply, TakeFaults(lastSegment->key)};
    }
    lastSegment.reset();
    download.reset();

    // Classified before the deaf test, so the log shows what was asked of a silent drive. Its
    // faults are taken after that test, so an unheard request uses none up.
    e.kind = Classify(req);
    if (Deaf(now)) return {};
    saves.Step(dict, now);
    std::vector<Fault> fs = TakeFaults(e.od);
    // Returns before the dictionary or the behaviours are touched, so a write answered by an abort
    // fault changes nothing.
    if (const Fault* f = Find(fs, FaultKind::Abort)) {
      e.abortCode = f->abortCode;
      // SizeRead and TextWriteStart would have ended a running upload; the faulted request must do
      // the same.
      if (e.kind == RequestKind::SizeRead || e.kind == RequestKind::TextWriteStart) upload.reset();
      return {AbortReply(req, f->abortCode), fs};
    }

    Body reply;
    switch (e.kind) {
      case RequestKind::Read:
        // Called before Read looks the object up, so a value they change in dict appears in this
        // very answer.
        for (auto& b : behaviours) b->BeforeRead(dict, e.od, now);
        reply = Read(req, e);
        break;
      case RequestKind::SizeRead:
        reply = SizeRead(req, e);
        break;
      case RequestKind::Write:
        reply = Write(req, now, e);
        break;
      case RequestKind::TextWriteStart:
        reply = TextWriteStart(req, now, e);
        break;
      case RequestKind::SegmentRead:
        reply = SegmentRead(req, e);
        break;
      default:
        reply = AbortReply(req, abort_code::kCommandNotValid);
        break;
    }
    // Copies the code into the log in one place, so the handlers above need not do it.
    if (reply[0] == fn::kAbort) e.abortCode = Le32(reply);
    return {reply, fs};
  }

  // Segment bytes share values with request codes (segment 4 is 0x40, a
  // read), so a frame that names an existing object with a request code is
  // taken as the client's next request: it has given up on the transfer.
  bool IsNextSegment(const Body& req, Time now) const {
    // Needs download to be set. A pause longer than transferIdle ends the transfer, and the frame
    // is then judged as a new request.
    if (now - download->lastAt > opts.transferIdle) return false;
    // The high four bits number the segments modulo 16: segment 4 starts with 0x40, and segment 16
    // with 0x00 again.
    if ((req[0] >> 4) != (download->next & 0x0F)) return false;
    // A client never sends flags 1 (seven bytes and the end): a full last
    // segment is followed by an empty one.
    const uint8_t flags = req[0] & 0x0F;
    // 0 means seven bytes with more to follow. An odd value marks the last segment and holds the
    // unused bytes in its upper bits: 3 leaves six bytes, 0xF none.
    if (flags != 0 && (flags == 1 || !(flags & 1))) return false;
    switch (req[0]) {
      case fn::kRead:
      case fn::kWrite1:
      case fn::kWrite2:
      case fn::kWrite4:
      case fn::kSegmentEven:
      case fn::kSegmentOdd:
        return dict.Find(BodyKey(req)) == nullptr;
      default:
        return true;
    }
  }

  static uint32_t Le32(const Body& b) { return b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24); }

  RequestKind Classify(const Body& req) const {
    switch (req[0]) {
      case fn::kRead: {
        // The same code asks for an integer's value or for the size of a text or block. A missing
        // object counts as Read, which then answers with the abort.
        const Object* o = dict.Find(BodyKey(req));
        return o && o->kind != ObjectKind::Integer ? RequestKind::SizeRead : RequestKind::Read;
      }
      case fn::kWrite1:
      case fn::kWrite2:
      case fn::kWrite4:
        return RequestKind::Write;
      case fn::kTextWrite:
        return RequestKind::TextWriteStart;
      case fn::kSegmentEven:
      case fn::kSegmentOdd:
        return RequestKind::SegmentRead;
      default:
        return RequestKind::Unknown;
    }
  }

  // The object for a request, or the abort a drive gives for its absence.
  std::expected<Object*, uint32_t> Lookup(uint32_t key) {
    Object* o = dict.Find(key);
    if (o) return o;
    return std::unexpected(dict.HasIndex(uint16_t(key >> 8)) ? abort_code::kSubIndexDoesNotExist
                                                             : abort_code::kObjectDoesNotExist);
  }

  Body Read(const Body& req, LogEntry&) {
    auto o = Lookup(BodyKey(req));
    if (!o) return AbortReply(req, o.error());
    const Object& obj = **o;
    if (!obj.Readable()) return AbortReply(req, abort_code::kReadOfWriteOnly);
    int64_t v = obj.value;
    // In the boot loader the id reads 0; the stored value stays untouched for the application.
    if (obj.Key() == kFirmwareIdKey && bootLoader) v = 0;
    // The cast keeps the two's complement bits: -5 becomes 0xFFFFFFFB, and the mask for an
    // Integer8 leaves 0xFB.
    const uint32_t raw = uint32_t(v);
    switch (DataTypeWidth(obj.type)) {
      case 1:
        return Reply(req, fn::kRead1, raw & 0xFF);
      case 2:
        return Reply(req, fn::kRead2, raw & 0xFFFF);
      default:
        return Reply(req, fn::kRead4, raw);
    }
  }

  Body SizeRead(const Body& req, LogEntry&) {
    auto o = Lookup(BodyKey(req));
    if (!o) return AbortReply(req, o.error());
    const Object& obj = **o;
    // Done before the access check, so even a refused read ends the earlier transfer.
    upload.reset();
    if (!obj.Readable()) return AbortReply(req, abort_code::kReadOfWriteOnly);
    // Copies the bytes, so a write to the object during the transfer cannot mix old and new
    // content.
    upload = Upload{obj.Key(), obj.bytes};
    return Reply(req, fn::kSize, uint32_t(obj.bytes.size()));
  }

  Body SegmentRead(const Body& req, LogEntry&) {
    const uint32_t key = BodyKey(req);
    if (!upload || upload->key != key) return AbortReply(req, abort_code::kCommandNotValid);
    Upload& u = *upload;
    const unsigned toggle = req[0] == fn::kSegmentOdd ? 1 : 0;
    // Rounds up to whole segments: 300 bytes need 43. The max in the next line gives an empty
    // object one segment, empty and marked as last.
    const size_t total = (u.bytes.size() + 6) / 7;
    const bool done = u.next > 0 && u.next >= std::max<size_t>(total, 1);
    // The toggle must match the parity of the segment due: even for the first, odd for the second.
    if (!done && toggle == (u.next & 1)) {
      const size_t from = size_t(u.next) * 7;
      const size_t n = from < u.bytes.size() ? std::min<size_t>(7, u.bytes.size() - from) : 0;
      const bool last = from + 7 >= u.bytes.size();
      Body b{};
      // Toggle in bit 4, count of unused bytes in bits 1 to 3, end mark in bit 0. The last segment
      // of 300 bytes starts at 294 with six bytes and toggle 0, which gives 0x03.
      b[0] = uint8_t((toggle << 4) | ((7 - n) << 1) | (last ? 1 : 0));
      std::copy_n(u.bytes.begin() + ptrdiff_t(std::min(from, u.bytes.size())), n, b.begin() + 1);
      u.next++;
      u.lastReply = b;
      return b;
    }
    // The same toggle again: the client repeats a request whose answer it
    // missed, so the last segment goes out once more.
    if (u.lastReply && toggle == ((u.next - 1) & 1)) return *u.lastReply;
    // Reached with an odd toggle before any segment went out, or with a request for more after the
    // last one. The upload is kept after its end so that the last segment can still be repeated.
    return AbortReply(req, done ? abort_code::kCommandNotValid : abort_code::kToggleNotAlternated);
  }

  // All checks come before the store, so a refused write leaves the object as it was. The request
  // code must match the type's width exactly: a one-byte write to an Unsigned16 is refused,
  // whatever its value.
  Body Write(const Body& req, Time now, LogEntry& e) {
    auto o = Lookup(BodyKey(req));
    if (!o) return AbortReply(req, o.error());
    Object& obj = **o;
    if (obj.kind != ObjectKind::Integer) return AbortReply(req, abort_code::kTypeLengthMismatch);
    if (!obj.Writable()) return AbortReply(req, abort_code::kWriteOfReadOnly);
    const int width = req[0] == fn::kWrite1 ? 1 : req[0] == fn::kWrite2 ? 2 : 4;
    if (width != DataTypeWidth(obj.type)) return AbortReply(req, abort_code::kTypeLengthMismatch);
    uint32_t raw = 0;
    for (int i = 0; i < width; ++i) raw |= uint32_t(req[4 + i]) << (8 * i);
    int64_t v = raw;
    if (DataTypeSigned(obj.type)) {
      const int bits = width * 8;
      // Restores the sign: 0xFB for an Integer8 is 251 with bit 7 set, and 251 - 256 gives -5.
      if (raw & (uint32_t(1) << (bits - 1))) v = int64_t(raw) - (int64_t(1) << bits);
    }
    if (v < obj.min || v > obj.max) return AbortReply(req, abort_code::kValueRangeExceeded);
    if (auto refused = saves.Refuse(obj.Key(), v)) return AbortReply(req, *refused);
    // Any behaviour may refuse the write with an abort code. The first refusal wins, and the
    // dictionary still holds the old value at this point.
    for (auto& b : behaviours)
      if (auto code = b->BeforeWrite(dict, obj.Key(), v, now)) return AbortReply(req, *code);
    // Stored before Written and AfterWrite run, so both find the new value in dict.
    obj.value = v;
    e.written = v;
    saves.Written(dict, obj.Key(), v, now);
    for (auto& b : behaviours) b->AfterWrite(dict, obj.Key(), v, now);
    // The value is already stored and the reply still goes out, because Handle tested for deafness
    // before this restart began.
    if (obj.Key() == kCommandObject && v == kRestartValue) Restart(now);
    if (obj.Key() == kCommandObject && v == kBootEntryValue) {
      Restart(now);
      // FinishBoot reads this flag when the boot time is over and enters the boot loader then.
      bootLoaderAfterBoot = true;
    }
    return Reply(req, fn::kWriteOk, 0);
  }

  Body TextWriteStart(const Body& req, Time now, LogEntry& e) {
    upload.reset();
    auto o = Lookup(BodyKey(req));
    if (!o) return AbortReply(req, o.error());
    Object& obj = **o;
    if (obj.kind == ObjectKind::Integer) return AbortReply(req, abort_code::kTypeLengthMismatch);
    if (!obj.Writable()) return AbortReply(req, abort_code::kWriteOfReadOnly);
    download = Download{obj.Key(), req[4], 0, {}, now};
    // An empty text has no segments; a length of 256 or more also shows 0
    // here, and its segments then replace the empty text.
    if (req[4] == 0) {
      obj.bytes.clear();
      e.writtenBytes = std::vector<uint8_t>{};
    }
    return Reply(req, fn::kWriteOk, 0);
  }

  Answer Segment(const Body& req, Time now, LogEntry& e) {
    // Copied first because ApplySegment drops the download on the last segment or an abort. An
    // unanswered segment is not remembered, so its repeat is applied afresh.
    const uint32_t key = download->key;
    Answer a = ApplySegment(req, now, e);
    if (a.body) lastSegment = AnsweredSegment{req, *a.body, key, now};
    return a;
  }

  Answer ApplySegment(const Body& req, Time now, LogEntry& e) {
    Download& d = *download;
    e.kind = RequestKind::TextWriteSegment;
    e.od = d.key;
    // Returns before the segment is counted, so the client can send the same one again once the
    // drive answers.
    if (Deaf(now)) return {};
    std::vector<Fault> fs = TakeFaults(d.key);
    Body ack{};
    // Echoes the segment number raised by two in the high four bits: 0x00 is acknowledged with
    // 0x20, 0x10 with 0x30, and 0xE0 wraps to 0x00.
    ack[0] = uint8_t((req[0] & 0xF0) + 0x20);
    if (const Fault* f = Find(fs, FaultKind::Abort)) {
      e.abortCode = f->abortCode;
      // Built before the reset, as AbortSegment takes the object address from download.
      Body b = AbortSegment(f->abortCode);
      download.reset();
      return {b, fs};
    }

    const uint8_t flags = req[0] & 0x0F;
    // Flags 0xB leave five bytes unused, so two are taken.
    const size_t n = flags == 0 ? 7 : 7 - (flags >> 1);
    d.bytes.insert(d.bytes.end(), req.begin() + 1, req.begin() + 1 + ptrdiff_t(n));
    d.next++;
    d.lastAt = now;
    if (d.bytes.size() > opts.maxTextLength) {
      e.abortCode = abort_code::kTypeLengthMismatch;
      Body b = AbortSegment(e.abortCode);
      download.reset();
      return {b, fs};
    }
    if (flags == 0) return {ack, fs};

    // The last segment: keep the text only when it has the announced length.
    Body result = ack;
    // The announced length is one byte, so a text of 260 bytes announces 4 and matches. On a
    // mismatch the object keeps its old content.
    if (uint8_t(d.bytes.size()) != d.declaredLen) {
      e.abortCode = abort_code::kTypeLengthMismatch;
      result = AbortSegment(e.abortCode);
    } else if (Object* obj = dict.Find(d.key)) {
      obj->bytes = d.bytes;
      e.writtenBytes = d.bytes;
    }
    download.reset();
    return {result, fs};
  }

  Body AbortSegment(uint32_t code) const {
    const uint32_t key = download ? download->key : 0;
    // Spells the key in frame order: 0x100800 becomes 08 10 00, index low byte first and then the
    // subindex.
    Body b{fn::kAbort, uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key), 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(code >> (8 * i));
    return b;
  }

  // ---- framing ----

  static void Shifted(const Body& b, const std::vector<Fault>& fs, Body& out) {
    out = b;
    if (const Fault* f = Find(fs, FaultKind::OtherIndex)) {
      // Without a given value the index moves by one, so a reply for 6041 names 6042.
      const uint16_t idx = f->value ? *f->value : uint16_t((b[1] | (b[2] << 8)) + 1);
      out[1] = uint8_t(idx);
      out[2] = uint8_t(idx >> 8);
    }
    if (const Fault* f = Find(fs, FaultKind::OtherSubIndex)) out[3] = f->value ? uint8_t(*f->value) : uint8_t(b[3] + 1);
  }

  static uint8_t ReplyStation(uint8_t station, const std::vector<Fault>& fs) {
    const Fault* f = Find(fs, FaultKind::OtherStation);
    if (!f) return station;
    return f->value ? uint8_t(*f->value) : uint8_t(station + 1);
  }

  static void ApplyLength(std::vector<uint8_t>& bytes, const std::vector<Fault>& fs) {
    if (const Fault* f = Find(fs, FaultKind::WrongLength)) {
      // Cuts from the end, at most down to nothing; a positive delta appends zero bytes in the
      // other branch.
      if (f->lengthDelta < 0) bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), size_t(-f->lengthDelta)));
      else bytes.resize(bytes.size() + size_t(f->lengthDelta), 0);
    }
  }

  static Time Due(Time now, const std::vector<Fault>& fs) {
    const Fault* f = Find(fs, FaultKind::Delay);
    return f ? now + f->delay : now;
  }

  void SerialOut(const Answer& a, Time now, LogEntry& e, std::vector<Output>& out) const {
    // The station named in the request, so a client that asked the wildcard gets the wildcard
    // back.
    const uint8_t station = e.station;
    // Decided after the request was carried out: a write under a NoReply fault still takes effect.
    if (!a.body || Find(a.faults, FaultKind::NoReply)) {
      e.replied = false;
      return;
    }
    Body b;
    Shifted(*a.body, a.faults, b);
    std::vector<uint8_t> bytes;
    bytes.push_back(ReplyStation(station, a.faults));
    bytes.insert(bytes.end(), b.begin(), b.end());
    // Computed over the altered address and station, so those faults give a frame whose checksum
    // holds. The length fault comes later and leaves the checksum as it was.
    uint8_t chk = Checksum(bytes);
    if (const Fault* f = Find(a.faults, FaultKind::BadChecksum)) chk = f->value ? uint8_t(*f->value) : uint8_t(chk + 1);
    bytes.push_back(chk);
    ApplyLength(bytes, a.faults);
    const Time due = Due(now, a.faults);
    // A split at 4 sends bytes 0 to 3 when due and the other six after the fault's delay. A
    // position of 0 or past the end sends the frame whole.
    if (const Fault* f = Find(a.faults, FaultKind::Split); f && f->splitAt > 0 && f->splitAt < bytes.size()) {
      out.push_back({due, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(f->splitAt)), 0});
      out.push_back({due + f->delay, std::vector<uint8_t>(bytes.begin() + ptrdiff_t(f->splitAt), bytes.end()), 0});
      return;
    }
    out.push_back({due, std::move(bytes), 0});
  }

  // There is no checksum byte and no splitting here, so those two faults have no effect; a wrong
  // station shows in the identifier.
  void CanOut(const Answer& a, Time now, LogEntry& e, std::vector<Output>& out) const {
    const uint8_t station = e.station;
    if (!a.body || Find(a.faults, FaultKind::NoReply)) {
      e.replied = false;
      return;
    }
    Body b;
    Shifted(*a.body, a.faults, b);
    std::vector<uint8_t> bytes(b.begin(), b.end());
    ApplyLength(bytes, a.faults);
    const uint8_t st = ReplyStation(station, a.faults);
    out.push_back({Due(now, a.faults), std::move(bytes), kCanReplyBase + st});
  }

  void Hello(Time now, std::vector<Output>& out) {
    LogEntry e;
    e.at = now;
    e.station = station;
    e.kind = RequestKind::BootHello;
    e.request.assign(kHello.begin(), kHello.end());
    const bool deaf = Deaf(now);
    // A deaf drive takes no faults, so their counts are left for a request it can hear. The probe
    // names no object and gets just the faults without one.
    std::vector<Fault> fs = deaf ? std::vector<Fault>{} : TakeFaults(std::nullopt);
    // Outside the boot loader the probe goes unanswered, but it is logged in either case.
    if (!bootLoader || deaf || Find(fs, FaultKind::NoReply)) {
      e.replied = false;
    } else {
      std::vector<uint8_t> bytes(opts.bootGreeting.begin(), opts.bootGreeting.end());
      bytes.push_back('\r');
      bytes.push_back('\n');
      out.push_back({Due(now, fs), std::move(bytes), 0});
    }
    Record(std::move(e));
  }

  // A whole object frame for this drive: its boot loader answers the
  // object probe too, whatever dialogue it speaks otherwise.
  bool ObjectFrameFor(std::span<const uint8_t> in) const {
    // Asks for exactly one whole frame in this call; while the text boot loader runs, other input
    // goes to it.
    if (in.size() != kSerialFrameLen || (in[0] != station && in[0] != kAnyStation)) return false;
    return Checksum(in.first(kSerialFrameLen - 1)) == in[kSerialFrameLen - 1];
  }

  void NewFirmware(const std::string& version, uint32_t crc) {
    // Looked up each time, as a dictionary loaded from elsewhere may lack these objects.
    if (Object* o = dict.Find(kVersionKey)) o->bytes.assign(version.begin(), version.end());
    if (Object* o = dict.Find(kFirmwareIdKey)) o->value = crc;
  }

  void EnterBootLoader() {
    bootLoader = true;
    bootLoaderAfterBoot = false;
    if (text) text->Reset();
  }

  // The text boot loader takes the whole line; "go" starts the new
  // application, which comes back after the boot time with its identity.
  std::vector<Output> FeedTextBootLoader(std::span<const uint8_t> in, Time now) {
    std::vector<Output> out;
    if (Deaf(now)) return out;
    TextBootLoader::Result r = text->Feed(in);
    if (!r.answer.empty()) out.push_back({now + std::chrono::milliseconds(r.delayMs), std::move(r.answer), 0});
    if (r.start) {
      // Cleared before the restart so that the drive comes back as the application. The answer
      // already queued keeps its own due time.
      bootLoader = false;
      NewFirmware(r.start->version, r.start->crc);
      Restart(now);
    }
    return out;
  }

  void Record(LogEntry e) {
    // Drops the oldest tenth at once, so a full log does not have to shift its entries for each
    // new one.
    if (log.size() >= kWriteLogMax) log.erase(log.begin(), log.begin() + ptrdiff_t(kWriteLogMax / 10));
    log.push_back(std::move(e));
  }

  std::vector<Output> FeedSerial(std::span<const uint8_t> in, Time now) {
    FinishBoot(now);
    if (bootLoader && text && !ObjectFrameFor(in)) return FeedTextBootLoader(in, now);
    // A partial frame older than byteIdle is given up, or its leftover bytes would shift the frame
    // that follows. An empty feed does not renew lastByte.
    if (!rx.empty() && now - lastByte > opts.byteIdle) rx.clear();
    if (!in.empty()) lastByte = now;
    rx.insert(rx.end(), in.begin(), in.end());
    std::vector<Output> out;
    size_t pos = 0;
    while (pos < rx.size()) {
      const size_t left = rx.size() - pos;
      // The boot loader's text probe comes unframed.
      if (rx[pos] == kHello[0] && left >= 2 && rx[pos + 1] == kHello[1]) {
        if (left < kHello.size()) {
          // The probe may arrive in pieces; if the bytes so far agree with it, they wait in rx for
          // the rest.
          if (std::equal(rx.begin() + ptrdiff_t(pos), rx.end(), kHello.begin())) break;
        } else if (std::equal(kHello.begin(), kHello.end(), rx.begin() + ptrdiff_t(pos))) {
          Hello(now, out);
          pos += kHello.size();
          continue;
        }
      }
      if (left < kSerialFrameLen) break;
      std::span<const uint8_t> frame(rx.data() + pos, kSerialFrameLen);
      // One byte is skipped at a time, so after stray bytes the loop finds the next position where
      // ten bytes carry a right checksum.
      if (Checksum(frame.first(kSerialFrameLen - 1)) != frame[kSerialFrameLen - 1]) {
        ++pos;  // not a frame boundary: look for the next one
        continue;
      }
      pos += kSerialFrameLen;
      // pos has already moved past the frame, so another station's data is not searched for
      // frames.
      if (frame[0] != station && frame[0] != kAnyStation) continue;  // another station on the line
      Body req;
      std::copy_n(frame.begin() + 1, 8, req.begin());
      LogEntry e;
      e.at = now;
      e.station = frame[0];
      e.request.assign(frame.begin(), frame.end());
      Answer a = Handle(req, now, e);
      SerialOut(a, now, e, out);
      Record(std::move(e));
      // rx is not shortened inside this loop, so an empty one means Handle restarted the drive;
      // pos and frame no longer refer to anything.
      if (rx.empty()) {  // a restart dropped the input
        pos = 0;
        break;
      }
    }
    // Keeps an unfinished frame at the end for the next call.
    rx.erase(rx.begin(), rx.begin() + ptrdiff_t(std::min(pos, rx.size())));
    return out;
  }

  std::vector<Output> FeedCan(uint32_t id, std::span<const uint8_t> data, Time now) {
    FinishBoot(now);
    std::vector<Output> out;
    if (id != kCanRequestBase + station && id != kCanRequestBase + kAnyStation) return out;
    LogEntry e;
    e.at = now;
    e.station = uint8_t(id - kCanRequestBase);
    e.request.assign(data.begin(), data.end());
    if (data.size() != kCanFrameLen) {  // a drive ignores malformed frames
      e.replied = false;
      Record(std::move(e));
      return out;
    }
    Body req;
    std::copy_n(data.begin(), 8, req.begin());
    // Comparing this with bootUntil afterwards shows whether this very request caused a restart,
    // so one restart is announced once. The frame is returned at once with the end of the boot as
    // its due time.
    const bool wasBooting = bootUntil.has_value();
    Answer a = Handle(req, now, e);
    CanOut(a, now, e, out);
    Record(std::move(e));
    // On CAN a drive announces itself when it has started; clients learn
    // its (possibly new) station from this frame's identifier.
    if (!wasBooting && bootUntil)
      out.push_back({*bootUntil, {0x00}, kCanBootUpBase + opts.stationAfterRestart.value_or(station)});
    return out;
  }

  // ---- universal object access on CAN FD ----
  // One request frame of up to 64 bytes from a master (0x600 + its client
  // id) names this drive (or the wildcard 127) in byte 0; the answer goes
  // to that client on 0x580 + the station named. Integer objects take the same path as object frames,
  // so behaviours, limits and faults apply alike.

  struct FdUpload {
    // A copy, like Upload's, so the content stays the same over the whole transfer.
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint8_t counter = 0;
  };
  std::optional<FdUpload> fdUpload;

  // Type codes sent with a value; the default covers Unsigned32, whose 7 is also what the boot
  // loader's CRC is labelled with in FdRead.
  static uint8_t UsdoType(DataType t) {
    switch (t) {
      case DataType::Integer8:
        return 2;
      case DataType::Integer16:
        return 3;
      case DataType::Integer32:
        return 4;
      case DataType::Unsigned8:
        return 5;
      case DataType::Unsigned16:
        return 6;
      default:
        return 7;
    }
  }

  // Echoes bytes 2 to 5 of the request with zeros for those it lacks. Byte 2 is read unchecked,
  // which relies on FeedCanFd turning away frames under four bytes. The code lies at bytes 6 to 9,
  // where FeedCanFd reads it for the log.
  static std::vector<uint8_t> FdAbort(uint8_t client, std::span<const uint8_t> req, uint32_t code) {
    std::vector<uint8_t> b{client,
                           0x7F,
                           req[2],
                           req.size() > 3 ? req[3] : uint8_t(0),
                           req.size() > 4 ? req[4] : uint8_t(0),
                           req.size() > 5 ? req[5] : uint8_t(0)};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(code >> (8 * i)));
    return b;
  }

  static Body ObjectBody(uint8_t code, uint16_t index, uint8_t sub, uint32_t data) {
    Body b{code, uint8_t(index), uint8_t(index >> 8), sub, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(data >> (8 * i));
    return b;
  }

  std::vector<uint8_t> FdWrite(uint8_t client, std::span<const uint8_t> req, Time now, LogEntry& e,
                               std::vector<Fault>& fs) {
    // The size is tested before byte 7 is read as the data length. Longer frames pass, so padding
    // does no harm.
    if (req.size() < 8 || req.size() < 8u + req[7]) return FdAbort(client, req, abort_code::kTypeLengthMismatch);
    const uint16_t index = uint16_t(req[4] | (req[5] << 8));
    const uint8_t sub = req[3], n = req[7];
    const uint32_t key = OdKey(index, sub);
    e.od = key;
    auto o = Lookup(key);
    if (o && (*o)->kind != ObjectKind::Integer) {
      // The whole text arrives in this frame, so the segment transfer in Handle is not used;
      // faults, access and length are checked here instead.
      fs = TakeFaults(key);
      if (const Fault* f = Find(fs, FaultKind::Abort)) return FdAbort(client, req, f->abortCode);
      if (!(*o)->Writable()) return FdAbort(client, req, abort_code::kWriteOfReadOnly);
      if (n > opts.maxTextLength) return FdAbort(client, req, abort_code::kTypeLengthMismatch);
      (*o)->bytes.assign(req.begin() + 8, req.begin() + 8 + n);
      e.kind = RequestKind::TextWriteStart;
      e.writtenBytes = (*o)->bytes;
    } else {
      // Missing objects come this way too, and Handle answers them with the proper abort.
      if (n != 1 && n != 2 && n != 4) return FdAbort(client, req, abort_code::kTypeLengthMismatch);
      uint32_t raw = 0;
      for (int i = 0; i < n; ++i) raw |= uint32_t(req[8 + i]) << (8 * i);
      const uint8_t code = n == 1 ? fn::kWrite1 : n == 2 ? fn::kWrite2 : fn::kWrite4;
      // Two bytes 0F 00 for 6040:00 become a kWrite2 body that goes on 40 60 00 0F 00 00 00.
      Answer a = Handle(ObjectBody(code, index, sub, raw), now, e);
      fs = a.faults;
      // An empty reply tells FeedCanFd to send nothing.
      if (!a.body) return {};
      if ((*a.body)[0] == fn::kAbort) return FdAbort(client, req, Le32(*a.body));
    }
    return {client, 0x21, req[2], sub, uint8_t(index), uint8_t(index >> 8)};
  }

  std::vector<uint8_t> FdRead(uint8_t client, std::span<const uint8_t> req, Time now, LogEntry& e,
                              std::vector<Fault>& fs) {
    if (req.size() < 6) return FdAbort(client, req, abort_code::kTypeLengthMismatch);
    const uint16_t index = uint16_t(req[4] | (req[5] << 8));
    const uint8_t sub = req[3];
    const uint32_t key = OdKey(index, sub);
    e.od = key;
    // Any new read ends a segmented one still running.
    fdUpload.reset();
    // The firmware identification: the boot loader reports its image's CRC
    // as an unsigned 32-bit value, which is how a host tells it from the
    // application, whose answer names a signed one.
    if (key == kFirmwareIdKey && program) {
      fs = TakeFaults(key);
      if (const Fault* f = Find(fs, FaultKind::Abort)) return FdAbort(client, req, f->abortCode);
      const Object* obj = dict.Find(key);
      const uint32_t v = bootLoader ? program->ImageCRC() : obj ? uint32_t(obj->value) : 0;
      e.kind = RequestKind::Read;
      return {client,
              0x31,
              req[2],
              sub,
              uint8_t(index),
              uint8_t(index >> 8),
              uint8_t(bootLoader ? 7 : 4),
              4,
              uint8_t(v),
              uint8_t(v >> 8),
              uint8_t(v >> 16),
              uint8_t(v >> 24)};
    }
    auto o = Lookup(key);
    if (o && (*o)->kind != ObjectKind::Integer) {
      e.kind = RequestKind::SizeRead;
      fs = TakeFaults(key);
      if (const Fault* f = Find(fs, FaultKind::Abort)) return FdAbort(client, req, f->abortCode);
      if (!(*o)->Readable()) return FdAbort(client, req, abort_code::kReadOfWriteOnly);
      const auto& bytes = (*o)->bytes;
      // With its eight header bytes this just fills a 64-byte frame.
      if (bytes.size() <= 56) {
        std::vector<uint8_t> b{
            client, 0x31, req[2], sub, uint8_t(index), uint8_t(index >> 8), 9, uint8_t(bytes.size())};
        b.insert(b.end(), bytes.begin(), bytes.end());
        return b;
      }
      // Too long for one frame: the answer carries only the total length, and the client fetches
      // the content through FdSegment.
      fdUpload = FdUpload{bytes, 0, 0};
      std::vector<uint8_t> b{client, 0x32, req[2], sub, uint8_t(index), uint8_t(index >> 8), 9, 0};
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(bytes.size() >> (8 * i)));
      return b;
    }
    Answer a = Handle(ObjectBody(fn::kRead, index, sub, 0), now, e);
    fs = a.faults;
    if (!a.body) return {};
    const Body& r = *a.body;
    if (r[0] == fn::kAbort) return FdAbort(client, req, Le32(r));
    // The width follows from the reply code, so an Unsigned8 sends one data byte and not the
    // padded four.
    const uint8_t n = r[0] == fn::kRead1 ? 1 : r[0] == fn::kRead2 ? 2 : 4;
    const Object* obj = dict.Find(key);
    std::vector<uint8_t> b{
        client, 0x31, req[2], sub, uint8_t(index), uint8_t(index >> 8), obj ? UsdoType(obj->type) : uint8_t(7), n};
    b.insert(b.end(), r.begin() + 4, r.begin() + 4 + n);
    return b;
  }

  std::vector<uint8_t> FdSegment(uint8_t client, std::span<const uint8_t> req, LogEntry& e) {
    e.kind = RequestKind::SegmentRead;
    // Segments must be asked for in order; a wrong counter ends the transfer, and the client has
    // to start the read again.
    if (!fdUpload || req[3] != fdUpload->counter) {
      fdUpload.reset();
      return FdAbort(client, req, abort_code::kCommandNotValid);
    }
    FdUpload& u = *fdUpload;
    const size_t left = u.bytes.size() - u.pos;
    // Sixty bytes and four of header fill a frame. For 300 bytes four frames of 60 go out here,
    // and the last 60 follow below with their length and the end code.
    if (left > 60) {
      std::vector<uint8_t> b{client, 0x33, req[2], u.counter};
      b.insert(b.end(), u.bytes.begin() + ptrdiff_t(u.pos), u.bytes.begin() + ptrdiff_t(u.pos + 60));
      u.pos += 60;
      u.counter++;
      return b;
    }
    std::vector<uint8_t> b{client, 0x34, req[2], uint8_t(left)};
    b.insert(b.end(), u.bytes.begin() + ptrdiff_t(u.pos), u.bytes.end());
    fdUpload.reset();
    return b;
  }

  std::vector<uint8_t> FdBulk(uint8_t client, std::span<const uint8_t> req, Time now, LogEntry& e,
                              std::vector<Fault>& fs) {
    const size_t k = req[3];
    // Fifteen items of four bytes and the header of four come to 64 bytes.
    if (k == 0 || k > 15 || req.size() < 4 + 4 * k) return FdAbort(client, req, abort_code::kTypeLengthMismatch);
    std::vector<uint8_t> b{client, 0x39, req[2], uint8_t(4 * k)};
    for (size_t i = 0; i < k; ++i) {
      const auto item = req.subspan(4 + 4 * i, 4);
      const uint16_t index = uint16_t(item[2] | (item[3] << 8));
      // Handle writes its findings to this copy, so the items do not overwrite one another in the
      // single entry that is logged.
      LogEntry ie = e;
      Answer a = Handle(ObjectBody(fn::kRead, index, item[1], 0), now, ie);
      fs.insert(fs.end(), a.faults.begin(), a.faults.end());
      if (!a.body) return {};
      const Body& r = *a.body;
      // A text or block answers with its size, not a value, and counts as a failed item. For a
      // missing object, 0x06020000, the byte sent below is 0x02.
      if (r[0] == fn::kAbort || r[0] == fn::kSize) {
        // One byte of the abort code travels per failed item: its class.
        const uint32_t code = r[0] == fn::kAbort ? Le32(r) : abort_code::kTypeLengthMismatch;
        b.insert(b.end(), {0xFE, 0xFE, 0xFE, uint8_t(code >> 16)});
      } else {
        b.insert(b.end(), r.begin() + 4, r.begin() + 8);
      }
    }
    e.kind = RequestKind::Read;
    return b;
  }

  std::vector<Output> FeedCanFd(uint32_t id, std::span<const uint8_t> data, Time now) {
    FinishBoot(now);
    std::vector<Output> out;
    // The low bits of the identifier name the master, not the drive as in FeedCan; the drive's
    // station is in byte 0. The handlers below rely on at least four bytes being present.
    if (id < kCanRequestBase || id > kCanRequestBase + 0x7F || data.size() < 4) return out;
    if (data[0] != station && data[0] != kAnyStation) return out;
    const uint8_t client = uint8_t(id - kCanRequestBase);
    LogEntry e;
    e.at = now;
    e.station = data[0];
    e.request.assign(data.begin(), data.end());
    e.fn = data[1];
    // Asked once for all commands, before any fault is taken; the request is still logged.
    if (Deaf(now)) {
      e.replied = false;
      Record(std::move(e));
      return out;
    }
    const bool wasBooting = bootUntil.has_value();
    std::vector<Fault> fs;
    std::vector<uint8_t> reply;
    switch (data[1]) {
      case 0x01:
        reply = FdWrite(client, data, now, e, fs);
        break;
      case 0x11:
        reply = FdRead(client, data, now, e, fs);
        break;
      case 0x13:
        reply = FdSegment(client, data, e);
        break;
      case 0x19:
        reply = FdBulk(client, data, now, e, fs);
        break;
      case 0x06:
      case 0x07:
      case 0x08:
        e.kind = RequestKind::Unknown;
        if (auto b = program ? program->HandleBlock(client, data, bootLoader) : std::nullopt) reply = std::move(*b);
        else reply = FdAbort(client, data, abort_code::kCommandNotValid);
        break;
      default:
        e.kind = RequestKind::Unknown;
        reply = FdAbort(client, data, abort_code::kCommandNotValid);
        break;
    }
    if (reply.size() >= 10 && reply[1] == 0x7F) e.abortCode = Le32Bytes(reply, 6);
    // Tested after the command ran, so a write whose answer is withheld has still been made.
    if (reply.empty() || Find(fs, FaultKind::NoReply)) {
      e.replied = false;
    } else {
      // On the addressed station's identifier, as on classic CAN: a master
      // that asked the wildcard waits on 0x580 + 127.
      out.push_back({Due(now, fs), std::move(reply), kCanReplyBase + e.station});
    }
    Record(std::move(e));
    if (!wasBooting && bootUntil)
      out.push_back({*bootUntil, {0x00}, kCanBootUpBase + opts.stationAfterRestart.value_or(station)});
    return out;
  }

  static uint32_t Le32Bytes(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
  }
};

Drive::Drive(Dictionary dict, DriveOptions opts) : impl_(std::make_unique<Impl>(std::move(dict), std::move(opts))) {}

Drive::Drive(Dictionary dict, uint8_t station) : Drive(std::move(dict), DriveOptions{.station = station}) {}

Drive::~Drive() = default;

std::vector<Output> Drive::FeedSerial(std::span<const uint8_t> bytes, Time now) {
  std::lock_guard lk(mu_);
  return impl_->FeedSerial(bytes, now);
}

std::vector<Output> Drive::FeedCan(uint32_t id, std::span<const uint8_t> data, Time now) {
  std::lock_guard lk(mu_);
  return impl_->FeedCan(id, data, now);
}

std::vector<Output> Drive::FeedCanFd(uint32_t id, std::span<const uint8_t> data, Time now) {
  std::lock_guard lk(mu_);
  return impl_->FeedCanFd(id, data, now);
}

uint8_t Drive::Station() const {
  std::lock_guard lk(mu_);
  return impl_->station;
}

// Takes effect at once, without a restart, and keeps the station object in step.
void Drive::SetStation(uint8_t station) {
  std::lock_guard lk(mu_);
  impl_->station = station;
  impl_->SyncStationObject();
}

void Drive::InjectFault(Fault f) {
  std::lock_guard lk(mu_);
  if (f.count == 0) return;
  // Read before f is moved from. Any negative count means no limit, and a count of 0 has already
  // been ignored.
  const int left = f.count < 0 ? Fault::kAlways : f.count;
  impl_->faults.push_back({std::move(f), left});
}

void Drive::ClearFaults() {
  std::lock_guard lk(mu_);
  impl_->faults.clear();
}

void Drive::SetSilent(bool silent) {
  std::lock_guard lk(mu_);
  impl_->silent = silent;
}

// Also true during a boot, even when SetSilent was not used.
bool Drive::Silent(Time now) const {
  std::lock_guard lk(mu_);
  return impl_->Deaf(now);
}

// Produces no CAN start frame, as the Feed calls announce just those restarts that their own
// request caused.
void Drive::Restart(Time now) {
  std::lock_guard lk(mu_);
  impl_->Restart(now);
}

// Applies from the next restart on; a boot under way keeps the end it was given.
void Drive::SetBootTime(Duration d) {
  std::lock_guard lk(mu_);
  impl_->opts.bootTime = d;
}

void Drive::SetStationAfterRestart(std::optional<uint8_t> station) {
  std::lock_guard lk(mu_);
  // Stays set after use, so later restarts apply it again.
  impl_->opts.stationAfterRestart = station;
}

void Drive::SetBootLoader(bool on) {
  std::lock_guard lk(mu_);
  // Entering resets the text dialogue, so switching on twice must not enter a second time and lose
  // its state.
  if (on && !impl_->bootLoader) impl_->EnterBootLoader();
  else impl_->bootLoader = on;
}

// Runs f with the mutex held, so calls from other threads wait until it returns. Without a text
// boot loader f is not called.
void Drive::WithTextBootLoader(const std::function<void(TextBootLoader&)>& f) {
  std::lock_guard lk(mu_);
  if (impl_->text) f(*impl_->text);
}

void Drive::WithProgramDownload(const std::function<void(ProgramDownload&)>& f) {
  std::lock_guard lk(mu_);
  if (impl_->program) f(*impl_->program);
}

bool Drive::InBootLoader() const {
  std::lock_guard lk(mu_);
  return impl_->bootLoader;
}

std::expected<int64_t, uint32_t> Drive::GetInt(uint32_t key) const {
  std::lock_guard lk(mu_);
  return impl_->dict.GetInt(key);
}

std::expected<void, uint32_t> Drive::SetInt(uint32_t key, int64_t v) {
  std::lock_guard lk(mu_);
  return impl_->dict.SetInt(key, v);
}

std::expected<std::vector<uint8_t>, uint32_t> Drive::GetBytes(uint32_t key) const {
  std::lock_guard lk(mu_);
  return impl_->dict.GetBytes(key);
}

std::expected<void, uint32_t> Drive::SetBytes(uint32_t key, std::vector<uint8_t> bytes) {
  std::lock_guard lk(mu_);
  return impl_->dict.SetBytes(key, std::move(bytes));
}

void Drive::AddBehaviour(std::shared_ptr<Behaviour> b) {
  std::lock_guard lk(mu_);
  // Null is dropped here because Impl calls the stored behaviours without a check.
  if (b) impl_->behaviours.push_back(std::move(b));
}

// Changes made through f go straight to the dictionary; behaviours and object limits are not
// consulted.
void Drive::WithDictionary(const std::function<void(Dictionary&)>& f) {
  std::lock_guard lk(mu_);
  f(impl_->dict);
}

std::vector<LogEntry> Drive::WriteLog() const {
  std::lock_guard lk(mu_);
  // Returns a copy, so the caller can go through it while the drive keeps logging.
  return impl_->log;
}

void Drive::ClearWriteLog() {
  std::lock_guard lk(mu_);
  impl_->log.clear();
}

}  // namespace drivesim
