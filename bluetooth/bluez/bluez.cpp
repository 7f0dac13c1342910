/*
 * Implements scanning, connecting, GATT discovery, reads, writes and notifications as calls and
 * signal subscriptions on BlueZ's D-Bus objects. The adapter opens one bus and shares it with the
 * devices, services and characteristics it leads to, which are found in the managed-object tree by
 * their parent's path. Scan signals are merged per device before they reach the sink. Signal
 * handlers run on the bus's event thread and own or share the state they use, so they do not
 * depend on the object that subscribed.
 */
#include "bluetooth/bluez/bluez.h"

#include <algorithm>
#include <condition_variable>
#include <map>

#include "bluetooth/bluez/bus.h"
#include "bluetooth/errors.h"

namespace bluetooth::bluez {

using utilx::Fail;
using utilx::GetSettings;
using utilx::Ok;

namespace {

constexpr const char* AdapterIface = "org.bluez.Adapter1";
constexpr const char* DeviceIface = "org.bluez.Device1";
constexpr const char* ServiceIface = "org.bluez.GattService1";
constexpr const char* CharIface = "org.bluez.GattCharacteristic1";
constexpr const char* PropsIface = "org.freedesktop.DBus.Properties";
constexpr const char* ManagerIface = "org.freedesktop.DBus.ObjectManager";

// interface name -> its properties (a{sv})
using Ifaces = std::map<std::string, Var>;
using Objects = std::map<std::string, Ifaces>;

// The format borrows the name but hands out a new reference to the property dictionary, which the
// Var takes over. The caller keeps its own reference to dict.
Ifaces ifacesOf(GVariant* dict /* a{sa{sv}} */) {
  Ifaces out;
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const gchar* name;
  GVariant* props;
  while (g_variant_iter_next(&it, "{&s@a{sv}}", &name, &props)) out.emplace(name, Var(props));
  return out;
}

// Copies the whole object tree into maps sorted by object path, so code that walks them goes in
// path order. It is a snapshot; later changes need another call or a signal.
utilx::Result<Objects> managedObjects(Bus& bus) {
  auto r = bus.Call("/", ManagerIface, "GetManagedObjects", nullptr, GetSettings().BleCallBound);
  if (!r) return Fail(r.error());
  Objects out;
  GVariant* objs = g_variant_get_child_value(r->get(), 0);
  GVariantIter it;
  g_variant_iter_init(&it, objs);
  const gchar* path;
  GVariant* ifaces;
  while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &ifaces)) {
    out.emplace(path, ifacesOf(ifaces));
    g_variant_unref(ifaces);
  }
  g_variant_unref(objs);
  return out;
}

// A null dict or an absent key gives a null Var. The lookup asks for no type, so the type must be
// checked before the value is read.
Var prop(const Var& dict, const char* key) {
  if (!dict) return {};
  return Var(g_variant_lookup_value(dict.get(), key, nullptr));
}

// Object paths are accepted besides strings because the Service and Device properties, which link
// a GATT object to its parent, are paths. A missing or wrongly typed property gives an empty
// string.
std::string strProp(const Var& dict, const char* key) {
  Var v = prop(dict, key);
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) &&
                !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
    return {};
  return g_variant_get_string(v.get(), nullptr);
}

Bytes bytesOf(GVariant* ay) {
  gsize n = 0;
  const void* p = g_variant_get_fixed_array(ay, &n, 1);
  auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

// GLib copies the data, so the span need not outlive this call. The result is a floating
// reference, taken over by the g_variant_new it is passed to.
GVariant* bytesVariant(std::span<const uint8_t> data) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), data.size(), 1);
}

std::vector<bluetooth::UUID> uuidsOf(const Var& dict) {
  std::vector<bluetooth::UUID> out;
  Var v = prop(dict, "UUIDs");
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING_ARRAY)) return out;
  gsize n = 0;
  const gchar** a = g_variant_get_strv(v.get(), &n);
  for (gsize i = 0; i < n; ++i)
    if (auto u = ParseUUID(a[i])) out.push_back(*u);
  // Only the pointer array was allocated; the strings belong to v, which must live until here.
  g_free(a);
  return out;
}

