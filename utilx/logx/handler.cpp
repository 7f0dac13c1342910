/*
 * Turns log records into text lines and passes each to a sink. WithAttrs and WithGroup leave their
 * handler unchanged and return a copy that shares the sink. Attributes given to WithAttrs are
 * formatted at once, under the groups open at that moment, and Format later places that text
 * between the message and the record's own attributes.
 */
#include "utilx/logx/handler.h"

#include <ctime>

#include <fmt/format.h>

namespace utilx::logx {

std::string LocalTimeText(WallTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's struct, so concurrent log calls share no buffer.
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

TextHandler::TextHandler(Sink sink, Options opts) : sink_(std::make_shared<const Sink>(std::move(sink))), opts_(opts) {}

std::string TextHandler::Format(const Record& r) const {
  std::string line;
  line.reserve(96 + r.msg.size());
  if (opts_.keyed) {
    if (opts_.withTime) {
      AppendAttr(line, "time", LocalTimeText(r.time));
      line += ' ';
    }
    AppendAttr(line, "level", std::string(LevelName(r.level)));
    line += ' ';
    AppendAttr(line, "msg", r.msg);
  } else {
    line += LevelName(r.level);
    line += ' ';
    line += r.msg;
  }
  line += preformed_;
  for (const Attr& a : r.attrs) {
    line += ' ';
    AppendAttr(line, prefix_ + a.key, a.value);
  }
  line += '\n';
  return line;
}

void TextHandler::Handle(const Record& r) {
  if (!Enabled(r.level)) return;
  (*sink_)(Format(r));
}

std::shared_ptr<Handler> TextHandler::WithAttrs(std::vector<Attr> attrs) const {
  auto h = std::make_shared<TextHandler>(*this);
  for (const Attr& a : attrs) {
    h->preformed_ += ' ';
    // A group opened later does not rename these keys, since their prefix is already written into
    // the text.
    AppendAttr(h->preformed_, prefix_ + a.key, a.value);
  }
  return h;
}

std::shared_ptr<Handler> TextHandler::WithGroup(std::string name) const {
  auto h = std::make_shared<TextHandler>(*this);
  // Groups nest by appending: "a" then "b" gives "a.b.".
  if (!name.empty()) h->prefix_ += name + ".";
  return h;
}

}  // namespace utilx::logx
