#pragma once
// The small XML parts of a workbook (workbook, relationships) as trees:
// parsing with the document type refused, and lookups by local name
// (writers differ in namespace prefixes).

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "utilx/error.h"

namespace xlsx {

// Parses text in place (text must outlive doc). part names the part in errors.
utilx::Status ParseXml(std::string& text, std::string_view part, pugi::xml_document& doc);

// The name without its namespace prefix.
std::string_view LocalName(const char* name);
// The first child element with this local name, or an empty node.
pugi::xml_node Child(pugi::xml_node node, std::string_view local);
// The attribute with this local name (any prefix), or an empty attribute.
pugi::xml_attribute Attr(pugi::xml_node node, std::string_view local);

}  // namespace xlsx
