/*
 * Assembles a MIME mail as one string. The setters check or flatten their input when they are
 * called, and Render then writes headers, the HTML body with its inline pictures, and the
 * attachments, without reporting errors. Line breaks are the main concern: a CR or LF in an
 * address is refused, while in a subject or file name it becomes a space, so that no value can
 * start a header of its own. Bodies go out as Base64 in lines of 76 characters.
 */
#include "tunivo/smtp/message.h"

#include <ctime>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace tunivo::smtp {
namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A mailbox that stays one token inside From/To and the SMTP envelope.
utilx::Status CheckAddress(std::string_view a) {
  if (a.empty()) return utilx::Fail(utilx::Error::New("mail: empty address"));
  // At least one character is needed on each side of the first @, so "@x", "x@" and "x" are
  // refused.
  size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size())
    return utilx::Fail(utilx::Error::New(fmt::format("mail: invalid address \"{}\"", a)));
  // Spaces, control characters and the marks that delimit or separate addresses are refused; bytes
  // from 0x80 up pass.
  for (unsigned char c : a)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '(' || c == ')')
      return utilx::Fail(utilx::Error::New("mail: invalid character in address"));
  return utilx::Ok();
}

// RFC 2047 encoded words, each under 76 characters, split on UTF-8 character
// boundaries and folded onto continuation lines.
std::string EncodeHeaderText(std::string_view text) {
  // Short ASCII goes out as it is. Text that contains "=?" is encoded even so, because a reader
  // could take it for an encoded word.
  if (IsAscii(text) && text.size() <= 900 && text.find("=?") == std::string_view::npos) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // 45 bytes become 60 Base64 characters, and the 12 characters of framing make 72. The loop
    // below moves the cut back while it would fall on a UTF-8 continuation byte, so a three-byte
    // character that starts at byte 44 moves whole into the next word.
    size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64Encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// A file-name parameter: quoted when plain ASCII, else RFC 2231 UTF-8.
std::string NameParam(std::string_view key, std::string_view name) {
  bool plain = true;
  for (unsigned char c : name)
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') plain = false;
  if (plain) return fmt::format("{}=\"{}\"", key, name);
  std::string enc;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
      enc += static_cast<char>(c);
    else enc += fmt::format("%{:02X}", c);
  }
  return fmt::format("{}*=UTF-8''{}", key, enc);
}

// Replaces one character by one space, so the length stays the same: "a\r\nb" becomes "a", two
// spaces and "b".
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

std::string RandomHex(size_t n) {
  // One generator per thread, so rendering on several threads needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  while (out.size() < n) out += fmt::format("{:016x}", rng());
  // Each draw adds 16 digits, so 24 digits take two draws, cut from 32.
  out.resize(n);
  return out;
}

std::string DateHeader() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  // Fixed English names, as mail headers require, whatever locale the process runs in.
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} +0000", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The boundary decides which multipart the part belongs to. Only inline parts get a Content-ID,
// which is what a cid: link in the HTML refers to.
void AppendPart(std::string& out, const std::string& boundary, const Message::Part& p, bool isInline) {
  out += "--" + boundary + "\r\n";
  out += "Content-Type: " + OneLine(p.ContentType) + "; " + NameParam("name", p.Name) + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += std::string("Content-Disposition: ") + (isInline ? "inline" : "attachment") + "; " +
         NameParam("filename", p.Name) + "\r\n";
  if (isInline) out += "Content-ID: <" + p.ContentID + ">\r\n";
  out += "\r\n" + Base64Encode(p.Data, 76) + "\r\n";
}

}  // namespace

