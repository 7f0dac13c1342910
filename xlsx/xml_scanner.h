#pragma once
// A pull scanner over one XML document, for large parts that are read once
// from start to end (worksheets): memory stays at the document's own size.
// It checks what reading needs (tags nest and match, attributes are well
// formed, nesting stays shallow) and refuses document type declarations.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace xlsx {

class XmlScanner {
 public:
  enum class Kind { Start, End, Text, Eof };

  // text is taken over (UTF-16 input is converted to UTF-8 first).
  XmlScanner(std::string text, std::string_view part);
  // Tokens point into the document it holds.
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;

  // The next token: a start tag (a self-closing tag gives Start, then End),
  // an end tag, character data (entities decoded, CDATA included), or the
  // end of the document.
  utilx::Result<Kind> Next();

  // The current element's local name (Start and End).
  std::string_view Name() const { return name_; }
  // Depth of the current element, the root being 1 (Start and End).
  size_t Depth() const { return stack_.size() + (kind_ == Kind::End ? 1 : 0); }
  // The current start tag's attribute with this local name, decoded.
  std::optional<std::string> Attr(std::string_view local) const;
  // The same without copying: the value points into the document, or into
  // buf when it had entities or line ends to decode.
  std::optional<std::string_view> Attr(std::string_view local, std::string& buf) const;
  // The current character data; valid until the next call of Next.
  std::string_view Text() const { return textView_; }

  // The unread rest of the document, for a caller that reads a run of plain
  // markup itself (worksheet rows); valid after an end tag or the start tag
  // of a non-empty element.
  std::string_view Rest() const { return pendingEnd_ ? std::string_view() : std::string_view(doc_).substr(pos_); }
  // Skips n bytes of Rest that the caller read as complete elements.
  void Advance(size_t n) { pos_ += n; }

  static constexpr size_t kMaxDepth = 64;

 private:
  utilx::Error Bad(std::string_view what) const;
  utilx::Result<Kind> StartTag();
  utilx::Result<Kind> EndTag();
  utilx::Result<Kind> CharData();

  std::string doc_;
  std::string part_;
  size_t pos_ = 0;
  Kind kind_ = Kind::Eof;
  std::string_view name_;   // local name
  struct RawAttr {
    std::string_view local;  // name without its prefix
    std::string_view value;  // as written, between the quotes
  };
  std::vector<RawAttr> attrs_;  // of the current start tag
  std::string text_;           // decoded character data, when it needed decoding
  std::string_view textView_;  // the current character data
  std::vector<std::string_view> stack_;  // qualified names of open elements
  bool pendingEnd_ = false;              // a self-closing tag still owes its End
  bool rootSeen_ = false;
};

}  // namespace xlsx
