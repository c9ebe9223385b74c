/*
 * Sends one POST through libcurl and folds the outcome into either a reply or a bare failure kind,
 * beside small helpers that judge addresses and scrub texts. A post parses the address, builds the
 * header list, sets up a fresh easy handle and performs it; the two callbacks fill a Transfer on
 * the stack, whose head flag later decides whether an unlisted curl error means a failed request
 * or a broken body. Handle and list belong to the call, so calls share only the object's settings,
 * which post just reads, and the process-wide curl set-up.
 */
#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "zelvik/support/url.hpp"

namespace zelvik::health::detail {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Shared between post and both callbacks through a raw pointer, so it has to outlive
// curl_easy_perform.
struct Transfer {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
  bool got_head = false;
};

// A piece that would pass the cap is dropped whole: with a cap of 10 and 8 bytes held, 2 more fit,
// but a piece of 3 is refused and the 8 stay.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

// The status line comes through here too, so the flag is set as soon as any of the head arrives.
// Returning less than the full size would make curl abort.
std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->got_head = true;
  return size * count;
}

HttpFailure failure(HttpFailure::Kind kind) { return HttpFailure{kind, 0}; }

}  // namespace

// curl reads a time-out of 0 as no limit at all, hence the floor of one millisecond.
BlockingHttp::BlockingHttp(std::chrono::milliseconds timeout, std::optional<std::string> trust_pem,
                           std::size_t max_body)
    : timeout_(std::max(timeout, std::chrono::milliseconds(1))), trust_pem_(std::move(trust_pem)), max_body_(max_body) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::variant<HttpReply, HttpFailure> BlockingHttp::post(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
    std::string_view body) const {
  // curl reads an address by its own rules ("host\@other" is a user name and the host "other"),
  // so it gets our parser's serialisation: the same address every check was made on.
  const auto parsed = support::Url::parse(url);
  const auto* address = std::get_if<support::Url>(&parsed);
  if (address == nullptr || !address->has_host()) return failure(HttpFailure::Kind::Request);
  const std::string target = address->href_without_fragment();

  std::unique_ptr<curl_slist, ListDeleter> list;
  for (const auto& [name, value] : headers) {
    // curl sends CR, LF and NUL inside a header line as given, which would split the request.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return failure(HttpFailure::Kind::Request);
    }
    curl_slist* next = curl_slist_append(list.get(), (name + ": " + value).c_str());
    if (next == nullptr) return failure(HttpFailure::Kind::Request);
    // Append usually returns the head already held, so a reset without the release would free the
    // list just extended. On a null result the old list is untouched and still owned.
    list.release();
    list.reset(next);
  }
  // A name with no value removes the header curl would add itself, so a large body is not held
  // back waiting for a 100 Continue.
  for (const char* line : {"Expect:"}) {
    curl_slist* next = curl_slist_append(list.get(), line);
    if (next == nullptr) return failure(HttpFailure::Kind::Request);
    list.release();
    list.reset(next);
  }

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return failure(HttpFailure::Kind::Request);
  CURL* c = handle.get();
  Transfer t;
  t.max_body = max_body_;
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the parser has already resolved dot segments
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer therefore comes back as an ordinary reply, and the headers go to no second host.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob pem{};
  if (trust_pem_) {
    // With NOCOPY curl reads the member's own bytes, so the string must stay unchanged until the
    // transfer ends.
    pem.data = const_cast<char*>(trust_pem_->data());
    pem.len = trust_pem_->size();
    pem.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &pem);
    // Without this, curl's default certificate directory could add roots to the given ones.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The view need not end in NUL, so the size is given; curl does not copy the bytes either.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    switch (rc) {
      // This holds even after the head has arrived: a time-out discards any partial body.
      case CURLE_OPERATION_TIMEDOUT:
        return failure(HttpFailure::Kind::Timeout);
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        return failure(HttpFailure::Kind::Connect);
      case CURLE_TOO_MANY_REDIRECTS:
        return failure(HttpFailure::Kind::Redirect);
      case CURLE_BAD_CONTENT_ENCODING:
        return failure(HttpFailure::Kind::Decode);
      default:
        if (!t.got_head) return failure(HttpFailure::Kind::Request);
        break;  // past the head, whatever broke broke the body
    }
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpReply{static_cast<std::uint16_t>(status), std::move(t.body), rc != CURLE_OK};
}

bool is_credential_safe_url(std::string_view url) {
  const auto parsed = support::Url::parse(url);
  const auto* u = std::get_if<support::Url>(&parsed);
  if (u == nullptr) return false;
  if (u->scheme() == "https") return true;
  if (u->scheme() != "http" || !u->host_kind()) return false;
  switch (*u->host_kind()) {
    case support::HostKind::Ipv4:
      return (u->ipv4().value >> 24) == 127;
    case support::HostKind::Ipv6:
      return u->ipv6() == support::Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}};
    case support::HostKind::Domain:
      return u->hostname() == "localhost";
    default:
      return false;
  }
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto parsed = support::Url::parse(url);
  const auto* u = std::get_if<support::Url>(&parsed);
  if (u == nullptr || !u->has_host()) return std::nullopt;
  return u->origin();
}

std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
  static constexpr std::string_view kMark = "<redacted>";
  for (std::string_view secret : secrets) {
    // An empty secret matches at every position, so the loop below would insert marks without end.
    if (secret.empty()) continue;
    // The search resumes after the mark; otherwise a secret such as "red" would be found again
    // inside "<redacted>" for ever.
    for (std::size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + kMark.size())) {
      text.replace(p, secret.size(), kMark);
    }
  }
  return text;
}

}  // namespace zelvik::health::detail
