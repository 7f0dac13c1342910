#pragma once
// Dialogs for test builds: each call takes the next scripted answer and keeps
// the options it was given, so a test can check what the page asked for.

#include <deque>
#include <mutex>
#include <variant>

#include "tunivo/shell/dialogs.h"

namespace tunivo::shell {

class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { OpenDirectory, OpenFile, OpenMultipleFiles, SaveFile };
  struct Request {
    Kind kind;
    DialogOptions options;
  };
  using Answer = std::variant<std::string, std::vector<std::string>, utilx::Error>;

  // Answers are taken in order; a call finding none answers a cancel.
  void Push(Answer a);
  std::vector<Request> Requests() const;

  utilx::Result<std::string> OpenDirectory(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> OpenFile(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::vector<std::string>> OpenMultipleFiles(const utilx::Context& ctx, const DialogOptions& o) override;
  utilx::Result<std::string> SaveFile(const utilx::Context& ctx, const DialogOptions& o) override;

 private:
  Answer take(Kind k, const DialogOptions& o);
  utilx::Result<std::string> one(Kind k, const utilx::Context& ctx, const DialogOptions& o);

  mutable std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<Request> requests_;
};

}  // namespace tunivo::shell
