#include "xlsx/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

// Character classes by table: the scanner asks for every byte of every name.
constexpr uint8_t kSpace = 1, kNameEnd = 2;
constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace | kNameEnd;
  for (unsigned char c : {'>', '/', '=', '<'}) t[c] = kNameEnd;
  return t;
}();
bool IsSpace(char c) { return kClass[static_cast<unsigned char>(c)] & kSpace; }
bool IsNameEnd(char c) { return kClass[static_cast<unsigned char>(c)] & kNameEnd; }

std::string_view Local(std::string_view qname) {
  for (size_t i = qname.size(); i > 0; --i)
    if (qname[i - 1] == ':') return qname.substr(i);
  return qname;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Documents in UTF-16 (with a byte-order mark or an evident "<?") become UTF-8.
void ToUtf8(std::string& text) {
  bool le = false, skip = false;
  const std::string_view t = text;
  auto b = [t](size_t i) -> uint32_t { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0x100u; };
  if (b(0) == 0xFF && b(1) == 0xFE) {
    le = true, skip = true;
  } else if (b(0) == 0xFE && b(1) == 0xFF) {
    le = false, skip = true;
  } else if (b(0) == '<' && b(1) == 0 && b(2) == '?' && b(3) == 0) {
    le = true, skip = false;
  } else if (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) == '?') {
    le = false, skip = false;
  } else {
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) text.erase(0, 3);
    return;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = skip ? 2 : 0; i + 1 < t.size(); i += 2) {
    uint32_t u = le ? (b(i) | (b(i + 1) << 8)) : ((b(i) << 8) | b(i + 1));
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < t.size()) {
      uint32_t lo = le ? (b(i + 2) | (b(i + 3) << 8)) : ((b(i + 2) << 8) | b(i + 3));
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, u);
  }
  text = std::move(out);
}

// Most text holds neither entities nor carriage returns and is used as it stands.
bool NeedsDecode(std::string_view raw) {
  for (char c : raw)
    if (c == '&' || c == '\r') return true;
  return false;
}

char* PutUtf8(char* o, uint32_t cp) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

// The entity at p ('&') written to o; returns the bytes read, or 0 when it is
// not one to decode (kept as written). No entity is shorter than what it
// stands for: a character reference ("&#" digits ";") has at least as many
// digits as its character has bytes in UTF-8, less one.
size_t Entity(const char* p, const char* e, char*& o) {
  // The name and its ';' lie within the next 12 bytes.
  const size_t avail = std::min(static_cast<size_t>(e - p - 1), size_t{12});
  const char* n = p + 1;
  if (avail >= 3 && n[0] == '#') {
    // Character references are most of them: their digits are read as they come.
    const bool hex = n[1] == 'x';
    size_t k = hex ? 2 : 1;
    const size_t first = k;
    uint32_t cp = 0;
    for (; k < avail; ++k) {
      const char d = n[k];
      const int v = d >= '0' && d <= '9'          ? d - '0'
                    : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                  : -1;
      if (v < 0) break;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      if (cp > 0x10FFFF) return 0;
    }
    if (k == first || k >= avail || n[k] != ';') return 0;
    o = PutUtf8(o, cp);
    return k + 2;
  }
  const char* semi = static_cast<const char*>(std::memchr(n, ';', avail));
  if (semi == nullptr) return 0;
  const std::string_view ent(n, static_cast<size_t>(semi - n));
  const size_t used = ent.size() + 2;
  char c;
  if (ent == "lt") c = '<';
  else if (ent == "gt") c = '>';
  else if (ent == "amp") c = '&';
  else if (ent == "quot") c = '"';
  else if (ent == "apos") c = '\'';
  else return 0;
  *o++ = c;
  return used;
}

// Raw character data with entities decoded and line ends normalised into
// out, which has room for raw.size() bytes; an unknown entity is kept as
// written. Returns the decoded length.
size_t DecodeInto(std::string_view raw, char* out) {
  const char* p = raw.data();
  const char* const e = p + raw.size();
  char* o = out;
  while (p < e) {
    const char* q = p;
    while (q < e && *q != '&' && *q != '\r') ++q;
    std::memcpy(o, p, static_cast<size_t>(q - p));
    o += q - p;
    p = q;
    if (p == e) break;
    if (*p == '\r') {
      *o++ = '\n';
      p += p + 1 < e && p[1] == '\n' ? 2 : 1;
      continue;
    }
    if (size_t used = Entity(p, e, o)) {
      p += used;
    } else {
      *o++ = *p++;
    }
  }
  return static_cast<size_t>(o - out);
}

