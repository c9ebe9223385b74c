// The stand-in the limit tests hold a client to: a fake origin on loopback whose replies stall or
// dribble, and the address of a path on it.
#pragma once

#include "address_check_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"

#include <QString>

#include <chrono>
#include <cstddef>
#include <string>

namespace zelvik::app::testing {

using std::chrono::milliseconds;
using testkit::FakeOrigin;
using testkit::Reply;

// Sends the head and the first `after` bytes of `body`, then nothing until the origin goes.
inline Reply stallingReply(std::string body, std::size_t after, std::string contentType = "text/plain") {
    Reply reply = Reply::text(std::move(body), 200, std::move(contentType));
    reply.stall_after = after;
    return reply;
}

inline QString addressOn(const FakeOrigin& origin, const char* path) {
    return loopbackOrigin(origin.port()) + QLatin1String(path);
}

}  // namespace zelvik::app::testing