// Ors in one bit for each known flag and ignores others. Whole strings are compared, so
// "write-without-response" alone does not also set PropWrite.
uint32_t flagsToProps(const Var& dict) {
  static const std::pair<const char*, uint32_t> names[] = {{"read", PropRead},
                                                           {"write-without-response", PropWriteWithoutResponse},
                                                           {"write", PropWrite},
                                                           {"notify", PropNotify},
                                                           {"indicate", PropIndicate}};
  uint32_t props = 0;
  Var v = prop(dict, "Flags");
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING_ARRAY)) return 0;
  gsize n = 0;
  const gchar** a = g_variant_get_strv(v.get(), &n);
  for (gsize i = 0; i < n; ++i)
    for (auto& [name, bit] : names)
      if (std::string_view(a[i]) == name) props |= bit;
  g_free(a);
  return props;
}

// What a scan knows of one device object, updated from its signals.
struct Seen {
  std::string address;
  std::string name;
  std::optional<int16_t> rssi;
  std::vector<bluetooth::UUID> uuids;
  std::vector<ManufacturerDataElement> mfr;
};

// PropertiesChanged carries only what changed, so a property absent from props keeps its earlier
// value. A change of RSSI alone thus still yields a result with the name and UUIDs learned before.
void mergeDeviceProps(Seen& s, const Var& props) {
  if (auto a = strProp(props, "Address"); !a.empty()) s.address = a;
  if (Var n = prop(props, "Name"); n && g_variant_is_of_type(n.get(), G_VARIANT_TYPE_STRING))
    s.name = g_variant_get_string(n.get(), nullptr);
  if (Var r = prop(props, "RSSI"); r && g_variant_is_of_type(r.get(), G_VARIANT_TYPE_INT16))
    s.rssi = g_variant_get_int16(r.get());
  if (Var u = prop(props, "UUIDs")) s.uuids = uuidsOf(props);
  if (Var m = prop(props, "ManufacturerData"); m && g_variant_is_of_type(m.get(), G_VARIANT_TYPE("a{qv}"))) {
    // The new dictionary replaces the list; without the clear, each update would append its
    // entries again.
    s.mfr.clear();
    GVariantIter it;
    g_variant_iter_init(&it, m.get());
    guint16 id;
    GVariant* val;
    while (g_variant_iter_next(&it, "{qv}", &id, &val)) {
      if (g_variant_is_of_type(val, G_VARIANT_TYPE_BYTESTRING)) s.mfr.push_back({id, bytesOf(val)});
      g_variant_unref(val);
    }
  }
}

// Both address and RSSI are required: a change signal for an object whose address is not yet
// known, or a known device without a signal strength, gives no result. An address that Set refuses
// is dropped too.
std::optional<ScanResult> toResult(const Seen& s) {
  if (!s.rssi || s.address.empty()) return std::nullopt;
  ScanResult r;
  if (!r.Address.MACAddress.Set(s.address)) return std::nullopt;
  r.RSSI = *s.rssi;
  r.Fields.LocalName = s.name;
  r.Fields.ServiceUUIDs = s.uuids;
  r.Fields.ManufacturerData = s.mfr;
  return r;
}

// ctx_ is the device's context: once it is done, reads and writes fail with ErrDisconnected
// without a bus call.
class BluezCharacteristic : public DeviceCharacteristic {
 public:
  BluezCharacteristic(std::shared_ptr<Bus> bus, std::string path, bluetooth::UUID u, uint32_t props,
                      utilx::Context devCtx)
      : DeviceCharacteristic(u, props), bus_(std::move(bus)), path_(std::move(path)), ctx_(std::move(devCtx)) {}
  ~BluezCharacteristic() override { bus_->Unsubscribe(sub_); }

  utilx::Result<uint16_t> GetMTU() override {
    auto r = bus_->Call(path_.c_str(), PropsIface, "Get", g_variant_new("(ss)", CharIface, "MTU"),
                        GetSettings().BleCallBound);
    if (!r) return Fail(r.error());
    GVariant* v = nullptr;
    g_variant_get(r->get(), "(v)", &v);
    Var owned(v);
    if (!g_variant_is_of_type(v, G_VARIANT_TYPE_UINT16)) return Fail(utilx::Error::New("bluetooth: MTU unreadable"));
    return static_cast<uint16_t>(g_variant_get_uint16(v));
  }

