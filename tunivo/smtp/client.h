#pragma once
// SMTP over implicit TLS with PLAIN authentication; the server's certificate
// and host name are always checked.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::smtp {

struct ClientConfig {
  std::string Host;
  int Port = 465;
  std::string User;
  std::string Pass;  // never logged and never part of an error text
  // A PEM file of the authorities to trust instead of the system's; empty:
  // the system's.
  std::string CAFile;
};

class Client {
 public:
  // Checks the settings; no connection is made until Send.
  static utilx::Result<std::shared_ptr<Client>> New(ClientConfig cfg);

  // One session: connect, authenticate, send message to every recipient,
  // disconnect. Ends early when ctx ends; bounded by MailSendBound.
  utilx::Status Send(const utilx::Context& ctx, std::string_view from, const std::vector<std::string>& to,
                     std::string_view message) const;

  const std::string& Host() const { return cfg_.Host; }
  int Port() const { return cfg_.Port; }

 private:
  explicit Client(ClientConfig cfg) : cfg_(std::move(cfg)) {}
  // Texts from the library with any trace of the password removed.
  std::string Scrub(std::string text) const;

  ClientConfig cfg_;
};

}  // namespace tunivo::smtp
