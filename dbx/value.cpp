/*
 * Turns statement text and arguments into SQL with a flat list of binds, and converts single
 * values to log literals and C++ types. Expand and InlineForLog share one quote-aware scanner, so
 * both agree on which question marks are placeholders. InlineForLog takes binds in the order
 * Expand appends them. The As conversions report no failure: NULL becomes zero or empty text.
 */
#include "dbx/value.h"

#include <charconv>

#include <fmt/format.h>

namespace dbx {

namespace {

// Calls on(i) for each placeholder position i of text and copies the rest to
// out; quoted literals and identifiers are copied unchanged.
template <class F>
void scanPlaceholders(std::string_view text, std::string& out, F&& on) {
  char quote = 0;
  for (char c : text) {
    if (quote) {
      out.push_back(c);
      // A doubled quote, as in 'it''s', closes the literal and the next character reopens it, so
      // no lookahead is needed.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
    } else if (c == '?') {
      on();
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

utilx::Status Expand(std::string_view text, const std::vector<Arg>& args, std::string& sql, std::vector<Value>& binds) {
  size_t next = 0;
  bool tooFew = false;
  scanPlaceholders(text, sql, [&] {
    if (next >= args.size()) {
      tooFew = true;
      sql.push_back('?');
      return;
    }
    const Arg& a = args[next++];
    if (const auto* v = std::get_if<Value>(&a)) {
      sql.push_back('?');
      binds.push_back(*v);
      return;
    }
    const auto& list = std::get<InList>(a).values;
    if (list.empty()) {
      sql += "NULL";
      return;
    }
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) sql += ", ";
      sql.push_back('?');
      binds.push_back(list[i]);
    }
  });
  // Too few arguments set the flag; surplus ones leave next below the size. On failure sql and
  // binds keep what was already appended.
  if (tooFew || next != args.size()) return utilx::Fail(ErrArgCount);
  return utilx::Ok();
}

std::string LiteralForLog(const Value& v) {
  struct {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const {
      std::string out = "'";
      for (char c : s) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
      }
      out.push_back('\'');
      return out;
    }
  } lit;
  return std::visit(lit, v);
}

std::string InlineForLog(std::string_view sql, const std::vector<Value>& binds) {
  std::string out;
  size_t next = 0;
  // Inserted literals are not scanned again, so a question mark inside a bound text stays. A
  // placeholder without a bind remains a question mark.
  scanPlaceholders(sql, out, [&] { out += next < binds.size() ? LiteralForLog(binds[next++]) : "?"; });
  return out;
}

const Value* Row::Get(std::string_view name) const {
  if (!names) return nullptr;
  // The first of equally named columns wins. The pointer refers into values and lasts only until
  // that vector changes.
  for (size_t i = 0; i < names->size() && i < values.size(); ++i)
    if ((*names)[i] == name) return &values[i];
  return nullptr;
}

int64_t AsInt(const Value& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
  if (const auto* s = std::get_if<std::string>(&v)) {
    int64_t out = 0;
    // Only a leading number counts: "12ab" gives 12, while "ab" or a number beyond int64_t leaves
    // 0.
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

double AsDouble(const Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* s = std::get_if<std::string>(&v)) {
    double out = 0;
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

std::string AsText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return "";
}

}  // namespace dbx
