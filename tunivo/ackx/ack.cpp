#include "tunivo/ackx/ack.h"

namespace tunivo::ackx {

nlohmann::ordered_json ToJson(const ACK& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ok"] = a.OK;
  j["data"] = a.DATA;
  if (!a.DATA_.is_null()) j["data_"] = a.DATA_;
  if (!a.Od.is_null()) j["od"] = a.Od;
  return j;
}

}  // namespace tunivo::ackx