 protected:
  utilx::Status writeValue(std::span<const uint8_t> data, bool withResponse) override {
    if (ctx_.Done()) return Fail(ErrDisconnected);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    // BlueZ takes "request" as a write the peer acknowledges and "command" as one it does not.
    g_variant_builder_add(&opts, "{sv}", "type", g_variant_new_string(withResponse ? "request" : "command"));
    auto r = bus_->Call(path_.c_str(), CharIface, "WriteValue", g_variant_new("(@aya{sv})", bytesVariant(data), &opts),
                        GetSettings().BleCallBound);
    if (!r) return Fail(utilx::Wrap(ErrWriteFailed, ErrWriteFailed.Text() + ": " + r.error().Text()));
    return Ok();
  }

  utilx::Result<Bytes> readValue() override {
    if (ctx_.Done()) return Fail(ErrDisconnected);
    // A null builder stands for an empty option dictionary.
    auto r = bus_->Call(path_.c_str(), CharIface, "ReadValue", g_variant_new("(a{sv})", nullptr),
                        GetSettings().BleCallBound);
    if (!r) return Fail(r.error());
    Var v(g_variant_get_child_value(r->get(), 0));
    return bytesOf(v.get());
  }

  // Replaces an earlier subscription and listens before StartNotify, so a value sent right after
  // the call is not missed. If StartNotify fails, the subscription is taken back and sub_ reset to
  // 0, which Unsubscribe ignores.
  utilx::Status subscribe(int, NotificationCallback cb) override {
    // BlueZ picks notification or indication from the characteristic's flags.
    bus_->Unsubscribe(sub_);
    sub_ = bus_->Subscribe(PropsIface, "PropertiesChanged", path_.c_str(), CharIface,
                           [cb = std::move(cb)](const char*, GVariant* params) {
                             // Child 0 is the interface name and child 1 the changed properties.
                             // Signals without Value, such as a change of Notifying, are skipped.
                             // cb runs on the event thread, and its bytes last only for the call.
                             GVariant* changed = g_variant_get_child_value(params, 1);
                             Var owned(changed);
                             Var v(g_variant_lookup_value(changed, "Value", G_VARIANT_TYPE_BYTESTRING));
                             if (!v) return;
                             Bytes b = bytesOf(v.get());
                             cb(b);
                           });
    auto r = bus_->Call(path_.c_str(), CharIface, "StartNotify", nullptr, GetSettings().BleCallBound);
    if (!r) {
      bus_->Unsubscribe(sub_);
      sub_ = 0;
      return Fail(
          utilx::Wrap(ErrEnableNotificationsFailed, ErrEnableNotificationsFailed.Text() + ": " + r.error().Text()));
    }
    return Ok();
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
  utilx::Context ctx_;
  unsigned sub_ = 0;
};

class BluezService : public DeviceService {
 public:
  BluezService(std::shared_ptr<Bus> bus, std::string path, bluetooth::UUID u, utilx::Context devCtx)
      : DeviceService(u), bus_(std::move(bus)), path_(std::move(path)), ctx_(std::move(devCtx)) {}

  // Lists the characteristics whose Service property names this service; an empty filter takes
  // them all. Each call builds new objects, each with its own notification subscription. They hold
  // the bus and the context themselves and so can outlive this service.
  utilx::Result<std::vector<std::shared_ptr<DeviceCharacteristic>>> DiscoverCharacteristics(
      const std::vector<bluetooth::UUID>& filter) override {
    if (ctx_.Done()) return Fail(ErrDisconnected);
    auto objs = managedObjects(*bus_);
    if (!objs) return Fail(objs.error());
    std::vector<std::shared_ptr<DeviceCharacteristic>> out;
    for (auto& [path, ifaces] : *objs) {
      auto it = ifaces.find(CharIface);
      if (it == ifaces.end() || strProp(it->second, "Service") != path_) continue;
      auto u = ParseUUID(strProp(it->second, "UUID"));
      if (!u) continue;
      if (!filter.empty() && std::find(filter.begin(), filter.end(), *u) == filter.end()) continue;
      out.push_back(std::make_shared<BluezCharacteristic>(bus_, path, *u, flagsToProps(it->second), ctx_));
    }
    return out;
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::string path_;
  utilx::Context ctx_;
};

// What the event thread learns of a connected device.
struct LinkState {
  // Guards resolved, connected and gone. cancel is set before the first subscription and called
  // without the lock.
  std::mutex mu;
  std::condition_variable cv;
  bool resolved = false;
  // Tells a lost link from a Connected=false that arrives before the link was up; only a change
  // from true to false cancels.
  bool connected = false;
  bool gone = false;
  std::function<void()> cancel;
};

class BluezDevice : public Device {
 public:
  BluezDevice(std::shared_ptr<Bus> bus, std::string path, bluetooth::Address a)
      : Device(std::move(a)), bus_(std::move(bus)), path_(std::move(path)) {
    link_->cancel = canceller();
  }
  ~BluezDevice() override { unsubscribe(); }

