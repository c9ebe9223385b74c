// Guest decoders in the proxy: the table of loaded decoders with their capability bits, and the
// decoding jobs, which run on the blocking pool so that a long guest call never holds up the
// two workers that serve every connection.
#include <boost/asio/redirect_error.hpp>
#include <algorithm>

#include "decode_permits.hpp"
#include "handlers.hpp"
#include "zelvik/wasm/runtime.hpp"

namespace zelvik::proxy {

// ---- decode permits ----

asio::awaitable<DecodePermits::Permit> DecodePermits::acquire(std::shared_ptr<Abort> abort) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mu_);
    if (available_ > 0) {
      --available_;
      co_return Permit(shared_from_this());
    }
    waiter = std::make_shared<Waiter>(ex);
    waiters_.push_back(waiter);
  }
  // However the wait ends (granted, abandoned, or the frame dropped with its runtime), the
  // waiter leaves the queue.
  struct Leave {
    DecodePermits* self;
    std::shared_ptr<Waiter> waiter;
    ~Leave() {
      std::lock_guard lock(self->mu_);
      auto& q = self->waiters_;
      q.erase(std::remove(q.begin(), q.end(), waiter), q.end());
    }
  } leave{this, waiter};
  auto self = shared_from_this();
  abort->hook = [self, waiter] {
    {
      std::lock_guard lock(self->mu_);
      if (!waiter->granted) waiter->abandoned = true;
    }
    waiter->timer.cancel();
  };
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (waiter->granted) break;
      if (waiter->abandoned) co_return Permit{};
    }
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  abort->hook = nullptr;
  co_return Permit(std::move(self));
}

void DecodePermits::give_back() {
  std::lock_guard lock(mu_);
  while (!waiters_.empty()) {
    auto waiter = std::move(waiters_.front());
    waiters_.pop_front();
    if (waiter->abandoned) continue;
    // The permit passes straight to the waiter, so a new request cannot overtake it.
    waiter->granted = true;
    asio::post(waiter->ex, [waiter] { waiter->timer.cancel(); });
    return;
  }
  ++available_;
}

std::shared_ptr<DecodePermits> make_decode_permits(std::size_t permits) {
  return std::make_shared<DecodePermits>(permits);
}

// ---- the decoder table ----

wasm::Result<wasm::ModuleMeta> LocalMediaProxy::load_decoder(std::string_view decoder_id,
                                                             std::string_view module_bytes,
                                                             std::string_view expected_sha256) const {
  if (!inner_->wasm) return wasm::WasmError::module_not_loaded(std::string(decoder_id));
  auto meta = inner_->wasm->load_module(wasm::ModuleKey::decoder(std::string(decoder_id)),
                                        module_bytes, expected_sha256);
  if (meta.ok()) {
    std::lock_guard lock(inner_->decoders_mu);
    inner_->decoders[std::string(decoder_id)] = meta.value().capabilities;
  }
  return meta;
}

std::optional<std::uint32_t> decoder_caps(Inner& inner, const Session& session) {
  if (!session.decoder_id) return std::nullopt;
  std::lock_guard lock(inner.decoders_mu);
  auto it = inner.decoders.find(*session.decoder_id);
  if (it == inner.decoders.end()) return std::nullopt;
  return it->second;
}

bool wants_decoding(Inner& inner, const Session& session, std::uint32_t capability) {
  if (!session.decoder_id) return false;
  const auto caps = decoder_caps(inner, session);
  return !caps || (*caps & capability) != 0;
}

// ---- decoding jobs ----

