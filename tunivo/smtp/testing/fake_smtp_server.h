/*
 * Runs one background thread that accepts a connection, completes the TLS handshake and answers
 * SMTP commands line by line until the client quits or goes away, then takes the next. The
 * constructor listens before it starts the thread, so clients can connect to the port as soon as
 * it returns. Finished messages go into a list under a mutex, from which tests take copies.
 * Credentials and addresses are recorded as they arrive and not checked.
 */
#pragma once
// A mail server for tests on a loopback port: implicit TLS with the
// certificate it is given, PLAIN authentication, and every message it takes
// kept with its envelope and the credentials it came with. A handshake the
// client refuses is counted.

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "tunivo/smtp/mime_reader_test_util.h"

namespace tunivo::smtp::testing {

struct Received {
  std::string user, pass;  // from AUTH PLAIN
  std::string from;
  std::vector<std::string> to;
  std::string data;  // dot-stuffing undone
};

class FakeSmtpServer {
 public:
  // Both arguments are paths of PEM files, not the PEM text itself.
  FakeSmtpServer(const std::string& certPem, const std::string& keyPem) {
    // A client that refuses the certificate hangs up while the server
    // writes; that must end the session, not the test.
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certPem.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, keyPem.c_str(), SSL_FILETYPE_PEM);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // The address was bound with port 0, which lets the kernel pick a free port; it is read back
    // here for Port().
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    th_ = std::thread([this] { serve(); });
  }
  ~FakeSmtpServer() {
    // The flag goes up first, because the failing accept sends the loop back to test it. The join
    // comes before the context is freed, since a running session still uses it.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    th_.join();
    SSL_CTX_free(ctx_);
  }
  int Port() const { return port_; }
  int FailedHandshakes() const { return failedHandshakes_; }
  std::vector<Received> Messages() {
    std::lock_guard g(mu_);
    return messages_;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // A client that falls silent makes a read fail after five seconds, which ends its session
      // and bounds how long it can hold up the join.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) session(ssl);
      else ++failedHandshakes_;
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(c);
    }
  }

  static void send(SSL* ssl, const std::string& s) { SSL_write(ssl, s.data(), static_cast<int>(s.size())); }

  // One line without its CRLF; false when the client went away.
  bool line(SSL* ssl, std::string& buf, std::string& out) {
    // A read may bring several lines or half of one. What follows the first CRLF stays in buf for
    // the next call, so the caller must pass the same buffer throughout a session.
    for (;;) {
      size_t nl = buf.find("\r\n");
      if (nl != std::string::npos) {
        out = buf.substr(0, nl);
        buf.erase(0, nl + 2);
        return true;
      }
      char chunk[4096];
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  // For "\0box\0pw" the zero bytes sit at 0 and 4, which gives the user "box" and the password
  // "pw". Without two zero bytes the credentials stay unset.
  void auth(Received& r, const std::string& b64) {
    std::string plain = testutil::Base64Decode(b64);  // authzid \0 user \0 pass
    size_t a = plain.find('\0'), b = plain.find('\0', a + 1);
    if (a == std::string::npos || b == std::string::npos) return;
    r.user = plain.substr(a + 1, b - a - 1);
    r.pass = plain.substr(b + 1);
  }

  void session(SSL* ssl) {
    std::string buf, l;
    Received r;
    send(ssl, "220 localhost ESMTP test\r\n");
    while (line(ssl, buf, l)) {
      std::string verb = l.substr(0, l.find(' '));
      for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (verb == "EHLO" || verb == "HELO") {
        // The dash after 250 announces a further line, the blank marks the last. AUTH PLAIN must
        // be offered here for a client to know it may log in.
        send(ssl, "250-localhost\r\n250 AUTH PLAIN\r\n");
      } else if (verb == "AUTH") {
        // "AUTH PLAIN " is 11 characters long. A client may send the credentials right behind it
        // or wait for the 334 reply and send them on a line of their own.
        std::string rest = l.size() > 11 ? l.substr(11) : "";
        if (rest.empty()) {
          send(ssl, "334 \r\n");
          if (!line(ssl, buf, rest)) return;
        }
        auth(r, rest);
        send(ssl, "235 2.7.0 accepted\r\n");
      } else if (verb == "MAIL") {
        r.from = l.substr(l.find(':') + 1);
        send(ssl, "250 ok\r\n");
      } else if (verb == "RCPT") {
        r.to.push_back(l.substr(l.find(':') + 1));
        send(ssl, "250 ok\r\n");
      } else if (verb == "DATA") {
        send(ssl, "354 go on\r\n");
        // A lone dot ends the message. The sender doubles a leading dot, so "..x" is stored as
        // ".x"; each line gets back the CRLF that line() removed.
        std::string data;
        while (line(ssl, buf, l) && l != ".") data += (l.starts_with("..") ? l.substr(1) : l) + "\r\n";
        r.data = data;
        {
          // Stored before the reply goes out, so a test whose client has seen "250 queued" finds
          // the message in Messages().
          std::lock_guard g(mu_);
          messages_.push_back(r);
        }
        send(ssl, "250 queued\r\n");
      } else if (verb == "QUIT") {
        send(ssl, "221 bye\r\n");
        return;
      } else {
        send(ssl, "250 ok\r\n");
      }
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::thread th_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failedHandshakes_{0};
  std::mutex mu_;
  std::vector<Received> messages_;
};

}  // namespace tunivo::smtp::testing
