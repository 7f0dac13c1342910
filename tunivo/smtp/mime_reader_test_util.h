/*
 * Turns rendered mail text back into a tree that tests can inspect. Parse cuts headers from body
 * at the first blank line, takes the boundary from the Content-Type header and calls itself on
 * each part, so nested multiparts become nested entities. Bodies stay encoded until a test asks
 * for the decoded form.
 */
#pragma once
// A minimal reader of rendered mail messages for tests: headers, parts split
// on the declared boundaries, Base64 bodies decoded.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tunivo::smtp::testutil {

// Collects six bits per character and emits a byte whenever eight are there. For "Zg==" the values
// 25 and 32 give 1632 in twelve bits; shifted right by 4 that is 102, 'f', and the four spare bits
// are dropped. Padding and line breaks are skipped.
inline std::string Base64Decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : s) {
    int v = val(c);
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

struct Entity {
  std::map<std::string, std::string> headers;  // unfolded
  std::string body;                            // raw
  std::vector<Entity> parts;                   // for multipart
  std::string Decoded() const { return Base64Decode(body); }
  // The name must match in case; a missing header reads as empty.
  std::string H(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Finds only quoted values: key b in b="x1" gives x1, while b=x1 gives an empty string.
inline std::string ParamOf(const std::string& header, const std::string& key) {
  size_t at = header.find(key + "=\"");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return header.substr(at, header.find('"', at) - at);
}

inline Entity Parse(std::string_view text) {
  Entity e;
  size_t split = text.find("\r\n\r\n");
  std::string_view head = text.substr(0, split);
  e.body = std::string(split == std::string_view::npos ? std::string_view() : text.substr(split + 4));
  std::string last;
  while (!head.empty()) {
    size_t nl = head.find("\r\n");
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 2);
    // A folded line keeps its leading blank, so unfolding removes just the CRLF.
    if (!line.empty() && line.front() == ' ' && !last.empty()) {
      e.headers[last] += std::string(line);
      continue;
    }
    size_t colon = line.find(": ");
    last = std::string(line.substr(0, colon));
    e.headers[last] = std::string(line.substr(colon + 2));
  }
  std::string boundary = ParamOf(e.H("Content-Type"), "boundary");
  if (boundary.empty()) return e;
  std::string delim = "--" + boundary;
  std::string_view body = e.body;
  size_t at = body.find(delim + "\r\n");
  while (at != std::string_view::npos) {
    size_t start = at + delim.size() + 2;
    // The CRLF before a delimiter belongs to the delimiter, so it is left out of the part's body.
    size_t next = body.find("\r\n" + delim, start);
    if (next == std::string_view::npos) break;
    e.parts.push_back(Parse(body.substr(start, next - start)));
    // Two dashes after the delimiter close the multipart; otherwise at lands on the delimiter that
    // opens the next part.
    at = body.substr(next + 2).starts_with(delim + "--") ? std::string_view::npos : next + 2;
  }
  return e;
}

}  // namespace tunivo::smtp::testutil
