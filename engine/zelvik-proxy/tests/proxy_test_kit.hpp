// A running proxy in front of the fake origin on the test network, and a raw HTTP/1.1 client
// that says exactly what each test wants (method, Host header) to the proxy.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zelvik/http/client.hpp"
#include "zelvik/proxy/proxy.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::proxy::testing {

using testkit::RecordedRequest;
using testkit::Reply;

struct Answer {
  int status = 0;  // 0: no answer (connection refused or closed)
  std::string reason;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
};

// One request on a fresh connection. `host` nothing: "127.0.0.1:<port>".
Answer raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                   std::optional<std::string> host = std::nullopt,
                   const std::vector<std::string>& extra_headers = {});

std::string b64u(const std::string& text);

// SHA-256 of the bytes, lower-case hex.
std::string sha_hex(const std::string& bytes);

struct Ran {
  int exit = -1;
  std::string output;  // stdout and stderr together
};
// Runs a shell command (ffmpeg, ffprobe) under a two-minute time-out.
Ran run(const std::string& command);

// Waits (up to ten seconds) until a proxy's thread has released its runtime.
void wait_for_thread_end(const std::shared_ptr<std::atomic<bool>>& ended);

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest();
  ~ProxyTest() override;

  Answer get(const std::string& target, const std::vector<std::string>& headers = {}) const {
    return raw_request(proxy.port(), "GET", target, std::nullopt, headers);
  }
  // Registers an HLS session for https://origin.test/master.m3u8 with extra headers.
  SessionInfo hls_session(HeaderPairs headers = {}, std::string url = "https://origin.test/master.m3u8");
  // "/s/<id>/seg.ts?u=<url>"
  static std::string seg(const SessionInfo& s, const std::string& url,
                         const std::string& file = "seg.ts") {
    return "/s/" + s.session_id + "/" + file + "?u=" + b64u(url);
  }

  testkit::TestCa ca;
  testkit::FakeOrigin origin;
  testkit::TestNetwork net;
  std::shared_ptr<http::ZelvikHttpClient> client;
  std::shared_ptr<wasm::WasmRuntime> wasm;
  LocalMediaProxy proxy;
};

}  // namespace zelvik::proxy::testing
