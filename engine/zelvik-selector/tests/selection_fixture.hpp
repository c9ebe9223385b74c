// The selection tests' world: a fake origin on the test network with the test CA, a real local
// proxy, a selection runtime, and variants whose speeds are set by the origin's throttling.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "measure.hpp"
#include "select.hpp"
#include "zelvik/http/client.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"
#include "zelvik/testkit/threads.hpp"

namespace zelvik_selector::selection_kit {

using namespace std::chrono_literals;
using zelvik::proxy::LocalMediaProxy;
using zelvik::testkit::FakeOrigin;
using zelvik::testkit::Reply;
using zelvik::testkit::TestCa;
using zelvik::testkit::TestNetwork;

// A body of `size` bytes sent at about `bytes_per_sec`, after `first_byte` of silence.
inline Reply throttled(std::size_t size, double bytes_per_sec, std::chrono::milliseconds first_byte = 0ms) {
  Reply r = Reply::sized(size);
  r.ranges = true;
  r.head_delay = first_byte;
  // Pauses long enough that the cost of sending a piece (large under sanitizers) stays small.
  r.chunk_delay = 10ms;
  r.chunk_size = static_cast<std::size_t>(bytes_per_sec * 0.010);
  return r;
}

inline StreamVariant direct(std::string url, std::optional<std::uint32_t> height = 1080) {
  StreamVariant v;
  v.source_id = "src";
  v.url = std::move(url);
  v.height = height;
  return v;
}

inline StreamVariant proxied(std::string url, std::optional<std::string> decoder = std::nullopt) {
  StreamVariant v = direct(std::move(url));
  v.proxy = ProxySpec{std::move(decoder), "{}", SessionKind::Hls};
  return v;
}

class SelectionTest : public ::testing::Test {
 protected:
  TestCa ca;
  FakeOrigin origin{ca, {"origin.test", "other.test"}};
  TestNetwork net{ca, origin.port()};
  std::shared_ptr<zelvik::http::ZelvikHttpClient> client =
      std::make_shared<zelvik::http::ZelvikHttpClient>(zelvik::http::HttpClientOptions{},
                                                       net.policy());
  LocalMediaProxy proxy = std::get<LocalMediaProxy>(LocalMediaProxy::start(client, nullptr));
  SelectionRuntime runtime;
  std::shared_ptr<ProbeContext> ctx = std::make_shared<ProbeContext>(
      client, proxy, runtime.impl().blocking.get_executor());

  void TearDown() override {
    proxy.shutdown();
    EXPECT_TRUE(zelvik::testkit::wait_for_threads_to_end("zelvik-media-pr"));
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return asio::co_spawn(asio::make_strand(runtime.impl().workers), std::move(work),
                          asio::use_future)
        .get();
  }

  ThroughputSample measure(StreamVariant v, std::size_t cap,
                           std::optional<std::string> known = std::nullopt) {
    return run(measure_variant(*ctx, std::move(v), CancellationToken{}, cap, std::move(known)));
  }

  std::variant<SelectionOutcome, SelectorError> select(SelectionRequest request) {
    return select_with_context(runtime, ctx, std::move(request), {});
  }
};

}  // namespace zelvik_selector::selection_kit
