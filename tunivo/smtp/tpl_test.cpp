/*
 * Tests escaping, the rendering of the tag kinds against one set of data, and the two stages at
 * which a template can fail. Malformed text has to fail in Parse already, while a name the data
 * lacks parses well and fails only in Execute.
 */
#include "tunivo/smtp/tpl.h"

#include <gtest/gtest.h>

namespace tunivo::smtp {
namespace {

TEST(HtmlEscape, EscapesMarkupAndQuotes) {
  // The "&amp;" in the input must come out as "&amp;amp;": existing entities get no special
  // treatment.
  EXPECT_EQ(HtmlEscape(R"(<img src="x" onerror='y'>&amp;)"),
            "&lt;img src=&#34;x&#34; onerror=&#39;y&#39;&gt;&amp;amp;");
  EXPECT_EQ(HtmlEscape("需求 描述"), "需求 描述");
}

TEST(Template, FillsTextsFlagsAndLists) {
  TplData d;
  d.Texts = {{"Name", "<b>&"}};
  d.Flags = {{"On", true}, {"Off", false}};
  d.Lists = {{"Ids", {"0", "2"}}, {"None", {}}};
  // The nested case shows that a list inside a flag section still reaches the outer texts: Name
  // appears once after each of the two ids.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a {{Name}} b", "a &lt;b&gt;&amp; b"},
      {"{{ Name }}", "&lt;b&gt;&amp;"},
      {"{{#On}}yes{{/On}}{{^On}}no{{/On}}", "yes"},
      {"{{#Off}}yes{{/Off}}{{^Off}}no{{/Off}}", "no"},
      {"{{#Ids}}[cid:{{.}}]{{/Ids}}", "[cid:0][cid:2]"},
      {"{{#None}}x{{/None}}{{^None}}empty{{/None}}", "empty"},
      {"{{#On}}{{#Ids}}{{.}}{{Name}}{{/Ids}}{{/On}}", "0&lt;b&gt;&amp;2&lt;b&gt;&amp;"},
      {"no tags", "no tags"},
  };
  for (const auto& [text, want] : cases) {
    auto t = Template::Parse(text);
    ASSERT_TRUE(t.has_value()) << text << ": " << t.error().Text();
    auto out = t->Execute(d);
    ASSERT_TRUE(out.has_value()) << text << ": " << out.error().Text();
    EXPECT_EQ(*out, want) << text;
  }
}

TEST(Template, MalformedTemplatesFailToParse) {
  for (const char* bad : {"{{#A}}x", "x{{/A}}", "{{#A}}{{/B}}", "{{Name", "{{}}", "{{#}}{{/}}"})
    EXPECT_FALSE(Template::Parse(bad).has_value()) << bad;
}

TEST(Template, NamesTheDataLacksFailToExecute) {
  TplData d;
  // A lone "{{.}}" is valid syntax but has no current item outside a list.
  for (const char* bad : {"{{Missing}}", "{{#Missing}}x{{/Missing}}", "{{.}}"}) {
    auto t = Template::Parse(bad);
    ASSERT_TRUE(t.has_value()) << bad;
    EXPECT_FALSE(t->Execute(d).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tunivo::smtp
