/*
 * Keeps one mail client and one mailbox address for the process and feeds them to the feedback
 * mail, beside the JSON form of a feedback message. UseSmtp fills both globals and has to run
 * before the first mail; the getters copy them out under the same mutex. SendFeedbackMessage
 * bundles them with the log archiver and the default logger and leaves composing to
 * SendFeedbackWith.
 */
#include "tunivo/smtp/smtp.h"

#include <mutex>

#include "utilx/env.h"

namespace tunivo::smtp {
namespace {

// Written once at start, read by every feedback mail afterwards.
std::mutex gMu;
std::shared_ptr<const Client> gClient;
std::string gMailbox;

}  // namespace

// The key names must match those in FeedbackFromJson. Subject and PicCids are left out, so they do
// not survive a round trip.
void to_json(nlohmann::json& j, const FeedbackMessage& m) {
  j = nlohmann::json{{"type", m.Type},
                     {"desc", m.Desc},
                     {"contact", m.Contact},
                     {"pics", m.Pics},
                     {"attachment", m.Attachment},
                     {"withLog", m.WithLog},
                     {"connect_type", m.ConnectType},
                     {"version", m.Version}};
}

utilx::Result<FeedbackMessage> FeedbackFromJson(const nlohmann::json& j) {
  try {
    if (!j.is_object()) return utilx::Fail(utilx::Error::New("feedback message: not an object"));
    FeedbackMessage m;
    // An absent or null key leaves the field as it is. A wrong type makes get_to throw, which the
    // catch below turns into a failed result.
    auto take = [&](const char* key, auto& field) {
      if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
    };
    take("type", m.Type);
    take("desc", m.Desc);
    take("contact", m.Contact);
    take("pics", m.Pics);
    take("attachment", m.Attachment);
    take("withLog", m.WithLog);
    take("connect_type", m.ConnectType);
    take("version", m.Version);
    return m;
  } catch (const nlohmann::json::exception& e) {
    return utilx::Fail(utilx::Error::New(fmt::format("feedback message: {}", e.what())));
  }
}

void UseSmtp() {
  ClientConfig cfg;
  cfg.Host = utilx::GetEnv("SMTP_HOST");
  cfg.User = utilx::GetEnv("SMTP_USER");
  cfg.Pass = utilx::GetEnv("SMTP_PASS");
  // Copied here because cfg is moved into the client on the next line.
  std::string mailbox = cfg.User;
  auto client = Client::New(std::move(cfg));
  {
    std::lock_guard g(gMu);
    gMailbox = mailbox;
    gClient = client ? *client : nullptr;
  }
  if (client) utilx::logx::Info("mail client is ready.");
  else utilx::logx::Error("create  mail client fail", "err", client.error());
}

std::shared_ptr<const Client> MailClient() {
  std::lock_guard g(gMu);
  return gClient;
}

std::string Mailbox() {
  std::lock_guard g(gMu);
  return gMailbox;
}

utilx::Status SendFeedbackMessage(const utilx::Context& ctx, FeedbackMessage& msg) {
  FeedbackDeps deps;
  deps.Mailbox = Mailbox();
  // The lambda holds its own reference, so the client stays alive as long as deps.Send does,
  // whatever happens to the global.
  if (auto c = MailClient())
    deps.Send = [c](const utilx::Context& x, std::string_view from, const std::vector<std::string>& to,
                    std::string_view message) { return c->Send(x, from, to, message); };
  deps.ZipLogs = [](const utilx::Context& x) { return xlog::ZipAppLogs(x); };
  deps.Log = utilx::logx::Default();
  return SendFeedbackWith(ctx, msg, deps);
}

}  // namespace tunivo::smtp
