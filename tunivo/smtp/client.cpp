/*
 * Sends mail with libcurl over a TLS connection, one blocking transfer per call. Client::New
 * checks the configuration and initialises libcurl, so Send can rely on a usable host, port and
 * login. Send checks the envelope, then sets up a session of its own in which ReadBody feeds the
 * message and Progress watches the caller's context. Failures of the transfer pass through Scrub,
 * which takes the password out of the text.
 */
#include "tunivo/smtp/client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "utilx/settings.h"

namespace tunivo::smtp {
namespace {

// The host is pasted into a URL, so characters that would end or split the host part, such as /
// and @, are refused. A colon is accepted only inside brackets: "[::1]" passes, "[]" fails on its
// length of 2.
bool ValidHost(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  if (h.front() == '[' && h.back() == ']') {
    for (char c : h.substr(1, h.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    return h.size() > 2;
  }
  if (h.front() == '-' || h.front() == '.') return false;
  for (char c : h)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

std::once_flag gCurlInit;
// Keeps the outcome of the single initialisation, so that later calls of New report the same
// failure instead of going on.
CURLcode gCurlInitCode = CURLE_OK;

// An envelope address must stay one argument of its SMTP command.
bool SafeEnvelope(std::string_view a) {
  if (a.empty()) return false;
  for (unsigned char c : a)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>') return false;
  return true;
}

struct Upload {
  std::string_view data;
  size_t pos = 0;
};

// Hands out the next piece and moves pos along; 0 tells libcurl that the body is finished. A body
// of 10 bytes read through a 4-byte buffer goes out as 4, 4, 2 and then 0.
size_t ReadBody(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t len = std::min(size * n, u->data.size() - u->pos);
  std::copy_n(u->data.data() + u->pos, len, buf);
  u->pos += len;
  return len;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A value other than 0 makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK, which
  // Send looks for.
  return static_cast<const utilx::Context*>(user)->Done() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

utilx::Result<std::shared_ptr<Client>> Client::New(ClientConfig cfg) {
  if (!ValidHost(cfg.Host)) return utilx::Fail(utilx::Error::New(fmt::format("smtp: invalid host \"{}\"", cfg.Host)));
  if (cfg.Port <= 0 || cfg.Port > 65535) return utilx::Fail(utilx::Error::New("smtp: invalid port"));
  if (cfg.User.empty()) return utilx::Fail(utilx::Error::New("smtp: empty user"));
  if (cfg.Pass.empty()) return utilx::Fail(utilx::Error::New("smtp: empty password"));
  std::call_once(gCurlInit, [] { gCurlInitCode = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (gCurlInitCode != CURLE_OK)
    return utilx::Fail(utilx::Error::New(fmt::format("smtp: {}", curl_easy_strerror(gCurlInitCode))));
  return std::shared_ptr<Client>(new Client(std::move(cfg)));
}

std::string Client::Scrub(std::string text) const {
  if (cfg_.Pass.empty()) return text;
  // The search goes on behind the five characters just written. With the password "x" it would
  // otherwise find its own replacement again and not end. An empty password returns above, since
  // it would match everywhere.
  for (size_t at = text.find(cfg_.Pass); at != std::string::npos; at = text.find(cfg_.Pass, at + 5))
    text.replace(at, cfg_.Pass.size(), "xxxxx");
  return text;
}

utilx::Status Client::Send(const utilx::Context& ctx, std::string_view from, const std::vector<std::string>& to,
                           std::string_view message) const {
  if (auto err = ctx.Err()) return utilx::Fail(err);
  if (to.empty()) return utilx::Fail(utilx::Error::New("smtp: no recipient"));
  if (!SafeEnvelope(from)) return utilx::Fail(utilx::Error::New("smtp: invalid sender"));
  for (const std::string& r : to)
    if (!SafeEnvelope(r)) return utilx::Fail(utilx::Error::New("smtp: invalid recipient"));
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return utilx::Fail(utilx::Error::New("smtp: cannot start a session"));

  std::unique_ptr<curl_slist, ListDeleter> rcpt;
  for (const std::string& r : to) {
    curl_slist* next = curl_slist_append(rcpt.get(), ("<" + r + ">").c_str());
    if (!next) return utilx::Fail(utilx::Error::New("smtp: out of memory"));
    // The append returns the head of the list, normally the one rcpt already owns. It is released
    // first because reset would otherwise free the list it is about to keep. On failure the old
    // list is untouched and rcpt frees it.
    rcpt.release();
    rcpt.reset(next);
  }

  long boundMs = static_cast<long>(utilx::GetSettings().MailSendBound.count());
  if (auto dl = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - std::chrono::steady_clock::now()).count();
    // The lower limit of 1 matters because libcurl takes a timeout of 0 as none. With a bound of
    // 30000, 5000 ms left give 5000, and a deadline 20 ms past gives 1.
    boundMs = std::clamp<long>(static_cast<long>(left), 1, boundMs);
  }

  const std::string url = fmt::format("smtps://{}:{}", cfg_.Host, cfg_.Port);
  const std::string mailFrom = fmt::format("<{}>", from);
  // libcurl copies the string options but keeps plain pointers to up, errbuf, the recipient list
  // and ctx, so these have to live until the transfer is over.
  Upload up{message, 0};
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtps");
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!cfg_.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, cfg_.CAFile.c_str());
  curl_easy_setopt(c, CURLOPT_USERNAME, cfg_.User.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, cfg_.Pass.c_str());
  curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, boundMs);
  // Progress is called only when NOPROGRESS is switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);

  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return utilx::Ok();
  // An abort caused by the context returns the context's own error, so callers can tell a cancel
  // or a deadline from a mail failure.
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Err()) return utilx::Fail(ctx.Err());
  std::string text = curl_easy_strerror(rc);
  if (errbuf[0] != '\0') text += fmt::format(": {}", errbuf);
  return utilx::Fail(utilx::Error::New(Scrub(fmt::format("smtp {}:{}: {}", cfg_.Host, cfg_.Port, text))));
}

}  // namespace tunivo::smtp
