/*
 * Turns group keys into OD keys, and OD keys into DAT rows. ListGrpIXs tries the panels, then the
 * variable groups, and falls back to the stored tree and the member rows in the database.
 * LoadDatIXs takes a list of OD keys, can widen it with the dependency walk of getDepsODs, removes
 * repeats and sorts by row number. Nothing is cached here: each step that needs the DAT asks datx
 * for it by name.
 */
#include "tunivo/sdk/pjcfgsdk/grp_ixs.h"

#include <algorithm>
#include <set>

#include "tunivo/datx/catalog.h"
#include "tunivo/datx/params/number.h"
#include "utilx/logx/logger.h"

namespace tunivo::pjcfgsdk {

const utilx::Error ErrNoIX = utilx::Error::New("no ix");

namespace lg = utilx::logx;

namespace {

// Decimal group numbers separated by ","; a part that does not read counts
// as group 0.
std::vector<int64_t> GroupNumbers(std::string_view list) {
  // "3,x,2" gives 3, 0, 2. A part is pushed before the end is tested, so even an empty list gives
  // one number.
  std::vector<int64_t> out;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    auto part = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto n = datx::params::ParseInt(part, 10);
    out.push_back(n ? *n : 0);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The caller must have put od on path already. path is the chain from the start to od, while out
// collects results in visiting order. An object reached by two branches appears twice in out;
// LoadDatIXs removes such repeats.
utilx::Status WalkDeps(const datx::DatXLS& dat, int64_t od, std::vector<int64_t>& path, std::vector<int64_t>& out) {
  auto row = dat.GetIX(od);
  if (!row) return utilx::Fail(ErrNoIX);
  for (const auto& text : row->UsingDepODs) {
    if (text.empty()) continue;
    // References are hexadecimal text: "200004" is 0x200004.
    auto key = datx::params::ParseInt(text, 16);
    if (!key) return utilx::Fail(key.error());
    auto dep = dat.GetIX(*key);
    if (!dep) return utilx::Fail(ErrNoIX);
    // Just the current chain is tested: with F and G depending on each other, the walk from F adds
    // G, then meets F on the path and stops.
    if (std::find(path.begin(), path.end(), dep->Index) != path.end()) continue;
    out.push_back(dep->Index);
    path.push_back(dep->Index);
    // On failure path is left as it is, since the whole walk is given up.
    if (auto st = WalkDeps(dat, dep->Index, path, out); !st) return st;
    // Taken off again so that a sibling branch may still list the same object.
    path.pop_back();
  }
  return utilx::Ok();
}

}  // namespace

utilx::Result<std::map<std::string, std::vector<int64_t>>> GetDatGroupIXs(std::string_view datName) {
  auto dat = datx::GetDatXLS(datName);
  if (!dat) return utilx::Fail(dat.error());
  std::map<std::string, std::vector<int64_t>> out;
  // The map sorts by key text, so "P10" comes before "P2" when ListGrpIXs joins all panels. A
  // later panel with the same key replaces the earlier one.
  for (const auto& p : (*dat)->IXPanel) out[p.Key] = p.IXs;
  return out;
}

utilx::Result<std::map<int64_t, std::vector<int64_t>>> GetDatVarGrpIXs(std::string_view datName) {
  auto dat = datx::GetDatXLS(datName);
  if (!dat) return utilx::Fail(dat.error());
  std::map<int64_t, std::vector<int64_t>> out;
  for (const auto& [n, keys] : (*dat)->VarGroup.Data) out[n].assign(keys.begin(), keys.end());
  return out;
}

// The break ends one level of the recursion, not the search, so a key that occurs in several
// branches can add its entries more than once.
std::vector<std::string> getGrpKeys(std::string_view key, const std::vector<GrpCfgItem>& tree) {
  std::vector<std::string> out;
  for (const auto& item : tree) {
    if (item.Key == key) {
      out.push_back(item.Key);
      for (const auto& c : item.Children) out.push_back(c.Key);
      break;
    }
    auto sub = getGrpKeys(key, item.Children);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

utilx::Result<std::vector<int64_t>> ListGrpIXs(const utilx::Context& ctx, std::string_view datName,
                                               std::string_view grpKey) {
  auto panels = GetDatGroupIXs(datName);
  if (!panels) return utilx::Fail(panels.error());
  std::vector<int64_t> out;
  if (grpKey == kDefaultGrp) {
    for (const auto& [_, keys] : *panels) out.insert(out.end(), keys.begin(), keys.end());
    return out;
  }
  // Panels are looked up before stored groups, so a user group with a panel's key would get the
  // panel's keys.
  if (auto it = panels->find(std::string(grpKey)); it != panels->end()) return it->second;
  if (grpKey.starts_with(kVarGrpPrefix)) {
    auto data = GetDatVarGrpIXs(datName);
    if (!data) return utilx::Fail(data.error());
    for (int64_t n : GroupNumbers(grpKey.substr(kVarGrpPrefix.size()))) {
      if (auto it = data->find(n); it != data->end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
  }
  auto tree = GetGrpCfg(ctx, datName);
  // GetGrpCfg may still have given a partial tree, but a key missing from it could belong to an
  // undecoded group, so the error is returned.
  if (tree.Err) return utilx::Fail(tree.Err);
  auto keys = getGrpKeys(grpKey, tree.Value.value_or(std::vector<GrpCfgItem>{}));
  // An unknown key is an empty group, not an error.
  if (keys.empty()) return out;
  return repo::ListGrpIxs(ctx, keys);
}

utilx::Result<std::vector<int64_t>> getDepsODs(std::string_view datName, int64_t od) {
  auto dat = datx::GetDatXLS(datName);
  if (!dat) return utilx::Fail(dat.error());
  std::vector<int64_t> out;
  std::vector<int64_t> path{od};
  if (auto st = WalkDeps(**dat, od, path, out); !st) return utilx::Fail(st.error());
  return out;
}

utilx::Result<std::vector<datx::params::DatIX>> LoadDatIXs(std::string_view datName,
                                                           const std::optional<std::vector<int64_t>>& ixs,
                                                           bool withDeps) {
  std::vector<datx::params::DatIX> rows;
  // Comes before the DAT is loaded, so a missing list succeeds even with an unknown DAT name.
  if (!ixs) return rows;
  auto dat = datx::GetDatXLS(datName);
  if (!dat) return utilx::Fail(dat.error());
  // withDeps has no effect here, as every row is already included.
  if (ixs->empty()) {
    for (auto& [_, ix] : (*dat)->CopyIXs()) rows.push_back(std::move(ix));
  } else {
    // The given keys go in first, so one whose walk fails below is logged but still gets its row.
    std::vector<int64_t> keys = *ixs;
    if (withDeps) {
      for (int64_t od : *ixs) {
        auto deps = getDepsODs(datName, od);
        if (!deps) {
          lg::Default()->Error("LoadDatIXs getDepsODs err", lg::Args("od", od, "err", deps.error()));
          continue;
        }
        keys.insert(keys.end(), deps->begin(), deps->end());
      }
    }
    // Tracks requested keys and dependencies alike; their order is irrelevant because of the final
    // sort.
    std::set<int64_t> seen;
    for (int64_t k : keys) {
      if (!seen.insert(k).second) continue;
      if (auto ix = (*dat)->GetIX(k)) rows.push_back(std::move(*ix));
    }
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.RowNum < b.RowNum; });
  return rows;
}

}  // namespace tunivo::pjcfgsdk
