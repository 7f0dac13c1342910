// The feedback mail the page sends: a fault report or a wish, with pictures,
// an attachment and, for a fault, the program's logs.

#include "tunivo/app.h"
#include "tunivo/smtp/smtp.h"

namespace tunivo {

void App::bindFeedback(shell::Bridge& b) {
  b.Register("SendFeedback", [this](Json raw) -> ACK {
    auto msg = smtp::FeedbackFromJson(nlohmann::json::parse(raw.dump()));
    if (!msg) return ACK::Fail(msg.error().Text());
    log_->Info("[APP] SendFeedback", utilx::logx::Args("msg", raw.dump()));
    if (auto st = smtp::SendFeedbackMessage(Ctx(), *msg); !st) return ACK::Fail(st.error().Text());
    return ACK::Ok(nullptr);
  });
}

}  // namespace tunivo