  // The order matters: subscribe, call Connect, read ServicesResolved once, then wait. Subscribing
  // first means that no change between the call and the wait is lost. After a failure the
  // subscriptions stay until Disconnect or the destructor drops them.
  utilx::Status Open() {
    auto link = link_;
    propsSub_ = bus_->Subscribe(PropsIface, "PropertiesChanged", path_.c_str(), DeviceIface,
                                [link](const char*, GVariant* params) {
                                  GVariant* changed = g_variant_get_child_value(params, 1);
                                  Var owned(changed);
                                  bool end = false;
                                  {
                                    std::lock_guard lk(link->mu);
                                    gboolean b;
                                    if (g_variant_lookup(changed, "ServicesResolved", "b", &b)) link->resolved = b;
                                    if (g_variant_lookup(changed, "Connected", "b", &b)) {
                                      if (link->connected && !b) end = true;
                                      link->connected = b;
                                    }
                                  }
                                  link->cv.notify_all();
                                  if (end) link->cancel();
                                });
    // The object manager at "/" reports removals of every object, so the handler compares the path
    // with its own.
    removedSub_ = bus_->Subscribe(ManagerIface, "InterfacesRemoved", "/", nullptr,
                                  [link, path = path_](const char*, GVariant* params) {
                                    const gchar* gone = nullptr;
                                    g_variant_get_child(params, 0, "&o", &gone);
                                    if (!gone || path != gone) return;
                                    {
                                      std::lock_guard lk(link->mu);
                                      link->gone = true;
                                    }
                                    link->cv.notify_all();
                                    link->cancel();
                                  });
    // One deadline covers Connect and the wait for services: with a bound of 30 s and a Connect
    // that took 12 s, 18 s would be left for resolving.
    const auto deadline = std::chrono::steady_clock::now() + GetSettings().BleConnectBound;
    auto r = bus_->Call(path_.c_str(), DeviceIface, "Connect", nullptr, GetSettings().BleConnectBound);
    // A link that is already up will do. The error name can be found in the text because Bus::Call
    // puts it in front of the message.
    if (!r && r.error().Text().find("AlreadyConnected") == std::string::npos)
      return Fail(utilx::Errorf("error connecting to device: %w", r.error()));
    {
      std::lock_guard lk(link_->mu);
      link_->connected = true;
    }
    // A device that was already connected may have resolved its services earlier and then sends no
    // change signal, so the present value is read too. If this read fails, the signal can still
    // set resolved.
    if (auto v = bus_->Call(path_.c_str(), PropsIface, "Get", g_variant_new("(ss)", DeviceIface, "ServicesResolved"),
                            GetSettings().BleCallBound)) {
      GVariant* b = nullptr;
      g_variant_get(v->get(), "(v)", &b);
      Var owned(b);
      std::lock_guard lk(link_->mu);
      if (g_variant_is_of_type(b, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(b)) link_->resolved = true;
    }
    std::unique_lock lk(link_->mu);
    if (!link_->cv.wait_until(lk, deadline, [&] { return link_->resolved || link_->gone; }) || link_->gone) {
      // The handlers take mu on the event thread, so it must not be held during a blocking call.
      lk.unlock();
      (void)bus_->Call(path_.c_str(), DeviceIface, "Disconnect", nullptr, GetSettings().BleCallBound);
      return Fail(utilx::Errorf("error connecting to device: %s", "services not resolved in time"));
    }
    return Ok();
  }

  // The context ends first, so reads and writes on this device's characteristics fail from here
  // on. A removed object gets no call, and a NotConnected reply counts as success, since the link
  // is down either way.
  utilx::Status Disconnect() override {
    endContext();
    bool gone;
    {
      std::lock_guard lk(link_->mu);
      gone = link_->gone;
    }
    unsubscribe();
    if (gone) return Ok();
    auto r = bus_->Call(path_.c_str(), DeviceIface, "Disconnect", nullptr, GetSettings().BleCallBound);
    if (!r && r.error().Text().find("NotConnected") == std::string::npos) return Fail(r.error());
    return Ok();
  }

  utilx::Result<std::vector<std::shared_ptr<DeviceService>>> DiscoverServices(
      const std::vector<bluetooth::UUID>& filter) override {
    if (Ctx().Done()) return Fail(ErrDisconnected);
    auto objs = managedObjects(*bus_);
    if (!objs) return Fail(objs.error());
    std::vector<std::shared_ptr<DeviceService>> out;
    for (auto& [path, ifaces] : *objs) {
      auto it = ifaces.find(ServiceIface);
      if (it == ifaces.end() || strProp(it->second, "Device") != path_) continue;
      auto u = ParseUUID(strProp(it->second, "UUID"));
      if (!u) continue;
      if (!filter.empty() && std::find(filter.begin(), filter.end(), *u) == filter.end()) continue;
      out.push_back(std::make_shared<BluezService>(bus_, path, *u, Ctx()));
    }
    return out;
  }

 private:
  // exchange leaves 0 behind, so the destructor running after Disconnect does not remove an id
  // twice.
  void unsubscribe() {
    bus_->Unsubscribe(std::exchange(propsSub_, 0));
    bus_->Unsubscribe(std::exchange(removedSub_, 0));
  }

  std::shared_ptr<Bus> bus_;
  std::string path_;
  // Shared with the signal handlers, so one still running after Unsubscribe finds its state alive
  // even if the device is destroyed.
  std::shared_ptr<LinkState> link_ = std::make_shared<LinkState>();
  unsigned propsSub_ = 0, removedSub_ = 0;
};

// State of one scan, updated by the signal handlers on the event thread and by startWatch's pass
// over known devices on the calling thread; mu keeps the two apart.
struct Watch {
  std::mutex mu;
  std::function<void(ScanResult)> deliver;
  std::map<std::string, Seen> seen;
  void Update(const std::string& path, const Var& props) {
    std::optional<ScanResult> r;
    {
      std::lock_guard lk(mu);
      Seen& s = seen[path];
      mergeDeviceProps(s, props);
      r = toResult(s);
    }
    // The sink runs after mu is released, so a slow one does not block the other thread's merge.
    if (r) deliver(std::move(*r));
  }
};

class BluezAdapter : public Adapter {
 public:
  utilx::Status Enable() override {
    auto b = bus();
    if (!b) return Fail(b.error());
    return Ok();
  }

