// The route handlers, and the decoding and streaming steps they call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "responses.hpp"
#include "runtime.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::proxy {

using QueryMap = std::map<std::string, std::string>;
using RouteResult = std::variant<Response, ProxyError>;
using Bytes = std::shared_ptr<const std::string>;

// Answers one request; a failure becomes error_response.
asio::awaitable<Response> handle_request(RequestCtx ctx, Request request);
asio::awaitable<RouteResult> route(RequestCtx ctx, Request request);

asio::awaitable<RouteResult> handle_key(RequestCtx ctx, std::shared_ptr<Session> session,
                                        QueryMap query, std::string path_key);
// `range`, the player's Range header, is forwarded when the session has no segment decoder.
asio::awaitable<RouteResult> handle_segment(RequestCtx ctx, std::shared_ptr<Session> session,
                                            QueryMap query, std::string path_key,
                                            std::optional<std::string> range);

QueryMap parse_query(const std::optional<std::string>& query);
std::variant<support::Url, ProxyError> upstream_from_query(const QueryMap& query);
std::string_view segment_content_type(std::string_view bytes,
                                      const std::optional<std::string>& content_type);
// Reads "seq": optional "+", decimal, at most 2^64-1; anything else is 0.
std::uint64_t parse_sequence(const QueryMap& query);

// Whether the session's decoder capabilities are known, and which they are.
std::optional<std::uint32_t> decoder_caps(Inner& inner, const Session& session);
// A route decodes when the session names a decoder whose capabilities are unknown or include
// the route's bit (1 playlist, 2 key, 4 segment).
bool wants_decoding(Inner& inner, const Session& session, std::uint32_t capability);

// Guest decoding on the blocking pool, raced against the session's token.
asio::awaitable<std::variant<Bytes, ProxyError>> decode_playlist(RequestCtx ctx,
                                                                 std::shared_ptr<Session> session,
                                                                 Bytes bytes);
asio::awaitable<std::variant<Bytes, ProxyError>> decode_key(RequestCtx ctx,
                                                            std::shared_ptr<Session> session,
                                                            Bytes bytes);
asio::awaitable<std::variant<Bytes, ProxyError>> decode_segment(RequestCtx ctx,
                                                                std::shared_ptr<Session> session,
                                                                Bytes bytes, std::uint64_t sequence);
// True for the guest runtime's refusal of an undeclared capability: the bytes stay undecoded.
bool is_capability_refusal(const ProxyError& error);

asio::awaitable<RouteResult> handle_playlist(RequestCtx ctx, std::shared_ptr<Session> session,
                                             support::Url upstream, std::string path_key);
asio::awaitable<RouteResult> handle_mp4(RequestCtx ctx, std::shared_ptr<Session> session,
                                        std::optional<std::string> range, std::string path_key);

}  // namespace zelvik::proxy
