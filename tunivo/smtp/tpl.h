#pragma once
// A small HTML template: "{{Name}}" inserts a text, escaped for HTML;
// "{{#Name}}...{{/Name}}" shows its inside when the flag Name is set, or once
// per item of the list Name with "{{.}}" the item; "{{^Name}}...{{/Name}}"
// shows its inside when the flag is unset or the list empty.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/error.h"

namespace tunivo::smtp {

std::string HtmlEscape(std::string_view s);

struct TplData {
  std::map<std::string, std::string, std::less<>> Texts;
  std::map<std::string, bool, std::less<>> Flags;
  std::map<std::string, std::vector<std::string>, std::less<>> Lists;
};

class Template {
 public:
  struct Node;
  // Fails on an unclosed, unopened or mismatched section or an empty tag.
  static utilx::Result<Template> Parse(std::string_view text);
  // Fails on a name the data does not hold.
  utilx::Result<std::string> Execute(const TplData& data) const;

 private:
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace tunivo::smtp