void Decode(std::string_view raw, std::string& out) {
  const size_t old = out.size();
  out.resize_and_overwrite(old + raw.size(), [&](char* p, size_t) { return old + DecodeInto(raw, p + old); });
}

// A token that runs past the window while the part has more: the window is
// refilled and the token read again from its start.
const utilx::Error kMore = utilx::Error::New("xlsx: token runs past the window");

}  // namespace

void DecodeText(std::string_view raw, std::string& out) { Decode(raw, out); }
size_t DecodeText(std::string_view raw, char* out) { return DecodeInto(raw, out); }

XmlScanner::XmlScanner(PartStream& in, std::string_view part, size_t chunkSize)
    : in_(in), part_(part), chunkSize_(std::max<size_t>(chunkSize, 1)) {}

utilx::Error XmlScanner::Bad(std::string_view what) const {
  return utilx::Wrap(ErrBadXml, fmt::format("xlsx: part {}: {} at offset {}", part_, what, base_ + pos_));
}

utilx::Status XmlScanner::Fill() {
  // Only the token being read and what follows it are kept.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    base_ += pos_;
    pos_ = 0;
  }
  auto append = [this](size_t want) -> utilx::Status {
    utilx::Error err;
    const size_t old = buf_.size(), n = old + want;
    // The callback may be offered the whole new capacity: only n is filled.
    buf_.resize_and_overwrite(n, [&](char* p, size_t) {
      size_t got = old;
      while (got < n) {
        auto r = in_.Read(p + got, n - got);
        if (!r) {
          err = r.error();
          break;
        }
        if (*r == 0) {
          eof_ = true;
          break;
        }
        got += *r;
      }
      read_ += got - old;
      return got;
    });
    if (err) return utilx::Fail(err);
    return utilx::Ok();
  };
  // A token that did not fit gets at least as much room again, so that a
  // long one is read again only a few times; a small part gets room for its
  // recorded size and the one byte more that finds its end.
  size_t want = std::max(chunkSize_, started_ ? buf_.size() : size_t{4});
  const uint64_t left = in_.Size() > read_ ? in_.Size() - read_ : 0;
  if (left < want) want = static_cast<size_t>(left) + 1;
  // Room up front for a chunk and the usual tail of a token kept from the
  // one before, so the window does not double on its second refill.
  if (!started_) buf_.reserve(want < chunkSize_ ? want : want + want / 16);
  if (auto ok = append(want); !ok) return ok;
  if (!started_) {
    started_ = true;
    const auto b = [this](size_t i) { return i < buf_.size() ? static_cast<unsigned char>(buf_[i]) : 0x100u; };
    if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF) ||
        (b(0) == '<' && b(1) == 0 && b(2) == '?' && b(3) == 0) ||
        (b(0) == 0 && b(1) == '<' && b(2) == 0 && b(3) == '?')) {
      // Rare: a UTF-16 part is read whole and converted.
      while (!eof_)
        if (auto ok = append(std::max(chunkSize_, buf_.size())); !ok) return ok;
    }
    ToUtf8(buf_);  // converts UTF-16, drops a UTF-8 byte-order mark
  }
  return utilx::Ok();
}

bool XmlScanner::More() {
  if (eof_ || readErr_) return false;
  const size_t kept = buf_.size() - pos_;
  if (auto ok = Fill(); !ok) {
    readErr_ = ok.error();
    return false;
  }
  return buf_.size() > kept;
}

