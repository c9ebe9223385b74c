// Whole-body fetches for the buffered routes: capped, and abandoned when the session closes.
#include <algorithm>

#include "upstream.hpp"
#include "zelvik/http/client.hpp"

namespace zelvik::proxy {
namespace {

// Buffer size asked for when the length is unknown or above the cap.
constexpr std::size_t kReadWindow = 256 * 1024;

// Opens the upstream response, reads its body into a pooled buffer and returns it as a shared,
// read-only string. An error from either step is passed on unchanged, and the HTTP status is
// copied without being judged here.
asio::awaitable<std::variant<Fetched, ProxyError>> fetch_whole(RequestCtx ctx, support::Url url,
                                                               std::shared_ptr<Session> session,
                                                               std::optional<std::string> range,
                                                               std::size_t cap,
                                                               std::shared_ptr<Abort> abort) {
  // The client's own limit wins when it is lower than the caller's.
  cap = std::min(cap, ctx.inner->client->options().max_response_bytes);
  auto opened = co_await fetch_stream(ctx, std::move(url), session, std::move(range), abort);
  if (auto* error = std::get_if<ProxyError>(&opened)) co_return std::move(*error);
  auto& response = std::get<UpstreamResponse>(opened);
  auto& pool = *ctx.rt->bodies;
  auto length = response.content_length();
  // With a cap of 4096, a length of 1000 asks the pool for 1001 bytes, while a length of 5000 asks
  // for kReadWindow instead. The pool may still return a smaller buffer, so this is a wish and not
  // a guarantee.
  auto body = co_await read_upstream_body(
      response, cap, pool.take(length && *length <= cap ? *length + 1 : kReadWindow));
  if (auto* error = std::get_if<ProxyError>(&body)) co_return std::move(*error);
  Fetched fetched;
  fetched.status = response.status;
  fetched.headers = std::move(response.headers);
  fetched.final_url = std::move(response.final_url);
  // Only a body read without error gets here; sharing it is what later returns its buffer to the
  // pool.
  fetched.body = pool.share(std::move(std::get<std::string>(body)));
  co_return fetched;
}

}  // namespace

asio::awaitable<std::variant<Fetched, ProxyError>> fetch_bytes(RequestCtx ctx, support::Url url,
                                                               std::shared_ptr<Session> session,
                                                               std::optional<std::string> range,
                                                               std::size_t cap) {
  auto abort = std::make_shared<Abort>();
  // Copied out first because session is moved in the call below, and C++ does not fix the order in
  // which arguments are evaluated.
  auto token = session->token;
  auto result = co_await race_token(std::move(token), abort,
                                    fetch_whole(std::move(ctx), std::move(url), std::move(session),
                                                std::move(range), cap, abort));
  // An empty result means the token ended the race before the fetch delivered anything.
  if (!result) co_return ProxyError::cancelled();
  co_return std::move(*result);
}

}  // namespace zelvik::proxy
