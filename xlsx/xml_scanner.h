#pragma once
// A pull scanner over one XML document, for large parts that are read once
// from start to end (worksheets, shared strings). The part is read in chunks
// into a window that holds only the token being read and what follows it, so
// memory does not grow with the part's size.
// It checks what reading needs (tags nest and match, attributes are well
// formed, nesting stays shallow) and refuses document type declarations.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"
#include "xlsx/part_stream.h"

namespace xlsx {

// Appends character data as Text gives it: entities decoded, line ends
// normalised (an unknown entity is kept as written). For callers that read
// plain markup themselves.
void DecodeText(std::string_view raw, std::string& out);
// The same into out, which has room for raw.size() bytes (a decoded text is
// never longer than as written); returns the decoded length.
size_t DecodeText(std::string_view raw, char* out);

class XmlScanner {
 public:
  enum class Kind { Start, End, Text, Eof };

  // Bytes read from the stream at a time; a token longer than that just
  // grows the window.
  static constexpr size_t kChunkSize = 64 << 10;

  // Reads the part from in, which must outlive the scanner. Documents in
  // UTF-16 are read whole and converted to UTF-8 first.
  XmlScanner(PartStream& in, std::string_view part, size_t chunkSize = kChunkSize);
  // Tokens point into the scanner's window.
  XmlScanner(const XmlScanner&) = delete;
  XmlScanner& operator=(const XmlScanner&) = delete;

  // The next token: a start tag (a self-closing tag gives Start, then End),
  // an end tag, character data (entities decoded, CDATA included), or the
  // end of the document. What it points to stays valid until the next call
  // of Next or More.
  utilx::Result<Kind> Next();

  // The current element's local name (Start and End).
  std::string_view Name() const { return name_; }
  // Depth of the current element, the root being 1 (Start and End).
  size_t Depth() const { return stackEnds_.size() + (kind_ == Kind::End ? 1 : 0); }
  // The current start tag's attribute with this local name, decoded.
  std::optional<std::string> Attr(std::string_view local) const;
  // The same without copying: the value points into the window, or into
  // buf when it had entities or line ends to decode.
  std::optional<std::string_view> Attr(std::string_view local, std::string& buf) const;
  // The current character data.
  std::string_view Text() const { return textView_; }

  // The unread rest of the window, for a caller that reads a run of plain
  // markup itself (worksheet rows); valid after an end tag or the start tag
  // of a non-empty element.
  std::string_view Rest() const { return pendingEnd_ ? std::string_view() : std::string_view(buf_).substr(pos_); }
  // Skips n bytes of Rest that the caller read as complete elements.
  void Advance(size_t n) { pos_ += n; }
  // For such a caller whose markup ran to the end of Rest: moves the window
  // on past what was skipped and reads more. False at the end of the part
  // (or on a read failure, which the next call of Next gives).
  bool More();

  static constexpr size_t kMaxDepth = 64;

 private:
  utilx::Error Bad(std::string_view what) const;
  utilx::Status Fill();
  utilx::Result<Kind> Token();
  utilx::Result<Kind> StartTag();
  utilx::Result<Kind> EndTag();
  utilx::Result<Kind> CharData();

  PartStream& in_;
  std::string part_;
  size_t chunkSize_;
  std::string buf_;       // the window: the part's bytes from offset base_ on
  size_t base_ = 0;       // offset of buf_[0] in the (UTF-8) document
  uint64_t read_ = 0;     // bytes read from in_
  size_t pos_ = 0;        // into buf_
  bool started_ = false;  // the encoding has been looked at
  bool eof_ = false;      // buf_ reaches the end of the part
  utilx::Error readErr_;  // a failed read, given by the next Next
  Kind kind_ = Kind::Eof;
  std::string_view name_;  // local name
  struct RawAttr {
    std::string_view local;  // name without its prefix
    std::string_view value;  // as written, between the quotes
  };
  std::vector<RawAttr> attrs_;  // of the current start tag
  std::string text_;            // decoded character data, when it needed decoding
  std::string_view textView_;   // the current character data
  // Qualified names of the open elements, end to end, and where each ends:
  // they outlive the window that held their tags.
  std::string stackNames_;
  std::vector<size_t> stackEnds_;
  bool pendingEnd_ = false;  // a self-closing tag still owes its End
  bool rootSeen_ = false;
};

}  // namespace xlsx