  // Looks only among objects BlueZ already knows and starts no discovery; an address without an
  // object gives ErrDeviceNotFound. The object's address is put in upper case to match what String
  // produces.
  utilx::Result<std::shared_ptr<Device>> Connect(const bluetooth::Address& a, const ConnectionParams&) override {
    auto b = bus();
    if (!b) return Fail(utilx::Errorf("error connecting to device: %w", b.error()));
    auto objs = managedObjects(**b);
    if (!objs) return Fail(utilx::Errorf("error connecting to device: %w", objs.error()));
    const std::string want = a.String();
    for (auto& [path, ifaces] : *objs) {
      auto it = ifaces.find(DeviceIface);
      if (it == ifaces.end()) continue;
      std::string addr = strProp(it->second, "Address");
      std::transform(addr.begin(), addr.end(), addr.begin(), [](unsigned char c) { return std::toupper(c); });
      if (addr != want) continue;
      auto d = std::make_shared<BluezDevice>(*b, path, a);
      if (auto st = d->Open(); !st) {
        (void)d->Disconnect();
        return Fail(st.error());
      }
      return std::shared_ptr<Device>(d);
    }
    return Fail(ErrDeviceNotFound);
  }

 protected:
  // Subscribes before StartDiscovery, so early sightings are not missed, and walks the known
  // objects last, so devices BlueZ found before the subscription are reported as well.
  utilx::Status startWatch(WatchSink sink) override {
    auto b = bus();
    if (!b) return Fail(b.error());
    auto path = adapterPath(**b);
    if (!path) return Fail(path.error());
    auto w = std::make_shared<Watch>();
    w->deliver = sink.Deliver;
    {
      // Subscribe waits for the event thread while mu_ is held, so no signal handler may take mu_.
      std::lock_guard lk(mu_);
      watchBus_ = *b;
      adapter_ = *path;
      addedSub_ = (*b)->Subscribe(ManagerIface, "InterfacesAdded", "/", nullptr, [w](const char*, GVariant* params) {
        const gchar* obj = nullptr;
        GVariant* ifaces = nullptr;
        g_variant_get(params, "(&o@a{sa{sv}})", &obj, &ifaces);
        Var owned(ifaces);
        Var props(g_variant_lookup_value(ifaces, DeviceIface, nullptr));
        if (props) w->Update(obj, props);
      });
      // The null path matches every object; the first signal argument, the interface name, narrows
      // the match to device properties.
      changedSub_ = (*b)->Subscribe(PropsIface, "PropertiesChanged", nullptr, DeviceIface,
                                    [w](const char* obj, GVariant* params) {
                                      Var changed(g_variant_get_child_value(params, 1));
                                      w->Update(obj, changed);
                                    });
    }
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    (void)(*b)->Call(path->c_str(), AdapterIface, "SetDiscoveryFilter", g_variant_new("(a{sv})", &filter),
                     GetSettings().BleCallBound);
    if (auto r = (*b)->Call(path->c_str(), AdapterIface, "StartDiscovery", nullptr, GetSettings().BleCallBound); !r)
      return Fail(r.error());
    // Devices the service already holds from recent advertisements.
    if (auto objs = managedObjects(**b))
      for (auto& [p, ifaces] : *objs)
        if (auto it = ifaces.find(DeviceIface); it != ifaces.end() && p.starts_with(*path + "/"))
          w->Update(p, it->second);
    return Ok();
  }

