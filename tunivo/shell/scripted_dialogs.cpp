/*
 * Answers file dialogs from a queue filled beforehand and records what was asked. Each call whose
 * context is still live takes the oldest answer, whatever the kind of dialog, so answers must be
 * pushed in the order of the calls. One mutex guards both the queue and the record.
 */
#include "tunivo/shell/scripted_dialogs.h"

namespace tunivo::shell {

void ScriptedDialogs::Push(Answer a) {
  std::lock_guard lk(mu_);
  answers_.push_back(std::move(a));
}

std::vector<ScriptedDialogs::Request> ScriptedDialogs::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

// Recording and taking share one lock, so concurrent calls keep requests and answers in step. An
// empty queue gives an empty string.
ScriptedDialogs::Answer ScriptedDialogs::take(Kind k, const DialogOptions& o) {
  std::lock_guard lk(mu_);
  requests_.push_back(Request{k, o});
  if (answers_.empty()) return std::string();
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

utilx::Result<std::string> ScriptedDialogs::one(Kind k, const utilx::Context& ctx, const DialogOptions& o) {
  // An ended context returns before take, so no request is recorded and no answer used up.
  if (auto e = ctx.Err()) return utilx::Fail(e);
  Answer a = take(k, o);
  if (auto* e = std::get_if<utilx::Error>(&a)) return utilx::Fail(*e);
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  auto& v = std::get<std::vector<std::string>>(a);
  // A list answers with its first path: {"a", "b"} gives "a".
  return v.empty() ? std::string() : v.front();
}

utilx::Result<std::string> ScriptedDialogs::OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) {
  return one(Kind::OpenDirectory, ctx, o);
}

utilx::Result<std::string> ScriptedDialogs::OpenFile(const utilx::Context& ctx, const DialogOptions& o) {
  return one(Kind::OpenFile, ctx, o);
}

utilx::Result<std::string> ScriptedDialogs::SaveFile(const utilx::Context& ctx, const DialogOptions& o) {
  return one(Kind::SaveFile, ctx, o);
}

utilx::Result<std::vector<std::string>> ScriptedDialogs::OpenMultipleFiles(const utilx::Context& ctx,
                                                                           const DialogOptions& o) {
  if (auto e = ctx.Err()) return utilx::Fail(e);
  Answer a = take(Kind::OpenMultipleFiles, o);
  if (auto* e = std::get_if<utilx::Error>(&a)) return utilx::Fail(*e);
  if (auto* s = std::get_if<std::string>(&a)) {
    // An empty string becomes an empty list, not a list holding one empty path.
    if (s->empty()) return std::vector<std::string>{};
    return std::vector<std::string>{*s};
  }
  return std::get<std::vector<std::string>>(a);
}

}  // namespace tunivo::shell