std::string Base64Encode(std::string_view data, size_t lineLen) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4 + (lineLen ? data.size() / lineLen * 2 + 2 : 0));
  size_t col = 0;
  auto put = [&](char c) {
    // The break is written before the character that would not fit, so the output never ends in a
    // line break and callers add their own.
    if (lineLen && col == lineLen) {
      out += "\r\n";
      col = 0;
    }
    out += c;
    ++col;
  };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make one 24-bit number that is read as four 6-bit indexes: "BUG" is 0x425547,
    // giving 16, 37, 21 and 7, or "QlVH". The uint8_t casts keep bytes from 0x80 up from being
    // sign-extended.
    uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) | uint8_t(data[i + 2]);
    put(kB64[v >> 18]);
    put(kB64[(v >> 12) & 63]);
    put(kB64[(v >> 6) & 63]);
    put(kB64[v & 63]);
  }
  size_t rest = data.size() - i;
  // One leftover byte gives two characters and "==", two give three characters and "=". "A"
  // becomes "QQ==".
  if (rest) {
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    put(kB64[v >> 18]);
    put(kB64[(v >> 12) & 63]);
    put(rest == 2 ? kB64[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

utilx::Status Message::SetFrom(std::string_view address) {
  // A refused address leaves the earlier one in place.
  if (auto st = CheckAddress(address); !st) return st;
  from_ = address;
  return utilx::Ok();
}

utilx::Status Message::SetTo(std::string_view address) {
  if (auto st = CheckAddress(address); !st) return st;
  to_ = address;
  return utilx::Ok();
}

void Message::SetSubject(std::string_view subject) { subject_ = OneLine(subject); }

void Message::SetHtmlBody(std::string html) { html_ = std::move(html); }

void Message::Attach(std::string_view name, std::string data, std::string_view contentType) {
  // Only the last path component is kept, so the sender's directories do not show up in the mail.
  std::string base = std::filesystem::path(std::string(name)).filename().string();
  attached_.push_back(Part{OneLine(base), std::string(contentType), std::move(data), {}});
}

utilx::Status Message::Embed(std::string_view name, std::string data, std::string_view contentType,
                             std::string_view contentId) {
  if (contentId.empty()) return utilx::Fail(utilx::Error::New("mail: empty content id"));
  // The id is written between angle brackets in a header, so brackets, spaces, control and
  // non-ASCII characters are refused.
  for (unsigned char c : contentId)
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>')
      return utilx::Fail(utilx::Error::New("mail: invalid content id"));
  std::string base = std::filesystem::path(std::string(name)).filename().string();
  inline_.push_back(Part{OneLine(base), std::string(contentType), std::move(data), std::string(contentId)});
  return utilx::Ok();
}

// Nests the parts as mixed(related(html, pictures), attachments), so the pictures stand beside the
// HTML that shows them. Boundaries, date and message id are made anew on each call, so two
// renderings of one message differ.
std::string Message::Render() const {
  // Every body is Base64, which never holds "=_", so these boundaries cannot
  // occur inside a part.
  const std::string mixed = "=_mixed_" + RandomHex(24);
  const std::string related = "=_related_" + RandomHex(24);
  // With no sender set, find gives npos, npos + 1 wraps to 0, and the domain is empty instead of
  // substr throwing.
  std::string domain = from_.substr(from_.find('@') + 1);

  std::string out;
  out += "From: " + from_ + "\r\n";
  out += "To: " + to_ + "\r\n";
  out += "Subject: " + EncodeHeaderText(subject_) + "\r\n";
  out += "Date: " + DateHeader() + "\r\n";
  out += "Message-ID: <" + RandomHex(32) + "@" + domain + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  // The second line break makes the empty line that ends the headers.
  out += "Content-Type: multipart/mixed; boundary=\"" + mixed + "\"\r\n\r\n";

  out += "--" + mixed + "\r\n";
  out += "Content-Type: multipart/related; boundary=\"" + related + "\"\r\n\r\n";
  out += "--" + related + "\r\n";
  out += "Content-Type: text/html; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += Base64Encode(html_, 76) + "\r\n";
  for (const Part& p : inline_) AppendPart(out, related, p, true);
  // The inner multipart has to be closed before the attachments, which use the outer boundary.
  out += "--" + related + "--\r\n";

  for (const Part& p : attached_) AppendPart(out, mixed, p, false);
  out += "--" + mixed + "--\r\n";
  return out;
}

}  // namespace tunivo::smtp
