#pragma once
// A MIME mail message: an HTML body with inline parts (shown by Content-ID)
// and attachments, rendered as the bytes handed to the SMTP server.

#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace tunivo::smtp {

// Base64 with the standard alphabet and padding; lineLen > 0 breaks lines
// with CRLF after that many characters.
std::string Base64Encode(std::string_view data, size_t lineLen = 0);

class Message {
 public:
  struct Part {
    std::string Name;         // file name shown to the reader
    std::string ContentType;  // e.g. "application/octet-stream"
    std::string Data;
    std::string ContentID;  // inline parts only
  };

  // Addresses are refused when they could break out of their header.
  utilx::Status SetFrom(std::string_view address);
  utilx::Status SetTo(std::string_view address);
  // Line breaks in the subject become blanks.
  void SetSubject(std::string_view subject);
  void SetHtmlBody(std::string html);
  // Only the base name of name is used.
  void Attach(std::string_view name, std::string data, std::string_view contentType);
  // An inline part the body shows as "cid:<contentId>".
  utilx::Status Embed(std::string_view name, std::string data, std::string_view contentType,
                      std::string_view contentId);

  const std::string& From() const { return from_; }
  const std::string& To() const { return to_; }
  const std::string& Subject() const { return subject_; }

  // The whole message with CRLF line ends.
  std::string Render() const;

 private:
  std::string from_, to_, subject_, html_;
  std::vector<Part> inline_, attached_;
};

}  // namespace tunivo::smtp
