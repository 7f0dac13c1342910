#pragma once
// Texts of object rows: immutable and shared. A sheet repeats most of its
// texts (access words, widget kinds, formulas, descriptions, "N"), and a DAT
// holds thousands of rows, so a row keeps one pointer to a shared copy
// instead of a string of its own. Copies share the bytes; assigning a new
// text makes a new copy and leaves the others alone.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tunivo::datx::params {

namespace detail {

// The header of a shared immutable block: its items (bytes, texts) follow.
struct SharedHeader {
  std::atomic<uint32_t> refs;
  uint32_t size;
};

// One pointer to a shared block (none for the empty value): copies share it,
// the last one gives it to Owner::Free.
template <typename Owner>
class SharedHandle {
 public:
  SharedHandle(const SharedHandle& o) noexcept : rep_(o.rep_) {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedHandle(SharedHandle&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  SharedHandle& operator=(const SharedHandle& o) noexcept {
    SharedHandle copy(o);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  SharedHandle& operator=(SharedHandle&& o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  ~SharedHandle() {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Owner::Free(rep_);
  }

 protected:
  using Rep = SharedHeader;
  explicit SharedHandle(Rep* rep = nullptr) : rep_(rep) {}
  // A block with one reference and room for n bytes of items.
  static Rep* Allocate(size_t n, uint32_t size) {
    auto* r = static_cast<Rep*>(::operator new(sizeof(Rep) + n));
    return new (r) Rep{{1}, size};
  }
  static void Deallocate(Rep* r) {
    r->~Rep();
    ::operator delete(r);
  }
  Rep* rep_;
};

}  // namespace detail

class Text : public detail::SharedHandle<Text> {
 public:
  Text() = default;
  // Implicit: rows are filled and compared with ordinary strings.
  Text(std::string_view s) : SharedHandle(Make(s)) {}
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}

  std::string_view view() const {
    return rep_ == nullptr ? std::string_view() : std::string_view(Chars(rep_), rep_->size);
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return rep_ == nullptr; }
  size_t size() const { return rep_ == nullptr ? 0 : rep_->size; }

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

 private:
  friend class SharedHandle<Text>;
  static char* Chars(Rep* r) { return reinterpret_cast<char*>(r + 1); }
  static Rep* Make(std::string_view s) {
    if (s.empty()) return nullptr;
    Rep* r = Allocate(s.size(), static_cast<uint32_t>(s.size()));
    std::memcpy(Chars(r), s.data(), s.size());
    return r;
  }
  static void Free(Rep* r) { Deallocate(r); }
};

// A quick hash of a short text, eight bytes at a time: pools look up every
// cell of a sheet.
inline uint64_t HashText(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * kMul;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  if (i < s.size()) {
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * kMul;
  }
  return h ^ (h >> 32);
}

// While a sheet is read: one shared copy of each distinct text (an open
// table, as every cell of a sheet passes through it).
class TextPool {
 public:
  Text Get(std::string_view s) {
    if (s.empty()) return {};
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
    uint64_t h = HashText(s);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.text.empty()) {
        slot = {h, Text(s)};
        ++used_;
        return slot.text;
      }
      if (slot.hash == h && slot.text.view() == s) return slot.text;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    Text text;  // empty: a free slot
  };
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    for (auto& slot : old) {
      if (slot.text.empty()) continue;
      size_t i = slot.hash & (slots_.size() - 1);
      while (!slots_[i].text.empty()) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = std::move(slot);
    }
  }
  std::vector<Slot> slots_;  // a power of two of them
  size_t used_ = 0;
};

// A list of texts, immutable and shared like Text: object rows repeat their
// type and dependency lists, and a row hands its list on (the list in use)
// without copying it.
class TextList : public detail::SharedHandle<TextList> {
 public:
  using value_type = Text;
  using const_iterator = const Text*;
  using iterator = const Text*;

  TextList() = default;
  TextList(std::initializer_list<std::string_view> items) : SharedHandle(Make(items.size())) {
    size_t i = 0;
    for (auto s : items) Items(rep_)[i++] = Text(s);
  }
  explicit TextList(std::span<const Text> items) : SharedHandle(Make(items.size())) {
    for (size_t i = 0; i < items.size(); ++i) Items(rep_)[i] = items[i];
  }

  const Text* begin() const { return rep_ == nullptr ? nullptr : Items(rep_); }
  const Text* end() const { return rep_ == nullptr ? nullptr : Items(rep_) + rep_->size; }
  size_t size() const { return rep_ == nullptr ? 0 : rep_->size; }
  bool empty() const { return size() == 0; }
  const Text& operator[](size_t i) const { return Items(rep_)[i]; }
  void clear() { *this = TextList(); }

  friend bool operator==(const TextList& a, const TextList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].view() != b[i].view()) return false;
    return true;
  }

 private:
  friend class SharedHandle<TextList>;
  static_assert(sizeof(Rep) % alignof(Text) == 0);  // the items follow the header
  static Text* Items(Rep* r) { return reinterpret_cast<Text*>(r + 1); }
  static Rep* Make(size_t n) {
    if (n == 0) return nullptr;
    Rep* r = Allocate(n * sizeof(Text), static_cast<uint32_t>(n));
    std::uninitialized_default_construct_n(Items(r), n);
    return r;
  }
  static void Free(Rep* r) {
    std::destroy_n(Items(r), r->size);
    Deallocate(r);
  }
};

// While a sheet is read: one shared copy of each distinct list, by the cell
// text it was split from and the separator.
class TextListPool {
 public:
  // The list of text split at sep (an empty text gives one empty item, as
  // splitting does); its items come from texts.
  TextList Get(std::string_view text, char sep, TextPool& texts) {
    key_.assign(1, sep);
    key_ += text;
    if (auto it = lists_.find(key_); it != lists_.end()) return it->second;
    items_.clear();
    for (size_t start = 0;;) {
      size_t p = text.find(sep, start);
      items_.push_back(texts.Get(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start)));
      if (p == std::string_view::npos) break;
      start = p + 1;
    }
    return lists_.emplace(key_, TextList(items_)).first->second;
  }

 private:
  struct Hash {
    size_t operator()(const std::string& s) const { return HashText(s); }
  };
  std::unordered_map<std::string, TextList, Hash> lists_;
  std::string key_;
  std::vector<Text> items_;
};

}  // namespace tunivo::datx::params
