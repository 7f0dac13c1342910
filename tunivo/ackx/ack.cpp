/*
 * Turns an operation's value and error into a reply, and a reply into JSON whose optional keys
 * appear only when set.
 */
#include "tunivo/ackx/ack.h"

namespace tunivo::ackx {

nlohmann::ordered_json ToJson(const ACK& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = a.OK;
  j["data"] = a.DATA;
  if (a.HasDATA_ || !a.DATA_.is_null()) j["data_"] = a.DATA_;
  if (!a.Od.is_null()) j["od"] = a.Od;
  return j;
}

ACK ToACK(nlohmann::ordered_json value, const utilx::Error& err) {
  if (err) {
    ACK a{false, err.Text(), std::move(value), nullptr};
    // Without the flag, a null value would drop out of the failure reply.
    a.HasDATA_ = true;
    return a;
  }
  return ACK::Ok(std::move(value));
}

ACK ToACK(const utilx::Error& err) {
  if (err) return ACK::Fail(err.Text());
  return ACK::Ok(nullptr);
}

}  // namespace tunivo::ackx
