/*
 * Joins two sources into one group tree: the items derived from a loaded DAT and a JSON list kept
 * in the project configuration. GetGrpCfg puts the DAT's items first and appends what DecodeGroups
 * can read of the stored text. SetGrpCfg goes the other way: it filters out the built-in items,
 * reads the current tree through GetGrpCfg, and compares the flattened keys of both to find the
 * groups whose member rows must go. That read has to come before the write, because the write
 * replaces the text the comparison needs.
 */
#include "tunivo/sdk/pjcfgsdk/grp_cfg.h"

#include <algorithm>
#include <cctype>

#include "tunivo/datx/catalog.h"
#include "utilx/json.h"
#include "utilx/logx/logger.h"
#include "utilx/text.h"

namespace tunivo::pjcfgsdk {

namespace {

// An exact name wins: with both "KEY" and "key" present, "key" is read. The pointer refers into j,
// so it is good only while j lives unchanged.
const Json* Member(const Json& j, std::string_view name) {
  if (auto it = j.find(name); it != j.end()) return &*it;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (utilx::EqualFold(it.key(), name)) return &*it;
  return nullptr;
}

// SetGrpCfg asks this of top-level items only. Panel keys carry no prefix and drop out because
// they sit below "defaultGrp".
bool IsBuiltIn(std::string_view key) { return key == kDefaultGrp || key.starts_with(kVarGrpPrefix); }

// Children stay empty here; GetDatGroupItems decides how deep the tree goes.
GrpCfgItem VarItem(const datx::var_group::VarGroupTreeItem& v) {
  return GrpCfgItem{std::string(kVarGrpPrefix) + v.Key, v.Title, v.ReadOnly, {}};
}

// The stored user groups; an element that does not decode is left out and
// its error kept.
WithErr<std::vector<GrpCfgItem>> DecodeGroups(const std::string& text) {
  WithErr<std::vector<GrpCfgItem>> out;
  auto parsed = utilx::ParseJson<Json>(text);
  if (!parsed) {
    out.Err = utilx::Errorf("invalid stored group list: %w", parsed.error());
    return out;
  }
  const Json j = std::move(*parsed);
  // A stored null counts as an empty list, not as an error.
  if (j.is_null()) return out;
  if (!j.is_array()) {
    out.Err = utilx::Error::New(std::string("stored group list: expected an array, got ") + j.type_name());
    return out;
  }
  // Each element has its own try, so [{"key":"ok"},{"key":5},{"key":"also"}] yields "ok" and
  // "also" beside the error of the second. The item is appended only after it decoded fully, so no
  // half-filled group gets in.
  for (const auto& e : j) {
    try {
      GrpCfgItem item;
      from_json(e, item);
      out.Value.push_back(std::move(item));
    } catch (const std::exception& ex) {
      if (!out.Err) out.Err = utilx::Error::New(std::string("stored group list: ") + ex.what());
    }
  }
  return out;
}

}  // namespace

Json ToJson(const GrpCfgItem& item) {
  Json j;
  j["key"] = item.Key;
  j["label"] = item.Label;
  j["read_only"] = item.ReadOnly;
  // from_json reads null as no children, so an item survives the round trip unchanged.
  j["children"] = item.Children.empty() ? Json(nullptr) : ToJson(item.Children);
  return j;
}

Json ToJson(const std::vector<GrpCfgItem>& items) {
  // Starting from an explicit array makes an empty list dump as [] instead of null.
  Json a = Json::array();
  for (const auto& i : items) a.push_back(ToJson(i));
  return a;
}

// Children are appended and absent members left alone, so item should be freshly constructed.
// After a throw it may be partly filled.
void from_json(const Json& j, GrpCfgItem& item) {
  // nlohmann's checked accessors throw its own type errors, which every
  // caller of from_json catches.
  (void)j.get_ref<const Json::object_t&>();
  if (const Json* m = Member(j, "key"); m && !m->is_null()) item.Key = m->get<std::string>();
  if (const Json* m = Member(j, "label"); m && !m->is_null()) item.Label = m->get<std::string>();
  if (const Json* m = Member(j, "read_only"); m && !m->is_null()) item.ReadOnly = m->get<bool>();
  if (const Json* m = Member(j, "children"); m && !m->is_null()) {
    // Asking for array_t makes an object throw; a plain loop over *m would walk its values. A bad
    // child throws through all its parents, so DecodeGroups loses the whole top-level group.
    for (const auto& c : m->get_ref<const Json::array_t&>()) {
      GrpCfgItem child;
      from_json(c, child);
      item.Children.push_back(std::move(child));
    }
  }
}

utilx::Result<std::vector<GrpCfgItem>> GetDatGroupItems(std::string_view datName) {
  auto dat = datx::GetDatXLS(datName);
  if (!dat) return utilx::Fail(dat.error());
  const datx::DatXLS& d = **dat;
  std::vector<GrpCfgItem> items;
  if (!d.IXPanel.empty()) {
    GrpCfgItem def{std::string(kDefaultGrp), "", true, {}};
    for (const auto& p : d.IXPanel) def.Children.push_back(GrpCfgItem{p.Key, p.Name, true, {}});
    items.push_back(std::move(def));
  }
  // Two levels: the page shows no deeper ones.
  for (const auto& v : d.VarGroup.Items) {
    GrpCfgItem item = VarItem(v);
    for (const auto& c : v.Children) item.Children.push_back(VarItem(c));
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<std::string> toKeys(const std::vector<GrpCfgItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    out.push_back(i.Key);
    auto sub = toKeys(i.Children);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

WithErr<std::optional<std::vector<GrpCfgItem>>> GetGrpCfg(const utilx::Context& ctx, std::string_view datName) {
  WithErr<std::optional<std::vector<GrpCfgItem>>> out;
  auto items = GetDatGroupItems(datName);
  if (!items) {
    out.Err = items.error();
    return out;
  }
  out.Value = std::move(*items);
  auto text = repo::GetPjCFG(ctx, kGrpDOM);
  if (!text) {
    // The built-in items were already in place; they are taken back so that a failed read is not
    // mistaken for a DAT without user groups.
    out.Value.reset();
    out.Err = text.error();
    return out;
  }
  // Nothing stored yet: the built-in items alone, without error.
  if (text->empty()) return out;
  auto user = DecodeGroups(*text);
  out.Value->insert(out.Value->end(), user.Value.begin(), user.Value.end());
  out.Err = user.Err;
  return out;
}

utilx::Status SetGrpCfg(const utilx::Context& ctx, std::string_view datName, const std::vector<GrpCfgItem>& items) {
  std::vector<GrpCfgItem> kept;
  for (const auto& i : items)
    if (!IsBuiltIn(i.Key)) kept.push_back(i);
  std::string text = utilx::DumpJson(ToJson(kept));

  auto cur = GetGrpCfg(ctx, datName);
  // An undecodable stored list also stops here, before the write, so the text is not overwritten.
  if (cur.Err) return utilx::Fail(cur.Err);
  // Variable-group keys stay in this list while kept has none at its top level, so they count as
  // gone and their member rows are deleted on a store.
  std::vector<GrpCfgItem> before;
  for (const auto& i : cur.Value.value_or(std::vector<GrpCfgItem>{}))
    if (i.Key != kDefaultGrp) before.push_back(i);

  // The callback holds before and kept by reference; both are locals, so it has to run before this
  // function returns.
  return repo::PutPjCFG(ctx, repo::PJCfg{kGrpDOM, text, 0}, [&](const utilx::Context& c) -> utilx::Status {
    auto oldKeys = toKeys(before);
    auto newKeys = toKeys(kept);
    auto has = [](const std::vector<std::string>& v, const std::string& k) {
      return std::find(v.begin(), v.end(), k) != v.end();
    };
    // Groups that went away, then groups that are new: a renamed group
    // starts empty even when rows were left under its new key.
    std::vector<std::string> gone;
    // Only keys are compared, not labels or positions. From keep, A{A1} to keep, B{A1}, gone
    // becomes A, B, and A1 keeps its rows under the new parent.
    for (const auto& k : oldKeys)
      if (!has(newKeys, k)) gone.push_back(k);
    for (const auto& k : newKeys)
      if (!has(oldKeys, k)) gone.push_back(k);
    if (gone.empty()) return utilx::Ok();
    return repo::DeleteIxGrp(c, gone);
  });
}

}  // namespace tunivo::pjcfgsdk
