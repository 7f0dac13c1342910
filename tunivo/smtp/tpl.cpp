/*
 * Turns template text into a tree of nodes and renders that tree against named texts, flags and
 * lists. ParseInto eats the text from the front and calls itself for each section, so nesting in
 * the text becomes nesting of children; Run walks the tree the same way and appends to a single
 * string. Tag errors show while parsing, unknown names only while rendering. Texts and list items
 * are escaped on the way out, literal template text is not.
 */
#include "tunivo/smtp/tpl.h"

#include <fmt/format.h>

#include "utilx/text.h"
namespace tunivo::smtp {

// Only Section and Inverted use children. The header merely declares the type, so its layout can
// change without touching users of Template.
struct Template::Node {
  enum Kind { Literal, Text, Item, Section, Inverted } kind;
  std::string value;  // literal text or name
  std::vector<Node> children;
};

namespace {

using Node = Template::Node;

// Template tags are trimmed of spaces only.
std::string_view TrimBlank(std::string_view s) { return utilx::Trim(s, " "); }

// Reads until the text ends or the section named open is closed; an empty open means the top
// level. rest is shared with the caller, so after "{{#A}}x{{/A}}y" the inner call returns with "y"
// left for the outer one.
utilx::Status ParseInto(std::string_view& rest, std::vector<Node>& out, std::string_view open) {
  while (!rest.empty()) {
    size_t start = rest.find("{{");
    if (start == std::string_view::npos) {
      out.push_back(Node{Node::Literal, std::string(rest), {}});
      rest = {};
      break;
    }
    if (start > 0) out.push_back(Node{Node::Literal, std::string(rest.substr(0, start)), {}});
    size_t end = rest.find("}}", start + 2);
    if (end == std::string_view::npos) return utilx::Fail(utilx::Error::New("template: unclosed tag"));
    std::string_view tag = TrimBlank(rest.substr(start + 2, end - start - 2));
    rest.remove_prefix(end + 2);
    if (tag.empty()) return utilx::Fail(utilx::Error::New("template: empty tag"));
    char sigil = tag.front();
    if (sigil == '/') {
      std::string_view name = TrimBlank(tag.substr(1));
      // fmt prints doubled braces as single ones, so the message shows the tag as {{/name}}.
      if (name != open) return utilx::Fail(utilx::Error::New(fmt::format("template: unexpected {{{{/{}}}}}", name)));
      return utilx::Ok();
    }
    if (sigil == '#' || sigil == '^') {
      std::string_view name = TrimBlank(tag.substr(1));
      // A nameless section has to be refused, since the nested call would take its empty name for
      // the top level.
      if (name.empty()) return utilx::Fail(utilx::Error::New("template: empty section name"));
      Node n{sigil == '#' ? Node::Section : Node::Inverted, std::string(name), {}};
      if (auto st = ParseInto(rest, n.children, name); !st) return st;
      out.push_back(std::move(n));
      continue;
    }
    out.push_back(Node{tag == "." ? Node::Item : Node::Text, std::string(tag), {}});
  }
  // Running out of text is the normal end at the top level, but inside a section the closing tag
  // is still owed.
  if (!open.empty()) return utilx::Fail(utilx::Error::New(fmt::format("template: unclosed section {}", open)));
  return utilx::Ok();
}

// item is null outside a list. Flag sections hand it on unchanged, while a list section replaces
// it for its children. On failure out may hold partial text, which Execute drops.
utilx::Status Run(const std::vector<Node>& nodes, const TplData& d, const std::string* item, std::string& out) {
  for (const Node& n : nodes) {
    switch (n.kind) {
      case Node::Literal:
        out += n.value;
        break;
      case Node::Item:
        if (!item) return utilx::Fail(utilx::Error::New("template: {{.}} outside a list"));
        out += HtmlEscape(*item);
        break;
      case Node::Text: {
        auto it = d.Texts.find(n.value);
        if (it == d.Texts.end()) return utilx::Fail(utilx::Error::New(fmt::format("template: no text {}", n.value)));
        out += HtmlEscape(it->second);
        break;
      }
      case Node::Section:
      case Node::Inverted: {
        bool inverted = n.kind == Node::Inverted;
        // Flags are looked up first, so a name held as both flag and list acts as the flag. The
        // inside shows for a set flag with '#' and an unset one with '^'; names inside a section
        // that is not shown are never looked up.
        if (auto f = d.Flags.find(n.value); f != d.Flags.end()) {
          if (f->second != inverted)
            if (auto st = Run(n.children, d, item, out); !st) return st;
        } else if (auto l = d.Lists.find(n.value); l != d.Lists.end()) {
          if (inverted) {
            if (l->second.empty())
              if (auto st = Run(n.children, d, item, out); !st) return st;
          } else {
            for (const std::string& v : l->second)
              if (auto st = Run(n.children, d, &v, out); !st) return st;
          }
        } else {
          return utilx::Fail(utilx::Error::New(fmt::format("template: no section {}", n.value)));
        }
        break;
      }
    }
  }
  return utilx::Ok();
}

}  // namespace

// Works byte by byte, which leaves UTF-8 intact because the bytes of its longer sequences never
// equal an ASCII character. Text that is already escaped is escaped again. A zero byte becomes
// U+FFFD, the replacement character.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

utilx::Result<Template> Template::Parse(std::string_view text) {
  auto nodes = std::make_shared<std::vector<Node>>();
  if (auto st = ParseInto(text, *nodes, {}); !st) return utilx::Fail(st.error());
  Template t;
  // The tree is constant from here on, so copies of a Template share it.
  t.nodes_ = std::move(nodes);
  return t;
}

utilx::Result<std::string> Template::Execute(const TplData& data) const {
  std::string out;
  // A default-constructed Template has no tree and renders as an empty string.
  if (!nodes_) return out;
  if (auto st = Run(*nodes_, data, nullptr, out); !st) return utilx::Fail(st.error());
  return out;
}

}  // namespace tunivo::smtp