  // Copies the bus and path under the lock but calls without it, so a slow reply does not block
  // others that need mu_. The subscriptions stay until releaseWatch.
  utilx::Status stopWatch() override {
    std::shared_ptr<Bus> b;
    std::string path;
    {
      std::lock_guard lk(mu_);
      b = watchBus_;
      path = adapter_;
    }
    if (!b) return Ok();  // the watch had not started
    auto r = b->Call(path.c_str(), AdapterIface, "StopDiscovery", nullptr, GetSettings().BleCallBound);
    if (!r) return Fail(utilx::Errorf("failed to stop scanning: %w", r.error()));
    return Ok();
  }

  void releaseWatch() override {
    std::lock_guard lk(mu_);
    if (!watchBus_) return;
    watchBus_->Unsubscribe(std::exchange(addedSub_, 0));
    watchBus_->Unsubscribe(std::exchange(changedSub_, 0));
    watchBus_.reset();
  }

 private:
  // The bus is opened at first use and again after a failure, so a
  // Bluetooth service that starts later is found.
  utilx::Result<std::shared_ptr<Bus>> bus() {
    // Held while opening, so two callers at once get the same connection.
    std::lock_guard lk(mu_);
    if (bus_) return bus_;
    auto b = Bus::Open();
    if (!b) return Fail(b.error());
    bus_ = *b;
    return bus_;
  }

  // Takes the first adapter in path order, so hci0 comes before hci1. A failed tree call is also
  // reported as ErrNoAdapter, with the D-Bus text added.
  static utilx::Result<std::string> adapterPath(Bus& b) {
    auto objs = managedObjects(b);
    if (!objs) return Fail(utilx::Errorf("%w: %s", ErrNoAdapter, objs.error().Text()));
    for (auto& [path, ifaces] : *objs)
      if (ifaces.count(AdapterIface)) return path;
    return Fail(ErrNoAdapter);
  }

  std::mutex mu_;
  std::shared_ptr<Bus> bus_;
  std::shared_ptr<Bus> watchBus_;
  std::string adapter_;
  unsigned addedSub_ = 0, changedSub_ = 0;
};

}  // namespace

std::shared_ptr<Adapter> NewAdapter() { return std::make_shared<BluezAdapter>(); }

}  // namespace bluetooth::bluez
