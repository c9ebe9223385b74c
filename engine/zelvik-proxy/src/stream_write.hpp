// Sends a response whose body arrives through a BodyChannel.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include "responses.hpp"
#include "runtime.hpp"

namespace zelvik::proxy {

// Writes the head at once and each chunk as it arrives. True when the connection can serve
// another request; a body that fails or ends short of its announced length closes it.
asio::awaitable<bool> write_streamed(boost::beast::tcp_stream& stream, const Response& response,
                                     unsigned version, bool keep_alive);

}  // namespace zelvik::proxy
