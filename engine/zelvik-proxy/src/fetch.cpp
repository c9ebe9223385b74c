// Whole-body fetches for the buffered routes: capped, and abandoned when the session closes.
#include "upstream.hpp"
#include "zelvik/http/client.hpp"

namespace zelvik::proxy {
namespace {

constexpr std::size_t kReadWindow = 256 * 1024;

asio::awaitable<std::variant<Fetched, ProxyError>> fetch_whole(RequestCtx ctx, support::Url url,
                                                               std::shared_ptr<Session> session,
                                                               std::optional<std::string> range,
                                                               std::shared_ptr<Abort> abort) {
  const std::size_t cap = ctx.inner->client->options().max_response_bytes;
  auto opened = co_await fetch_stream(ctx, std::move(url), session, std::move(range), abort);
  if (auto* error = std::get_if<ProxyError>(&opened)) co_return std::move(*error);
  auto& response = std::get<UpstreamResponse>(opened);
  auto& pool = *ctx.rt->bodies;
  auto length = response.content_length();
  auto body = co_await read_body_capped(
      response, cap, pool.take(length && *length <= cap ? *length + 1 : kReadWindow));
  if (auto* error = std::get_if<ProxyError>(&body)) co_return std::move(*error);
  Fetched fetched;
  fetched.status = response.status;
  fetched.headers = std::move(response.headers);
  fetched.final_url = std::move(response.final_url);
  fetched.body = pool.share(std::move(std::get<std::string>(body)));
  co_return fetched;
}

}  // namespace

asio::awaitable<std::variant<std::string, ProxyError>> read_body_capped(UpstreamResponse& response,
                                                                        std::size_t cap,
                                                                        std::string buffer) {
  // `used` bytes of `body` are the body; the rest is room whose stale contents are not cleared,
  // as zero-filling it would cost a pass over the whole body.
  std::string body = std::move(buffer);
  std::size_t used = 0;
  std::optional<std::size_t> expected;
  if (auto length = response.content_length(); length && *length <= cap) {
    expected = static_cast<std::size_t>(*length);
    if (body.capacity() < *expected + 1) {
      body.clear();
      body.reserve(*expected + 1);
    }
  }
  for (;;) {
    // Room for one window, and one byte past the cap (or the announced length) so that an
    // oversized body shows itself.
    std::size_t room = std::min(kReadWindow, cap - used + 1);
    if (expected && used <= *expected) room = std::min(room, *expected - used + 1);
    if (body.size() < used + room) body.resize(used + room);
    auto got = co_await response.read_some(body.data() + used, room);
    if (auto* error = std::get_if<ProxyError>(&got)) co_return std::move(*error);
    const std::size_t n = std::get<std::size_t>(got);
    used += n;
    if (n == 0) {
      body.resize(used);
      co_return body;
    }
    if (used > cap) co_return ProxyError::body_too_large(cap);
  }
}

asio::awaitable<std::variant<Fetched, ProxyError>> fetch_bytes(RequestCtx ctx, support::Url url,
                                                               std::shared_ptr<Session> session,
                                                               std::optional<std::string> range) {
  auto abort = std::make_shared<Abort>();
  auto token = session->token;
  auto result = co_await race_token(std::move(token), abort,
                                    fetch_whole(std::move(ctx), std::move(url), std::move(session),
                                                std::move(range), abort));
  if (!result) co_return ProxyError::cancelled();
  co_return std::move(*result);
}

}  // namespace zelvik::proxy
