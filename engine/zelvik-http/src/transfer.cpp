#include "transfer.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "zelvik/support/text.hpp"

namespace zelvik::http::detail {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using ListPtr = std::unique_ptr<curl_slist, CurlDeleter>;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string ascii_lower(std::string_view s) { return support::ascii_lower(s); }

// Response header values are reported only when made of visible ASCII and tabs.
std::string sanitise_value(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
  return std::string(v);
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

std::optional<SocketAddress> from_sockaddr(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    return SocketAddress{support::Ipv4Address{ntohl(sin->sin_addr.s_addr)}, ntohs(sin->sin_port)};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::uint8_t octets[16];
    std::memcpy(octets, sin6->sin6_addr.s6_addr, 16);
    return SocketAddress{support::Ipv6Address::from_octets(octets), ntohs(sin6->sin6_port)};
  }
  return std::nullopt;
}

// Writes `a` into curl's address slot, which has room for any sockaddr (it is a
// sockaddr_storage inside curl).
void to_sockaddr(const SocketAddress& a, curl_sockaddr* out) {
  if (const auto* v4 = std::get_if<support::Ipv4Address>(&a.ip)) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(a.port);
    sin.sin_addr.s_addr = htonl(v4->value);
    out->family = AF_INET;
    out->addrlen = sizeof sin;
    std::memcpy(&out->addr, &sin, sizeof sin);
  } else {
    const auto& pieces = std::get<support::Ipv6Address>(a.ip).pieces;
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(a.port);
    for (int i = 0; i < 8; ++i) {
      sin6.sin6_addr.s6_addr[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
      sin6.sin6_addr.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
    }
    out->family = AF_INET6;
    out->addrlen = sizeof sin6;
    std::memcpy(&out->addr, &sin6, sizeof sin6);
  }
}

struct Transfer {
  const HopRequest* req = nullptr;
  // Response head being read; 1xx heads are replaced by the next one.
  unsigned status = 0;
  HeaderPairs headers;
  bool head_done = false;
  bool redirect = false;
  bool too_large = false;
  bool refused_address = false;
  std::string body;
};

std::size_t read_header_line(Transfer* t, std::string_view line) {
  const std::size_t len = line.size();
  if (t->head_done || line.empty()) return len;  // trailers
  if (line.substr(0, 5) == "HTTP/") {
    t->status = 0;
    t->headers.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      unsigned code = 0;
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + static_cast<unsigned>(line[i] - '0');
      }
      t->status = code;
    }
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    if (t->status >= 100 && t->status < 200) return len;  // an interim head; the real one follows
    t->head_done = true;
    if (is_redirect_status(t->status)) {
      for (const auto& [name, value] : t->headers) {
        if (name == "location") {
          // Stop here: a redirect's body is never read.
          t->redirect = true;
          return 0;
        }
      }
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // Obsolete line folding continues the previous value.
    auto& last = t->headers.back().second;
    std::string_view more = trim_ows(line);
    if (!last.empty() && !more.empty()) last = sanitise_value(last + " " + std::string(more));
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->headers.emplace_back(ascii_lower(line.substr(0, colon)),
                          sanitise_value(trim_ows(line.substr(colon + 1))));
  if (t->headers.back().first == "content-length") {
    // Size the body once; never beyond the cap, whatever the peer announces.
    const std::string& v = t->headers.back().second;
    const bool digits =
        std::all_of(v.begin(), v.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (!v.empty() && v.size() <= 18 && digits)
      t->body.reserve(std::min<std::size_t>(std::stoull(v), t->req->max_body));
  }
  return len;
}

// libcurl is C: nothing may be thrown through it, so a failure here aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  try {
    return read_header_line(static_cast<Transfer*>(user), std::string_view(data, size * n));
  } catch (...) {
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (len > t->req->max_body - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  try {
    t->body.append(data, len);
  } catch (...) {
    return 0;
  }
  return len;
}

// Called instead of socket(2): only an address the hop validated may be dialled, and the
// policy decides where that connection really goes.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto wanted = from_sockaddr(&address->addr);
  const auto& pinned = t->req->hop->addrs;
  if (!wanted || std::find(pinned.begin(), pinned.end(), *wanted) == pinned.end()) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  std::optional<SocketAddress> target;
  try {
    target = t->req->policy->dial_target(*wanted);
  } catch (...) {
  }
  if (!target) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  to_sockaddr(*target, address);
  return ::socket(address->family, address->socktype, address->protocol);
}

std::string resolve_entry(const PinnedHop& hop) {
  const support::Url& url = hop.url;
  std::string entry = url.hostname() + ":" + std::to_string(url.port_or_default().value_or(443)) + ":";
  for (std::size_t i = 0; i < hop.addrs.size(); ++i) {
    if (i > 0) entry += ',';
    const std::string ip = ip_to_string(hop.addrs[i].ip);
    entry += std::holds_alternative<support::Ipv6Address>(hop.addrs[i].ip) ? "[" + ip + "]" : ip;
  }
  return entry;
}

bool has_header(const HeaderPairs& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return ascii_lower(h.first) == lower_name; });
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

}  // namespace

