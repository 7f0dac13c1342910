#pragma once
// The process-wide mail client and the feedback mail sent through it.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tunivo/smtp/client.h"
#include "tunivo/xlog/zip_logs.h"
#include "utilx/context.h"
#include "utilx/error.h"
#include "utilx/logx/logger.h"

namespace tunivo::smtp {

struct FeedbackMessage {
  std::string Type;  // "bug" for a fault report, anything else a feature request
  std::string Desc;
  std::string Contact;
  std::vector<std::string> Pics;     // picture paths in display order
  std::string Attachment;            // one file path, empty for none
  std::vector<std::string> PicCids;  // filled while the mail is built
  bool WithLog = false;
  std::string ConnectType;
  std::string Version;
  std::string Subject;  // filled while the mail is built
};

void to_json(nlohmann::json& j, const FeedbackMessage& m);
// Missing keys keep their defaults; a key of the wrong type fails.
utilx::Result<FeedbackMessage> FeedbackFromJson(const nlohmann::json& j);

// The failure of every feedback mail when no mail client could be built.
extern const utilx::Error ErrNoMailClient;  // "mail client is not ready"

// Builds the mail client from SMTP_HOST, SMTP_USER and SMTP_PASS (each
// required: a missing one ends the process) and keeps it and the mailbox
// address for the life of the process. A client that cannot be built is only
// logged.
void UseSmtp();

// The process-wide client (none before UseSmtp or when it failed) and mailbox.
std::shared_ptr<const Client> MailClient();
std::string Mailbox();

// What a feedback mail needs from around it.
struct FeedbackDeps {
  // Sends the rendered message; empty when there is no mail client.
  std::function<utilx::Status(const utilx::Context&, std::string_view from, const std::vector<std::string>& to,
                              std::string_view message)>
      Send;
  std::string Mailbox;
  std::function<xlog::ZipOutcome(const utilx::Context&)> ZipLogs;
  std::shared_ptr<utilx::logx::Logger> Log;
};

// Composes and sends one feedback mail; fills Subject and PicCids of msg.
utilx::Status SendFeedbackWith(const utilx::Context& ctx, FeedbackMessage& msg, const FeedbackDeps& deps);

// SendFeedbackWith over the process-wide client, mailbox, log archive and
// default logger.
utilx::Status SendFeedbackMessage(const utilx::Context& ctx, FeedbackMessage& msg);

}  // namespace tunivo::smtp
