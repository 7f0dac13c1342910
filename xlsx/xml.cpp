#include "xlsx/xml.h"

#include <cstring>
#include <new>

#include <fmt/format.h>

#include "xlsx/xlsx.h"

namespace xlsx {
namespace {

// A document type could declare entities; no workbook part needs one.
bool HasDoctype(std::string_view text) {
  static constexpr std::string_view kWord = "DOCTYPE";
  for (size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2)) {
    std::string_view rest = text.substr(at + 2, kWord.size());
    if (rest.size() < kWord.size()) return false;
    bool same = true;
    for (size_t i = 0; i < kWord.size(); ++i)
      if ((rest[i] & ~0x20) != kWord[i]) same = false;
    if (same) return true;
  }
  return false;
}

}  // namespace

utilx::Status ParseXml(std::string& text, std::string_view part, pugi::xml_document& doc) {
  if (HasDoctype(text))
    return utilx::Fail(
        utilx::Wrap(ErrDoctype, fmt::format("xlsx: part {}: document type declarations are not allowed", part)));
  pugi::xml_parse_result res;
  try {
    // Whitespace-only text is kept only where it is an element's whole text
    // (a string of blanks), not between elements.
    res = doc.load_buffer_inplace(text.data(), text.size(),
                                  pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype,
                                  pugi::encoding_auto);
  } catch (const std::bad_alloc&) {
    return utilx::Fail(utilx::Wrap(ErrBadXml, fmt::format("xlsx: part {}: out of memory", part)));
  }
  if (!res)
    return utilx::Fail(
        utilx::Wrap(ErrBadXml, fmt::format("xlsx: part {}: {} at offset {}", part, res.description(), res.offset)));
  // The text scan misses a declaration in UTF-16; the parsed tree does not.
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_doctype)
      return utilx::Fail(
          utilx::Wrap(ErrDoctype, fmt::format("xlsx: part {}: document type declarations are not allowed", part)));
  return utilx::Ok();
}

std::string_view LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  return {};
}

pugi::xml_attribute Attr(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (LocalName(a.name()) == local) return a;
  return {};
}

}  // namespace xlsx