namespace {

using Decoded = std::variant<Bytes, ProxyError>;

Decoded from_result(wasm::Result<std::string> result) {
  if (!result.ok()) return ProxyError::decoder_failed(result.error().message());
  return std::make_shared<const std::string>(std::move(result).value());
}

// The guest call itself, on a thread of the blocking pool. The job owns copies of its inputs
// and the runtime; a segment job also owns its permit and gives it back as soon as the guest
// returns, also when nobody waits for the result any more.
enum class Entry { Playlist, Key, Segment };

asio::awaitable<Decoded> guest_job(std::shared_ptr<wasm::WasmRuntime> wasm, Entry entry,
                                   std::string decoder_id, Bytes input, std::uint64_t sequence,
                                   std::string params, DecodePermits::Permit permit) {
  const auto key = wasm::ModuleKey::decoder(std::move(decoder_id));
  wasm::Result<std::string> result = wasm::WasmError::module_not_loaded(key.id);
  if (wasm) {
    switch (entry) {
      case Entry::Playlist: result = wasm->decode_playlist(key, *input, params); break;
      case Entry::Key: result = wasm->decode_key(key, *input, params); break;
      case Entry::Segment: result = wasm->decode_segment(key, *input, sequence, params); break;
    }
  }
  permit.release();
  co_return from_result(std::move(result));
}

// Runs the job on the blocking pool and waits for it or for the session's token.
asio::awaitable<Decoded> run_job(RequestCtx ctx, std::shared_ptr<Session> session, Entry entry,
                                 Bytes input, std::uint64_t sequence,
                                 DecodePermits::Permit permit) {
  auto job = asio::co_spawn(ctx.rt->blocking,
                            guest_job(ctx.inner->wasm, entry, *session->decoder_id,
                                      std::move(input), sequence, session->decoder_params,
                                      std::move(permit)),
                            asio::use_awaitable);
  std::optional<Decoded> result;
  auto abort = std::make_shared<Abort>();
  try {
    result = co_await race_token(session->token, abort, std::move(job));
  } catch (const std::exception& e) {
    co_return ProxyError::upstream_failed(e.what());
  }
  if (!result) co_return ProxyError::cancelled();
  co_return std::move(*result);
}

}  // namespace

bool is_capability_refusal(const ProxyError& error) {
  // Only that variant of the guest runtime's errors reads "capability N not declared (...)".
  return error.kind() == ProxyError::Kind::DecoderFailed &&
         error.detail().rfind("capability ", 0) == 0 &&
         error.detail().find(" not declared (capabilities=") != std::string::npos;
}

asio::awaitable<std::variant<Bytes, ProxyError>> decode_playlist(RequestCtx ctx,
                                                                 std::shared_ptr<Session> session,
                                                                 Bytes bytes) {
  co_return co_await run_job(std::move(ctx), std::move(session), Entry::Playlist, std::move(bytes),
                             0, {});
}

asio::awaitable<std::variant<Bytes, ProxyError>> decode_key(RequestCtx ctx,
                                                            std::shared_ptr<Session> session,
                                                            Bytes bytes) {
  co_return co_await run_job(std::move(ctx), std::move(session), Entry::Key, std::move(bytes), 0,
                             {});
}

asio::awaitable<std::variant<Bytes, ProxyError>> decode_segment(RequestCtx ctx,
                                                                std::shared_ptr<Session> session,
                                                                Bytes bytes, std::uint64_t sequence) {
  auto abort = std::make_shared<Abort>();
  std::optional<DecodePermits::Permit> permit =
      co_await race_token(session->token, abort, ctx.inner->decode_permits->acquire(abort));
  if (!permit || !*permit) co_return ProxyError::cancelled();
  Inner& inner = *ctx.inner;
  auto decoded = co_await run_job(std::move(ctx), std::move(session), Entry::Segment,
                                  std::move(bytes), sequence, std::move(*permit));
  if (auto* error = std::get_if<ProxyError>(&decoded)) {
    if (error->kind() == ProxyError::Kind::DecoderFailed && !is_capability_refusal(*error)) {
      ++inner.decode_errors;
    }
  } else {
    ++inner.segments_decoded;
  }
  co_return decoded;
}

}  // namespace zelvik::proxy
