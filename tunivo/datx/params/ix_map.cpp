/*
 * A map from integer keys to DatIX rows, sorted by key, in which rows keep their addresses. Rows
 * are built in raw blocks of kBlockRows slots, while order_ holds pointers to them in key order,
 * so inserting or erasing shifts pointers only. Keyed calls get their position from lowerBound,
 * and new rows are made by add, which relies on that position being right and the key being new.
 * usedInLast_ counts the slots taken in the last block; the value kBlockRows makes the next add
 * allocate, which is also the state of a cleared map.
 */
#include <algorithm>
#include <new>
#include <stdexcept>

#include "tunivo/datx/params/dat_ix.h"

namespace tunivo::datx::params {

IXMap::IXMap(std::initializer_list<value_type> rows) {
  // The rows may come in any order; if a key is given twice, the later row wins.
  for (const auto& [key, row] : rows) insert_or_assign(key, row);
}

// add lists a slot before the row in it exists. If the move could throw, order_ would keep a
// pointer to an unmade row, and clear would destroy it.
static_assert(std::is_nothrow_move_constructible_v<DatIX>);

IXMap::IXMap(const IXMap& o) {
  try {
    order_.reserve(o.size());
    // Already in key order: each row goes to the end.
    for (const auto* row : o.order_) add(order_.size(), row->first, DatIX(row->second));
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the rows and blocks made so
    // far are freed here.
    clear();
    throw;
  }
}

IXMap::IXMap(IXMap&& o) noexcept
    : order_(std::move(o.order_)), blocks_(std::move(o.blocks_)), usedInLast_(o.usedInLast_) {
  o.order_.clear();
  o.blocks_.clear();
  // Marks the last block as full, so that an add to the emptied map allocates first and does not
  // call back() on an empty blocks_.
  o.usedInLast_ = kBlockRows;
}

IXMap& IXMap::operator=(const IXMap& o) {
  // The copy is complete before this map is touched, so the old rows survive if copying throws.
  if (this != &o) *this = IXMap(o);
  return *this;
}

IXMap& IXMap::operator=(IXMap&& o) noexcept {
  if (this != &o) {
    // Clearing before the swaps leaves o as an empty map that can be filled again.
    clear();
    std::swap(order_, o.order_);
    std::swap(blocks_, o.blocks_);
    std::swap(usedInLast_, o.usedInLast_);
  }
  return *this;
}

IXMap::~IXMap() { clear(); }

void IXMap::clear() {
  // Rows live in raw memory, so their destructors are called by hand before the blocks go. Walking
  // order_ passes over unused and erased slots, which hold no row.
  for (auto* row : order_) row->~value_type();
  for (auto* block : blocks_) ::operator delete(block);
  order_.clear();
  blocks_.clear();
  usedInLast_ = kBlockRows;
}

// The position of the first key not below the given one: with keys 10, 20, 30, both 15 and 20 give
// 1, and 40 gives 3, the size.
size_t IXMap::lowerBound(int64_t key) const {
  // Rows are mostly added and looked up in key order: the end comes first.
  if (order_.empty() || order_.back()->first < key) return order_.size();
  auto it = std::lower_bound(order_.begin(), order_.end(), key,
                             [](const value_type* row, int64_t k) { return row->first < k; });
  return static_cast<size_t>(it - order_.begin());
}

IXMap::iterator IXMap::find(int64_t key) {
  size_t at = lowerBound(key);
  return at < order_.size() && order_[at]->first == key ? iterator(order_.data() + at) : end();
}

IXMap::const_iterator IXMap::find(int64_t key) const {
  size_t at = lowerBound(key);
  return at < order_.size() && order_[at]->first == key ? const_iterator(order_.data() + at) : end();
}

DatIX& IXMap::at(int64_t key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("IXMap::at: no row of this key");
  return it->second;
}

const DatIX& IXMap::at(int64_t key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("IXMap::at: no row of this key");
  return it->second;
}

DatIX& IXMap::operator[](int64_t key) {
  size_t at = lowerBound(key);
  if (at < order_.size() && order_[at]->first == key) return order_[at]->second;
  return add(at, key, DatIX())->second;
}

std::pair<IXMap::iterator, bool> IXMap::emplace(int64_t key, DatIX row) {
  size_t at = lowerBound(key);
  // An existing row is kept and the one passed in is dropped, unlike in insert_or_assign.
  if (at < order_.size() && order_[at]->first == key) return {iterator(order_.data() + at), false};
  return {add(at, key, std::move(row)), true};
}

std::pair<IXMap::iterator, bool> IXMap::insert_or_assign(int64_t key, DatIX row) {
  size_t at = lowerBound(key);
  if (at < order_.size() && order_[at]->first == key) {
    order_[at]->second = std::move(row);
    return {iterator(order_.data() + at), false};
  }
  return {add(at, key, std::move(row)), true};
}

// An erased slot is not used again, since add only takes slots from the end of the last block; its
// memory goes back in clear.
size_t IXMap::erase(int64_t key) {
  size_t at = lowerBound(key);
  if (at == order_.size() || order_[at]->first != key) return 0;
  // The slot stays empty: rows never move.
  order_[at]->~value_type();
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(at));
  return 1;
}

IXMap::iterator IXMap::add(size_t at, int64_t key, DatIX&& row) {
  if (usedInLast_ == kBlockRows) {
    blocks_.push_back(static_cast<value_type*>(::operator new(kBlockRows * sizeof(value_type))));
    // If the insert into order_ below throws, the new block stays listed with no slot taken, and
    // the next add uses it.
    usedInLast_ = 0;
  }
  value_type* slot = blocks_.back() + usedInLast_;
  // Listed first: a failed allocation leaves nothing half made, and making
  // the row from a moved one cannot fail.
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at), slot);
  new (slot) value_type(key, std::move(row));
  ++usedInLast_;
  // The iterator points into order_, so a later add or erase can invalidate it, while a reference
  // to the row itself stays good.
  return iterator(order_.data() + at);
}

}  // namespace tunivo::datx::params
