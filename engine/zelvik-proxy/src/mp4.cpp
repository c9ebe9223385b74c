// "stream.mp4": the player's range goes upstream, the upstream status and range headers come
// back, and the body streams through a 4-item channel with 'hev1' sample entries patched to
// 'hvc1' on the way. The file is never held in memory.
#include <boost/asio/detached.hpp>

#include "body_stream.hpp"
#include "handlers.hpp"
#include "upstream.hpp"
#include "zelvik/http/client.hpp"
#include "zelvik/proxy/mp4_hevc.hpp"

namespace zelvik::proxy {
namespace {

constexpr std::size_t kChannelItems = 4;
constexpr std::size_t kReadSize = 64 * 1024;

struct PumpStop {
  bool stopped = false;
};

// Reads the upstream body into the channel until it ends, the session closes or the player
// goes away. Dropping the response at the end closes the upstream connection.
asio::awaitable<void> pump(UpstreamResponse response, std::shared_ptr<Abort> abort,
                           std::shared_ptr<BodyChannel> channel, std::shared_ptr<CancelToken> token,
                           std::chrono::milliseconds read_timeout) {
  struct CloseSender {
    std::shared_ptr<BodyChannel> channel;
    ~CloseSender() { channel->close_sender(); }
  } close_sender{channel};
  auto ex = co_await asio::this_coro::executor;
  auto stop = std::make_shared<PumpStop>();
  auto registration = token->on_cancel([ex, stop, abort, channel] {
    asio::post(ex, [stop, abort, channel] {
      stop->stopped = true;
      abort->fire();  // closes the upstream connection under a pending read
      channel->stop_sender();
    });
  });

  HevcSampleEntryPatcher patcher;
  std::string buffer(kReadSize, '\0');
  for (;;) {
    if (stop->stopped) co_return;
    // The hop's time-out bounds each read of a long body, not the whole of it: a film streamed
    // at the player's pace lasts far longer than any request time-out.
    response.set_deadline(std::chrono::steady_clock::now() + read_timeout);
    auto got = co_await response.read_some(buffer.data(), buffer.size(), false);
    if (stop->stopped) co_return;
    if (auto* error = std::get_if<http::UpstreamError>(&got)) {
      // The connection is gone after a failed read; the player's body is aborted here.
      // Named, not a temporary: GCC 12 destroys a converted temporary in a co_await
      // expression twice.
      BodyChannel::Item failure = BodyChannel::IoError{to_proxy_error(*error).message()};
      co_await channel->send(std::move(failure));
      co_return;
    }
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) {
      BodyChannel::Item rest = patcher.take_carry();
      if (!std::get<std::string>(rest).empty()) co_await channel->send(std::move(rest));
      co_return;
    }
    BodyChannel::Item out = patcher.process_chunk(std::string_view(buffer.data(), n));
    if (std::get<std::string>(out).empty()) continue;
    // A paused player holds the channel full; that wait is not the upstream's delay.
    response.set_deadline(std::chrono::steady_clock::time_point::max());
    if (!co_await channel->send(std::move(out))) co_return;
  }
}

asio::awaitable<std::variant<std::string, ProxyError>> read_owned(
    std::shared_ptr<UpstreamResponse> response, std::size_t cap) {
  co_return co_await read_upstream_body(*response, cap);
}

}  // namespace

asio::awaitable<RouteResult> handle_mp4(RequestCtx ctx, std::shared_ptr<Session> session,
                                        std::optional<std::string> range, std::string path_key) {
  if (!range) {
    if (auto warm = warm_lookup(*session, {session->upstream_url.href(), path_key})) {
      co_return warm_response(*warm, warm->content_type.empty() ? "video/mp4" : warm->content_type);
    }
  }

  const auto& options = ctx.inner->client->options();
  auto abort = std::make_shared<Abort>();
  auto opened = co_await race_token(session->token, abort,
                                    fetch_stream(ctx, session->upstream_url, session, range, abort));
  if (!opened) co_return ProxyError::cancelled();
  if (auto* error = std::get_if<ProxyError>(&*opened)) co_return std::move(*error);
  auto& response = std::get<UpstreamResponse>(*opened);

  if (response.status < 200 || response.status > 299) {
    // The read may outlive this request when the session closes first, so it owns the response.
    auto owned = std::make_shared<UpstreamResponse>(std::move(response));
    auto body = co_await race_token(session->token, abort,
                                    read_owned(owned, options.max_response_bytes));
    if (!body) co_return ProxyError::cancelled();
    if (auto* error = std::get_if<ProxyError>(&*body)) co_return std::move(*error);
    co_return passthrough(owned->status, owned->headers,
                          std::make_shared<const std::string>(std::move(std::get<std::string>(*body))));
  }
  Response out;
  out.status = response.status;
  out.content_type = "video/mp4";
  out.content_range = header_value(response.headers, "content-range");
  out.stream_length = header_value(response.headers, "content-length");
  out.accept_ranges = header_value(response.headers, "accept-ranges").value_or("bytes");

  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<BodyChannel>(ex, kChannelItems);
  out.stream = std::make_shared<BodyStream>(channel);
  asio::co_spawn(ex, pump(std::move(response), abort, channel, session->token, options.timeout),
                 asio::detached);
  co_return out;
}

}  // namespace zelvik::proxy
