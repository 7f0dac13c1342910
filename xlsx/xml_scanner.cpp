#include "xlsx/xml_scanner.h"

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

// Appends raw character data with entities decoded and line ends normalised;
// an unknown entity is kept as written.
void Decode(std::string_view raw, std::string& out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    size_t plain = i;
    while (plain < raw.size() && raw[plain] != '&' && raw[plain] != '\r') ++plain;
    if (plain > i) {
      out.append(raw.substr(i, plain - i));
      i = plain;
      if (i == raw.size()) break;
    }
    char c = raw[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      continue;
    }
    if (c != '&') {
      out += c;
      continue;
    }
    size_t semi = raw.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12) {
      out += c;
      continue;
    }
    std::string_view ent = raw.substr(i + 1, semi - i - 1);
    if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "amp") out += '&';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 1 && ent[0] == '#') {
      uint32_t cp = 0;
      bool hex = ent[1] == 'x';
      bool ok = ent.size() > (hex ? 2u : 1u);
      for (size_t k = hex ? 2 : 1; k < ent.size() && ok; ++k) {
        char d = ent[k];
        int v = d >= '0' && d <= '9' ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
        if (v < 0) ok = false;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        if (cp > 0x10FFFF) ok = false;
      }
      if (!ok) {
        out += c;
        continue;
      }
      AppendUtf8(out, cp);
    } else {
      out += c;
      continue;
    }
    i = semi;
  }
}

}  // namespace

XmlScanner::XmlScanner(std::string text, std::string_view part) : doc_(std::move(text)), part_(part) { ToUtf8(doc_); }

utilx::Error XmlScanner::Bad(std::string_view what) const {
  return utilx::Wrap(ErrBadXml, fmt::format("xlsx: part {}: {} at offset {}", part_, what, pos_));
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
    stack_.pop_back();
    return kind_ = Kind::End;
  }
  while (pos_ < doc_.size()) {
    if (doc_[pos_] != '<') {
      auto k = CharData();
      if (!k) return k;
      if (*k == Kind::Text) return kind_ = Kind::Text;
      continue;
    }
    std::string_view rest = std::string_view(doc_).substr(pos_);
    // Tags are by far the most common markup.
    if (rest.size() > 1 && rest[1] != '?' && rest[1] != '!') return rest[1] == '/' ? EndTag() : StartTag();
    if (rest.starts_with("<?")) {
      size_t end = rest.find("?>");
      if (end == std::string_view::npos) return utilx::Fail(Bad("unclosed processing instruction"));
      pos_ += end + 2;
    } else if (rest.starts_with("<!--")) {
      size_t end = rest.find("-->", 4);
      if (end == std::string_view::npos) return utilx::Fail(Bad("unclosed comment"));
      pos_ += end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      size_t end = rest.find("]]>");
      if (end == std::string_view::npos) return utilx::Fail(Bad("unclosed CDATA section"));
      if (stack_.empty()) return utilx::Fail(Bad("character data outside the root element"));
      textView_ = rest.substr(9, end - 9);
      pos_ += end + 3;
      return kind_ = Kind::Text;
    } else if (rest.size() >= 9 && rest.starts_with("<!") &&
               std::equal(rest.begin() + 2, rest.begin() + 9, "DOCTYPE",
                          [](char a, char b) { return (a & ~0x20) == b; })) {
      return utilx::Fail(utilx::Wrap(ErrDoctype, fmt::format("xlsx: part {}: document type declarations are not allowed", part_)));
    } else if (rest.starts_with("<!")) {
      return utilx::Fail(Bad("unexpected markup declaration"));
    } else if (rest.starts_with("</")) {
      return EndTag();
    } else {
      return StartTag();
    }
  }
  if (!stack_.empty()) return utilx::Fail(Bad("unexpected end of document"));
  if (!rootSeen_) return utilx::Fail(Bad("no root element"));
  return kind_ = Kind::Eof;
}

utilx::Result<XmlScanner::Kind> XmlScanner::CharData() {
  size_t end = doc_.find('<', pos_);
  if (end == std::string::npos) end = doc_.size();
  std::string_view raw = std::string_view(doc_).substr(pos_, end - pos_);
  pos_ = end;
  if (stack_.empty()) {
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
  size_t i = pos_ + 1;
  size_t nameStart = i;
  while (i < doc_.size() && !IsNameEnd(doc_[i])) ++i;
  if (i == nameStart) return utilx::Fail(Bad("bad start tag"));
  std::string_view qname = std::string_view(doc_).substr(nameStart, i - nameStart);
  attrs_.clear();
  // Attributes: name = "value" or 'value', separated by blanks.
  for (;;) {
    size_t before = i;
    while (i < doc_.size() && IsSpace(doc_[i])) ++i;
    if (i >= doc_.size()) return utilx::Fail(Bad("unclosed start tag"));
    char c = doc_[i];
    if (c == '>' || c == '/') break;
    if (i == before) return utilx::Fail(Bad("attributes must be separated by blanks"));
    size_t an = i;
    while (i < doc_.size() && !IsNameEnd(doc_[i])) ++i;
    if (i == an) return utilx::Fail(Bad("bad attribute"));
    std::string_view aname = std::string_view(doc_).substr(an, i - an);
    while (i < doc_.size() && IsSpace(doc_[i])) ++i;
    if (i >= doc_.size() || doc_[i] != '=') return utilx::Fail(Bad("attribute without value"));
    ++i;
    while (i < doc_.size() && IsSpace(doc_[i])) ++i;
    if (i >= doc_.size() || (doc_[i] != '"' && doc_[i] != '\'')) return utilx::Fail(Bad("unquoted attribute value"));
    char q = doc_[i++];
    // Values are short: one loop beats two library searches.
    size_t end = i;
    bool lt = false;
    while (end < doc_.size() && doc_[end] != q) lt |= doc_[end++] == '<';
    if (end == doc_.size()) return utilx::Fail(Bad("unclosed attribute value"));
    if (lt) return utilx::Fail(Bad("'<' in an attribute value"));
    attrs_.push_back({Local(aname), std::string_view(doc_).substr(i, end - i)});
    i = end + 1;
  }
  bool selfClosing = doc_[i] == '/';
  if (selfClosing && (i + 1 >= doc_.size() || doc_[i + 1] != '>')) return utilx::Fail(Bad("bad empty-element tag"));
  if (stack_.empty() && rootSeen_) return utilx::Fail(Bad("more than one root element"));
  if (stack_.size() >= kMaxDepth) return utilx::Fail(Bad("elements nested too deeply"));
  rootSeen_ = true;
  stack_.push_back(qname);
  name_ = Local(qname);
  pos_ = i + (selfClosing ? 2 : 1);
  pendingEnd_ = selfClosing;
  return kind_ = Kind::Start;
}

utilx::Result<XmlScanner::Kind> XmlScanner::EndTag() {
  size_t i = pos_ + 2;
  size_t nameStart = i;
  while (i < doc_.size() && !IsNameEnd(doc_[i])) ++i;
  std::string_view qname = std::string_view(doc_).substr(nameStart, i - nameStart);
  while (i < doc_.size() && IsSpace(doc_[i])) ++i;
  if (i >= doc_.size() || doc_[i] != '>') return utilx::Fail(Bad("bad end tag"));
  if (stack_.empty() || stack_.back() != qname) return utilx::Fail(Bad(fmt::format("mismatched end tag </{}>", qname)));
  stack_.pop_back();
  name_ = Local(qname);
  attrs_.clear();
  pos_ = i + 1;
  return kind_ = Kind::End;
}

}  // namespace xlsx
