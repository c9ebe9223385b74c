/*
 * Carries out requests synchronously, one hop at a time, following redirects itself. execute takes
 * a budget unit, has resolve_and_validate check the URL and its addresses, then loops: take a
 * per-host permit, run the hop, and either return the response or check the redirect target and go
 * round again. The method, body and headers live outside that loop, so what a redirect changes in
 * them holds for the hops after it. A final response is also searched for signs of a Cloudflare
 * challenge, which are reported beside the body rather than as an error.
 */
#include "zelvik/http/client.hpp"

#include <algorithm>
#include <array>

#include "transfer.hpp"
#include "zelvik/security/guard.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::http {

namespace {

constexpr std::string_view kDefaultUserAgent = "zelvik-engine/0.1";

// Folds ASCII letters only, so the result doesn't depend on the locale and bytes above 127 must
// match exactly.
bool iequals(std::string_view a, std::string_view b) noexcept {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string_view host_text(const support::Url& url) { return url.hostname(); }

constexpr std::string_view kChallengeMarkers[] = {"challenge-platform", "/cdn-cgi/challenge",
                                                  "cf-turnstile", "just a moment"};

// Searches ASCII-lowered bytes, a block at a time (a whole lowered copy of a large body costs
// more in fresh pages than the search itself). That finds exactly what searching the fully
// lower-cased lossy UTF-8 decoding would: the markers are ASCII, no non-ASCII character
// lower-cases to a sequence that completes one, and replacement characters never stand in for
// ASCII bytes.
bool has_challenge_marker(std::string_view body) {
  constexpr std::size_t kBlock = 64 * 1024;
  // Both "challenge-platform" and "/cdn-cgi/challenge" have 18 characters, so 17 bytes carried
  // over are enough to complete a marker cut by a block's end. A longer marker in the list needs a
  // larger value here.
  constexpr std::size_t kOverlap = 17;  // longest marker minus one
  std::string window;
  window.reserve(kBlock + kOverlap);
  for (std::size_t pos = 0; pos < body.size();) {
    // For a body of 100000 bytes the windows are 0 to 65536 and then 65519 to 100000; a marker
    // starting at 65530 is cut in the first and whole in the second.
    const std::size_t from = pos < kOverlap ? 0 : pos - kOverlap;
    const std::size_t to = std::min(body.size(), pos + kBlock);
    window.assign(body.substr(from, to - from));
    for (char& c : window)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    for (std::string_view marker : kChallengeMarkers)
      if (window.find(marker) != std::string::npos) return true;
    pos = to;
  }
  return false;
}

}  // namespace

// --- request and response -----------------------------------------------------------------

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) & {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Chosen for temporaries, so that calls can be chained straight after get(). It appends like the
// other overload: a repeated name gives two headers.
HttpRequest&& HttpRequest::header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

HttpRequest& HttpRequest::with_referer(std::string value) & {
  referer = std::move(value);
  forward_referer = true;
  return *this;
}

HttpRequest&& HttpRequest::with_referer(std::string value) && {
  // Inside this function *this is an lvalue, so the call picks the & overload and doesn't recurse.
  with_referer(std::move(value));
  return std::move(*this);
}

// The first match wins when a name occurs more than once; the value is returned as a copy.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::string_view to_string(CloudSignal signal) noexcept {
  switch (signal) {
    case CloudSignal::None: return "none";
    case CloudSignal::CfMitigated: return "cf-mitigated";
    case CloudSignal::Challenge: return "challenge";
  }
  return "none";
}

// Compares whole names in any case: "Cookie" matches, "x-cookie" does not. execute uses it to
// choose what is dropped when a redirect changes origin.
bool is_sensitive_header(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 12> kSensitive = {
      "cookie",       "cookie2",      "authorization", "proxy-authorization",
      "api-key",      "apikey",       "x-api-key",     "x-secret",
      "auth-token",   "x-auth-token", "x-api-secret",  "x-access-token"};
  return std::any_of(kSensitive.begin(), kSensitive.end(),
                     [&](std::string_view s) { return iequals(s, name); });
}

