/*
 * Formats the idents that results are filed under, deals out watch-list commands in turns, and
 * turns a JSON batch of writes into commands. Parsing is all or nothing: one bad entry fails the
 * list, so no part of a batch is returned. PopCMDs keeps its place between calls without a lock,
 * so calls on one list must not overlap.
 */
#include "tunivo/uart/cmd.h"

#include <fmt/format.h>

#include "utilx/text.h"

namespace tunivo::uart {

namespace {
// Lower-case hex of v, at least width digits.
void appendHex(std::string& out, uint64_t v, int width) {
  // Sixteen digits hold any 64-bit value. They are produced lowest first and copied out backwards.
  char buf[16];
  int n = 0;
  do {
    buf[n++] = "0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}
}  // namespace

// Every result and reply is filed under its ident, so the usual case (no
// negative numbers) is formatted by hand.
std::string MakeIdent(int64_t mcID, int64_t od) {
  if (mcID < 0 || od < 0) return fmt::format("{:02x}{:06x}", mcID, od);
  // Device 1 and key 0x604100 give "01604100"; device 0x123 gives "123604100".
  std::string s;
  s.reserve(15);
  appendHex(s, static_cast<uint64_t>(mcID), 2);
  appendHex(s, static_cast<uint64_t>(od), 6);
  return s;
}

std::vector<CMDPtr> LoopCMDs::PopCMDs() {
  std::vector<CMDPtr> out;
  // Also keeps the modulo below from dividing by zero.
  if (W <= 0 || CMDs.empty()) return out;
  out.reserve(static_cast<size_t>(W));
  // W may exceed the list: three commands with W 5 give 0, 1, 2, 0, 1 and leave the cursor at 2.
  for (int i = 0; i < W; ++i) {
    out.push_back(CMDs[cursor_]);
    cursor_ = (cursor_ + 1) % CMDs.size();
  }
  return out;
}

namespace {
const Json* field(const Json& obj, std::string_view key) {
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (utilx::EqualFold(it.key(), key)) return &it.value();
  return nullptr;
}
}  // namespace

utilx::Result<std::vector<std::shared_ptr<WCmd>>> ParseWCmds(const Json& list) {
  if (!list.is_array()) return utilx::Fail(utilx::Error::New("write list is not an array"));
  std::vector<std::shared_ptr<WCmd>> out;
  for (const auto& item : list) {
    if (!item.is_object()) return utilx::Fail(utilx::Error::New("write entry is not an object"));
    auto w = std::make_shared<WCmd>();
    if (const Json* no = field(item, "no"); no && !no->is_null()) {
      if (!no->is_number_integer()) return utilx::Fail(utilx::Error::New("write entry: \"no\" is not an integer"));
      w->McID = no->get<int>();
    }
    if (const Json* od = field(item, "index"); od && !od->is_null()) {
      if (!od->is_number_integer() || od->get<int64_t>() < 0 || od->get<int64_t>() > 0xFFFFFF)
        return utilx::Fail(utilx::Error::New("write entry: \"index\" is not an OD key"));
      w->OD = od->get<uint32_t>();
    }
    if (const Json* d = field(item, "data")) w->DATA = *d;
    // Unlike "no" and "index", a value of the wrong type is ignored here.
    if (const Json* f = field(item, "forbidreload"); f && f->is_boolean()) w->ForbidReload = f->get<bool>();
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace tunivo::uart