class TrustRoots {
 public:
  explicit TrustRoots(X509_STORE* store) : store_(store) {}
  ~TrustRoots() { X509_STORE_free(store_); }
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;
  X509_STORE* store() const noexcept { return store_; }

 private:
  X509_STORE* store_;
};

std::shared_ptr<const TrustRoots> load_trust_roots(const std::optional<std::string>& pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (!pem) {
    // OpenSSL's built-in locations, not X509_STORE_set_default_paths, which would also obey
    // SSL_CERT_FILE and SSL_CERT_DIR from the environment.
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
  } else if (BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()))) {
    // An unreadable bundle leaves the store empty, so that nothing verifies.
    if (STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr)) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
        if (X509* cert = sk_X509_INFO_value(infos, i)->x509) X509_STORE_add_cert(store, cert);
      sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
  }
  return std::make_shared<const TrustRoots>(store);
}

bool is_redirect_status(unsigned status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_token(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::variant<HopResponse, HttpError> run_hop(const HopRequest& req) {
  // libcurl sends CR, LF and NUL inside header lines as given, which would let a value smuggle
  // extra headers or a second request, so such headers are refused before anything is sent.
  ListPtr header_list;
  auto add_line = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return false;
    header_list.release();
    header_list.reset(next);
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name)) return HttpError::network("invalid HTTP header name " + support::quoted(name));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return HttpError::network("invalid HTTP header value for " + name);
    // "Name;" is curl's way of sending a header with an empty value.
    if (!add_line(trim_ows(value).empty() ? name + ";" : name + ": " + value))
      return HttpError::network("out of memory");
  }
  // curl's own additions that the request did not ask for.
  if (!has_header(req.headers, "expect")) add_line("Expect:");
  if (req.body != nullptr && !has_header(req.headers, "content-type")) add_line("Content-Type:");

  CurlPtr h(curl_easy_init());
  if (!h) return HttpError::network("cannot create a connection client");
  ListPtr resolve;
  const bool host_is_name = req.hop->url.host_kind() == support::HostKind::Domain;
  if (host_is_name && !req.hop->addrs.empty())
    resolve.reset(curl_slist_append(nullptr, resolve_entry(*req.hop).c_str()));

  Transfer t;
  t.req = &req;
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string url = req.hop->url.href_without_fragment();

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // never an environment proxy
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // bodies are returned as received
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // curl reads 0 as "no time-out"; every hop must end within a bounded time.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, req.timeout.count())));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // curl loads no roots of its own; the client's store is installed in the TLS context.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  if (req.roots == nullptr) return HttpError::network("no trusted roots");
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, req.roots->store());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // The curl tool's receive buffer: fewer wake-ups per large body than the 16 KiB default.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 102400L);
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (req.body != nullptr) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (t.too_large) return HttpError::response_too_large(req.max_body);
  if (rc != CURLE_OK && !(t.redirect && rc == CURLE_WRITE_ERROR)) {
    if (t.refused_address) return HttpError::network("connection to an unvalidated address refused");
    return HttpError::network(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  HopResponse out;
  out.status = static_cast<std::uint16_t>(t.status);
  out.headers = std::move(t.headers);
  out.body = std::move(t.body);
  out.redirect = t.redirect;
  return out;
}

}  // namespace zelvik::http::detail