std::optional<std::string> XmlScanner::Attr(std::string_view local) const {
  std::string buf;
  auto v = Attr(local, buf);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string_view> XmlScanner::Attr(std::string_view local, std::string& buf) const {
  for (const auto& a : attrs_) {
    if (a.local != local) continue;
    if (!NeedsDecode(a.value)) return a.value;
    buf.clear();
    Decode(a.value, buf);
    return std::string_view(buf);
  }
  return std::nullopt;
}

utilx::Result<XmlScanner::Kind> XmlScanner::Next() {
  if (pendingEnd_) {
    pendingEnd_ = false;
    stackEnds_.pop_back();
    stackNames_.resize(stackEnds_.empty() ? 0 : stackEnds_.back());
    return kind_ = Kind::End;
  }
  for (;;) {
    if (readErr_) return utilx::Fail(readErr_);
    auto k = Token();
    if (k || k.error() != kMore) return k;
    if (auto ok = Fill(); !ok) return utilx::Fail(ok.error());
  }
}

// One token from pos_; kMore when it runs past the window before the end of
// the part, so that its errors are only given once the whole part is seen.
utilx::Result<XmlScanner::Kind> XmlScanner::Token() {
  for (;;) {
    if (pos_ >= buf_.size()) {
      if (!eof_) return utilx::Fail(kMore);
      break;
    }
    if (buf_[pos_] != '<') {
      auto k = CharData();
      if (!k) return k;
      if (*k == Kind::Text) return kind_ = Kind::Text;
      continue;
    }
    std::string_view rest = std::string_view(buf_).substr(pos_);
    // Tags are by far the most common markup.
    if (rest.size() > 1 && rest[1] != '?' && rest[1] != '!') return rest[1] == '/' ? EndTag() : StartTag();
    // Enough bytes to tell the kinds of markup apart ("<![CDATA[" is the longest).
    if (!eof_ && (rest.size() < 2 || (rest[1] == '!' && rest.size() < 9))) return utilx::Fail(kMore);
    if (rest.starts_with("<?")) {
      size_t end = rest.find("?>");
      if (end == std::string_view::npos) return utilx::Fail(eof_ ? Bad("unclosed processing instruction") : kMore);
      pos_ += end + 2;
    } else if (rest.starts_with("<!--")) {
      size_t end = rest.find("-->", 4);
      if (end == std::string_view::npos) return utilx::Fail(eof_ ? Bad("unclosed comment") : kMore);
      pos_ += end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      size_t end = rest.find("]]>");
      if (end == std::string_view::npos) return utilx::Fail(eof_ ? Bad("unclosed CDATA section") : kMore);
      if (stackEnds_.empty()) return utilx::Fail(Bad("character data outside the root element"));
      textView_ = rest.substr(9, end - 9);
      pos_ += end + 3;
      return kind_ = Kind::Text;
    } else if (rest.size() >= 9 && rest.starts_with("<!") &&
               std::equal(rest.begin() + 2, rest.begin() + 9, "DOCTYPE",
                          [](char a, char b) { return (a & ~0x20) == b; })) {
      return utilx::Fail(
          utilx::Wrap(ErrDoctype, fmt::format("xlsx: part {}: document type declarations are not allowed", part_)));
    } else if (rest.starts_with("<!")) {
      return utilx::Fail(Bad("unexpected markup declaration"));
    } else if (rest.starts_with("</")) {
      return EndTag();
    } else {
      return StartTag();
    }
  }
  if (!stackEnds_.empty()) return utilx::Fail(Bad("unexpected end of document"));
  if (!rootSeen_) return utilx::Fail(Bad("no root element"));
  return kind_ = Kind::Eof;
}

utilx::Result<XmlScanner::Kind> XmlScanner::CharData() {
  size_t end = buf_.find('<', pos_);
  if (end == std::string::npos) {
    if (!eof_) return utilx::Fail(kMore);  // a text run is given whole
    end = buf_.size();
  }
  std::string_view raw = std::string_view(buf_).substr(pos_, end - pos_);
  pos_ = end;
  if (stackEnds_.empty()) {
    for (char c : raw)
      if (!IsSpace(c)) return utilx::Fail(Bad("character data outside the root element"));
    return Kind::Eof;  // nothing to report
  }
  if (!NeedsDecode(raw)) {
    textView_ = raw;
    return Kind::Text;
  }
  text_.clear();
  Decode(raw, text_);
  textView_ = text_;
  return Kind::Text;
}

utilx::Result<XmlScanner::Kind> XmlScanner::StartTag() {
  const char* d = buf_.data();
  const size_t n = buf_.size();
  // A check that needs a byte past the window waits for it.
  const bool more = !eof_;
  size_t i = pos_ + 1;
  size_t nameStart = i;
  while (i < n && !IsNameEnd(d[i])) ++i;
  if (i >= n && more) return utilx::Fail(kMore);
  if (i == nameStart) return utilx::Fail(Bad("bad start tag"));
  std::string_view qname(d + nameStart, i - nameStart);
  attrs_.clear();
  // Attributes: name = "value" or 'value', separated by blanks.
  for (;;) {
    size_t before = i;
    while (i < n && IsSpace(d[i])) ++i;
    if (i >= n) return utilx::Fail(more ? kMore : Bad("unclosed start tag"));
    char c = d[i];
    if (c == '>' || c == '/') break;
    if (i == before) return utilx::Fail(Bad("attributes must be separated by blanks"));
    size_t an = i;
    while (i < n && !IsNameEnd(d[i])) ++i;
    if (i >= n && more) return utilx::Fail(kMore);
    if (i == an) return utilx::Fail(Bad("bad attribute"));
    std::string_view aname(d + an, i - an);
    while (i < n && IsSpace(d[i])) ++i;
    if (i >= n && more) return utilx::Fail(kMore);
    if (i >= n || d[i] != '=') return utilx::Fail(Bad("attribute without value"));
    ++i;
    while (i < n && IsSpace(d[i])) ++i;
    if (i >= n && more) return utilx::Fail(kMore);
    if (i >= n || (d[i] != '"' && d[i] != '\'')) return utilx::Fail(Bad("unquoted attribute value"));
    char q = d[i++];
    // Values are short: one loop beats two library searches.
    size_t end = i;
    bool lt = false;
    while (end < n && d[end] != q) lt |= d[end++] == '<';
    if (end == n) return utilx::Fail(more ? kMore : Bad("unclosed attribute value"));
    if (lt) return utilx::Fail(Bad("'<' in an attribute value"));
    attrs_.push_back({Local(aname), std::string_view(d + i, end - i)});
    i = end + 1;
  }
  bool selfClosing = d[i] == '/';
  if (selfClosing && i + 1 >= n && more) return utilx::Fail(kMore);
  if (selfClosing && (i + 1 >= n || d[i + 1] != '>')) return utilx::Fail(Bad("bad empty-element tag"));
  if (stackEnds_.empty() && rootSeen_) return utilx::Fail(Bad("more than one root element"));
  if (stackEnds_.size() >= kMaxDepth) return utilx::Fail(Bad("elements nested too deeply"));
  rootSeen_ = true;
  stackNames_.append(qname);
  stackEnds_.push_back(stackNames_.size());
  name_ = Local(qname);
  pos_ = i + (selfClosing ? 2 : 1);
  pendingEnd_ = selfClosing;
  return kind_ = Kind::Start;
}

utilx::Result<XmlScanner::Kind> XmlScanner::EndTag() {
  const char* d = buf_.data();
  const size_t n = buf_.size();
  size_t i = pos_ + 2;
  size_t nameStart = i;
  while (i < n && !IsNameEnd(d[i])) ++i;
  if (i >= n && !eof_) return utilx::Fail(kMore);
  std::string_view qname(d + nameStart, i - nameStart);
  while (i < n && IsSpace(d[i])) ++i;
  if (i >= n && !eof_) return utilx::Fail(kMore);
  if (i >= n || d[i] != '>') return utilx::Fail(Bad("bad end tag"));
  const size_t top = stackEnds_.size() < 2 ? 0 : stackEnds_[stackEnds_.size() - 2];
  if (stackEnds_.empty() || std::string_view(stackNames_).substr(top, stackEnds_.back() - top) != qname)
    return utilx::Fail(Bad(fmt::format("mismatched end tag </{}>", qname)));
  stackEnds_.pop_back();
  stackNames_.resize(top);
  name_ = Local(qname);
  attrs_.clear();
  pos_ = i + 1;
  return kind_ = Kind::End;
}

}  // namespace xlsx
