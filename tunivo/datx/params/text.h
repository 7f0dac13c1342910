#pragma once
// Texts of object rows: immutable and shared. A sheet repeats most of its
// texts (access words, widget kinds, formulas, descriptions, "N"), and a DAT
// holds thousands of rows, so a row keeps one pointer to a shared copy
// instead of a string of its own. Copies share the bytes; assigning a new
// text makes a new copy and leaves the others alone.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tunivo::datx::params {

class Text {
 public:
  Text() = default;
  // Implicit: rows are filled and compared with ordinary strings.
  Text(std::string_view s) : rep_(Make(s)) {}
  Text(const char* s) : Text(std::string_view(s)) {}
  Text(const std::string& s) : Text(std::string_view(s)) {}
  Text(const Text& o) noexcept : rep_(o.rep_) {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Text(Text&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  Text& operator=(const Text& o) noexcept {
    Text copy(o);
    std::swap(rep_, copy.rep_);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  ~Text() { Release(rep_); }

  std::string_view view() const { return rep_ == nullptr ? std::string_view() : std::string_view(Chars(rep_), rep_->size); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return rep_ == nullptr; }
  size_t size() const { return rep_ == nullptr ? 0 : rep_->size; }

  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.view(); }

 private:
  struct Rep {
    std::atomic<uint32_t> refs;
    uint32_t size;
  };
  static char* Chars(Rep* r) { return reinterpret_cast<char*>(r + 1); }
  static Rep* Make(std::string_view s) {
    if (s.empty()) return nullptr;
    auto* r = static_cast<Rep*>(::operator new(sizeof(Rep) + s.size()));
    new (r) Rep{{1}, static_cast<uint32_t>(s.size())};
    std::memcpy(Chars(r), s.data(), s.size());
    return r;
  }
  static void Release(Rep* r) {
    if (r != nullptr && r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      r->~Rep();
      ::operator delete(r);
    }
  }
  Rep* rep_ = nullptr;
};

// While a sheet is read: one shared copy of each distinct text.
class TextPool {
 public:
  Text Get(std::string_view s) {
    if (s.empty()) return {};
    auto it = texts_.find(s);
    if (it == texts_.end()) it = texts_.insert(Text(s)).first;
    return *it;
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  std::unordered_set<Text, Hash, Eq> texts_;
};

}  // namespace tunivo::datx::params