// The header decides by its presence alone, whatever its value, and spares the search of the body.
CloudSignal detect_cloudflare(const HeaderPairs& headers, std::string_view body) {
  for (const auto& [name, value] : headers)
    if (iequals(name, "cf-mitigated")) return CloudSignal::CfMitigated;
  if (has_challenge_marker(body)) return CloudSignal::Challenge;
  return CloudSignal::None;
}

// --- client ---------------------------------------------------------------------------------

ZelvikHttpClient::ZelvikHttpClient() : ZelvikHttpClient(HttpClientOptions{}) {}

// A null policy means the system's. That is settled before the trust roots are loaded, since they
// are asked of the policy; loading them here lets the requests of this client share them.
ZelvikHttpClient::ZelvikHttpClient(HttpClientOptions options,
                                   std::shared_ptr<const NetworkPolicy> policy)
    : options_(options), limiter_(options.max_per_host), policy_(std::move(policy)) {
  detail::ensure_curl_initialised();
  if (!policy_) policy_ = system_network_policy();
  roots_ = detail::load_trust_roots(policy_->trusted_roots_pem());
}

ZelvikHttpClient ZelvikHttpClient::with_options(HttpClientOptions options) {
  return ZelvikHttpClient(options);
}

// Turns a URL into a hop holding the URL as the guard returned it and the addresses that passed
// the check, so that the transfer is handed checked addresses rather than just a name. Fails if
// any step does; the hop is never returned with an empty address list.
std::variant<PinnedHop, HttpError> ZelvikHttpClient::resolve_and_validate(
    const support::Url& url) const {
  auto checked = security::validate_url(url.href());
  if (auto* err = std::get_if<security::SecurityError>(&checked)) return HttpError::security(*err);
  PinnedHop hop{std::get<support::Url>(std::move(checked)), {}};
  const support::Url& u = hop.url;
  if (!u.has_host() || u.hostname().empty())
    return HttpError::invalid_request("missing host in " + u.href());
  const std::uint16_t port = u.port().value_or(443);

  // A literal address needs no lookup but takes the same check as a resolved one.
  if (u.host_kind() == support::HostKind::Ipv4 || u.host_kind() == support::HostKind::Ipv6) {
    security::IpAddress ip = u.host_kind() == support::HostKind::Ipv4
                                 ? security::IpAddress(u.ipv4())
                                 : security::IpAddress(u.ipv6());
    if (auto err = policy_->validate(ip)) return HttpError::security(*err);
    hop.addrs.push_back({ip, port});
    return hop;
  }

  const std::string host(host_text(u));
  auto answer = policy_->resolve(host, port);
  if (auto* err = std::get_if<std::string>(&answer))
    return HttpError::network("DNS lookup failed for " + host + ": " + *err);
  auto& addrs = std::get<std::vector<SocketAddress>>(answer);
  if (addrs.empty()) return HttpError::network("DNS lookup returned no addresses for " + host);
  for (auto& a : addrs) {
    // One refused address refuses the whole hop, even when others in the answer are public; the
    // rest are not used without it.
    if (auto err = policy_->validate(a.ip)) return HttpError::security(*err);
    // The URL's port replaces whatever port the policy's answer carried.
    a.port = port;
  }
  hop.addrs = std::move(addrs);
  return hop;
}

