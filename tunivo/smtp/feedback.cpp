/*
 * Builds one feedback mail and hands it to deps.Send. SendFeedbackWith parses the shipped HTML
 * template, uses one mailbox as sender and recipient, gathers the log archive, attachment and
 * pictures, then fills the template and renders the message. Pictures are embedded before the
 * template runs, because it may refer only to ids that were really embedded. An unreadable picture
 * is logged and skipped, while other failures end the mail. Subject and PicCids are written back
 * into the caller's msg.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "tunivo/binx/sniff.h"
#include "tunivo/smtp/message.h"
#include "tunivo/smtp/smtp.h"
#include "tunivo/smtp/tpl.h"
#include "tunivo/smtp/tpl_files.h"

namespace tunivo::smtp {
namespace {

constexpr std::string_view kTemplateName = "tpl/feedback_tpl.html";

utilx::Result<std::string> ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return utilx::Fail(utilx::Error::New(fmt::format("open {}: {}", p.string(), std::strerror(errno))));
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return utilx::Fail(utilx::Error::New(fmt::format("read {}: {}", p.string(), std::strerror(errno))));
  return data;
}

utilx::Result<Template> LoadTemplate() {
  auto file = tplfs::ShippedFile(kTemplateName);
  if (!file) return utilx::Fail(utilx::Error::New(fmt::format("template {} not found", kTemplateName)));
  return Template::Parse(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

// Removes the log archive on every way out once it exists.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    if (path.empty()) return;
    // The error_code overload does not throw on a failed removal, which matters inside a
    // destructor.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

}  // namespace

const utilx::Error ErrNoMailClient = utilx::Error::New("mail client is not ready");

utilx::Status SendFeedbackWith(const utilx::Context& ctx, FeedbackMessage& msg, const FeedbackDeps& deps) {
  // One mail at a time: the log archive has one path, and a second mail
  // must not pack over or delete the archive the first one is sending.
  static std::mutex one;
  // Held until the function returns, so it covers sending too: a slow mail makes the next one
  // wait.
  std::lock_guard serial(one);
  // Dereferenced before any check, so deps.Log must be set even when the mail is going to fail.
  auto& log = *deps.Log;
  if (!deps.Send) return utilx::Fail(ErrNoMailClient);

  auto tpl = LoadTemplate();
  if (!tpl) return utilx::Fail(tpl.error());

  Message m;
  if (auto st = m.SetFrom(deps.Mailbox); !st) {
    log.Error("failed to set From user", utilx::logx::Args("err", st.error()));
    return st;
  }
  if (auto st = m.SetTo(deps.Mailbox); !st) {
    log.Error("failed to set To address", utilx::logx::Args("err", st.error()));
    return st;
  }

  // Exact and case-sensitive: "Bug" or an empty type becomes a request.
  const bool isBug = msg.Type == "bug";
  msg.Subject = isBug ? "BUG反馈" : "需求反馈";
  m.SetSubject(msg.Subject);

  // Declared after the lock and so destroyed before it: the archive is gone before the next mail
  // can start packing.
  RemoveOnExit archive;
  if (msg.WithLog) {
    // With no ZipLogs set, the outcome has an empty path and an error, so a mail that asks for
    // logs fails and nothing is removed.
    xlog::ZipOutcome z = deps.ZipLogs ? deps.ZipLogs(ctx) : xlog::ZipOutcome{{}, utilx::Error::New("no log archive")};
    // A half-written archive is removed too: a failed mail leaves nothing.
    archive.path = z.path;
    if (z.err) {
      log.Error("failed to zip app logs", utilx::logx::Args("err", z.err));
      return utilx::Fail(z.err);
    }
    auto data = ReadWhole(z.path);
    if (!data) return utilx::Fail(data.error());
    m.Attach(z.path.filename().string(), std::move(*data), "application/zip");
  }

  if (!msg.Attachment.empty()) {
    auto data = ReadWhole(msg.Attachment);
    if (!data) return utilx::Fail(data.error());
    // The type is detected before the data is moved into the message on the next line.
    std::string type = binx::DetectContentType(std::string_view(*data));
    m.Attach(msg.Attachment, std::move(*data), type);
  }

  // Ids left in msg by an earlier call would point at pictures this mail does not hold.
  msg.PicCids.clear();
  for (size_t i = 0; i < msg.Pics.size(); ++i) {
    auto data = ReadWhole(msg.Pics[i]);
    if (!data) {
      log.Error("failed to read pic file", utilx::logx::Args("err", data.error(), "path", msg.Pics[i]));
      continue;
    }
    // The id is the position in Pics, not a running count: with the second of three pictures
    // unreadable, the ids are 0 and 2.
    std::string cid = std::to_string(i);
    if (auto st = m.Embed(fmt::format("pic-{}.png", i), std::move(*data), "application/octet-stream", cid); !st)
      return st;
    msg.PicCids.push_back(cid);
  }

  TplData data;
  data.Texts = {{"Subject", msg.Subject},
                {"Version", msg.Version},
                {"ConnectType", msg.ConnectType},
                {"Contact", msg.Contact},
                {"Desc", msg.Desc}};
  data.Flags = {{"IsBug", isBug}};
  data.Lists = {{"PicCids", msg.PicCids}};
  auto body = tpl->Execute(data);
  if (!body) {
    log.Error("failed to set tmp", utilx::logx::Args("err", body.error()));
    return utilx::Fail(body.error());
  }
  m.SetHtmlBody(std::move(*body));

  // The message is rendered here, after the last part was added. The archive file still exists
  // during the call and is removed on return, whether or not sending worked.
  if (auto st = deps.Send(ctx, m.From(), {m.To()}, m.Render()); !st) {
    log.Error("failed to send mail", utilx::logx::Args("err", st.error()));
    return st;
  }
  log.Info("send feedback message success");
  return utilx::Ok();
}

}  // namespace tunivo::smtp