std::variant<HttpResponse, HttpError> ZelvikHttpClient::execute(
    const HttpRequest& request, const std::optional<RequestBudget>& budget) const {
  // One unit pays for the whole call, redirects included. It is taken before the request is looked
  // at, so an invalid URL costs a unit too.
  if (budget) {
    if (auto err = budget->consume()) return *err;
  }
  const std::string_view url_text = support::trim(request.url);
  if (url_text.empty()) return HttpError::invalid_request("empty URL");
  // Upper case matters further down, where the redirect rule compares with "POST": a request made
  // with " post " must match it.
  std::string method = support::to_upper(support::trim(request.method));
  if (!detail::is_token(method)) return HttpError::invalid_request("invalid HTTP method");
  std::optional<std::string> body = request.body;

  auto parsed = support::Url::parse(url_text);
  if (auto* err = std::get_if<support::UrlError>(&parsed))
    return HttpError::security(
        security::SecurityError::invalid_url(std::string(support::url_error_text(*err))));
  auto first = resolve_and_validate(std::get<support::Url>(parsed));
  if (auto* err = std::get_if<HttpError>(&first)) return *err;
  PinnedHop hop = std::get<PinnedHop>(std::move(first));

  // A copy, because redirects to another origin remove entries while the request itself is const.
  HeaderPairs headers = request.headers;
  const bool send_referer = request.forward_referer && request.referer.has_value();
  std::size_t redirects = 0;

  for (;;) {
    auto acquired = limiter_.try_acquire(normalize_host_key(host_text(hop.url)));
    if (auto* err = std::get_if<HttpError>(&acquired)) return *err;
    // Lives until the end of this pass, so it is given back before the next hop asks for its own.
    // With a limit of 1, a redirect to the same host would otherwise be refused by the permit of
    // the hop before it.
    const PerHostPermit permit = std::get<PerHostPermit>(std::move(acquired));

    detail::HopRequest hr;
    hr.hop = &hop;
    hr.method = method;
    hr.headers = headers;
    const bool has_user_agent = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
      return iequals(h.first, "user-agent");
    });
    // Referer and User-Agent go into this hop's copy, not into `headers`; added there, they would
    // pile up with each redirect.
    if (send_referer) hr.headers.emplace_back("Referer", *request.referer);
    if (!has_user_agent) hr.headers.emplace_back("User-Agent", std::string(kDefaultUserAgent));
    // Borrowed from the local `body`, which is reset only after the hop has run.
    hr.body = body ? &*body : nullptr;
    hr.timeout = options_.timeout;
    hr.max_body = options_.max_response_bytes;
    hr.policy = policy_.get();
    hr.roots = roots_.get();

    auto sent = detail::run_hop(hr);
    if (auto* err = std::get_if<HttpError>(&sent)) return *err;
    detail::HopResponse& res = std::get<detail::HopResponse>(sent);

    if (!res.redirect) {
      HttpResponse out;
      out.status = res.status;
      // Must come before the moves below, which empty the headers and body it reads.
      out.cloud_signal = detect_cloudflare(res.headers, res.body);
      out.cloud_blocked = out.cloud_signal != CloudSignal::None;
      out.headers = std::move(res.headers);
      out.body = std::move(res.body);
      out.final_url = hop.url.href();
      return out;
    }

    // Tested before counting: with a limit of 5, five redirects are followed and a sixth is an
    // error. A limit of 0 refuses the first.
    if (redirects == options_.max_redirects) return HttpError::too_many_redirects(options_.max_redirects);
    std::string location;
    // Names are compared exactly here, not with iequals, so this relies on run_hop giving them in
    // lower case. The first one counts.
    for (const auto& [n, v] : res.headers)
      if (n == "location") {
        location = v;
        break;
      }
    auto target = hop.url.join(location);
    if (auto* err = std::get_if<support::UrlError>(&target))
      return HttpError::security(
          security::SecurityError::invalid_url(std::string(support::url_error_text(*err))));
    auto next = resolve_and_validate(std::get<support::Url>(target));
    if (auto* err = std::get_if<HttpError>(&next)) return *err;
    PinnedHop next_hop = std::get<PinnedHop>(std::move(next));

    // The removal lasts: a chain that leaves an origin and later comes back to it doesn't get the
    // credentials again. It must be done before `hop` is overwritten, as it needs both origins.
    if (next_hop.url.origin() != hop.url.origin()) {
      std::erase_if(headers, [](const auto& h) { return is_sensitive_header(h.first); });
    }
    ++redirects;
    // A 303 makes any method a GET, a 301 or 302 only a POST, and the body goes with it. Other
    // redirects, such as 307, repeat the method and body unchanged.
    if (res.status == 303 || ((res.status == 301 || res.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
    hop = std::move(next_hop);
  }
}

}  // namespace zelvik::http
