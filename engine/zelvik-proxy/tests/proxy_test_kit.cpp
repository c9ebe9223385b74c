/*
 * Starts a real proxy in front of a fake origin and talks to it over plain blocking sockets, so
 * that a test decides the method, target and headers itself. The fixture builds its members in the
 * order they are declared, each from earlier ones, with the proxy last. Its destructor stops the
 * proxy and waits for the proxy's thread before those members are destroyed. The free helpers run
 * shell commands and encode or hash bytes for targets and comparisons.
 */
#include "proxy_test_kit.hpp"

#include <arpa/inet.h>
#include <openssl/sha.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"
#include "inner.hpp"

namespace zelvik::proxy::testing {

namespace {

LocalMediaProxy start_or_die(std::shared_ptr<http::ZelvikHttpClient> client,
                             std::shared_ptr<wasm::WasmRuntime> wasm) {
  auto started = LocalMediaProxy::start(std::move(client), std::move(wasm));
  if (auto* error = std::get_if<ProxyError>(&started)) {
    // This runs in the fixture's initializer list, where a fatal gtest assertion cannot be used,
    // so a failed start is thrown.
    throw std::runtime_error("proxy did not start: " + error->message());
  }
  return std::get<LocalMediaProxy>(std::move(started));
}

}  // namespace

std::string b64u(const std::string& text) {
  return support::base64_encode(text, support::Base64Alphabet::UrlSafe, false);
}

Answer raw_request(std::uint16_t port, const std::string& method, const std::string& target,
                   std::optional<std::string> host, const std::vector<std::string>& extra_headers) {
  Answer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The limit holds for each recv, not for the whole answer, so a slow but steady body is read to
  // its end.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: " +
                     host.value_or("127.0.0.1:" + std::to_string(port)) + "\r\n";
  for (const auto& h : extra_headers) text += h + "\r\n";
  // Asking for a close lets the end of the connection mark the end of the body; the loop below
  // does not look at Content-Length.
  text += "Connection: close\r\n\r\n";
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A close, a reset and a time-out all end the reading, and what has arrived is kept, so a cut
    // body comes back short.
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  const std::string head = in.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // In "HTTP/1.1 404 Not Found" the code is at offsets 9 to 11 and the reason starts at 13.
  answer.status = std::stoi(status_line.substr(9, 3));
  answer.reason = status_line.size() > 13 ? status_line.substr(13) : "";
  // Each pass starts from the CRLF that ended the line before. The last header has none after it,
  // so line_end becomes npos and the loop stops.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos
                                                                              : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps only its last value.
    answer.headers[support::ascii_lower(line.substr(0, colon))] = value;
  }
  answer.body = in.substr(head_end + 4);
  return answer;
}

ProxyTest::ProxyTest()
    : origin(ca, {"origin.test", "other.test", "mixed.test", "v6.test", "11.1.1.1"}),
      net(ca, origin.port()),
      client(std::make_shared<http::ZelvikHttpClient>(http::HttpClientOptions{}, net.policy())),
      wasm(std::make_shared<wasm::WasmRuntime>(client)),
      proxy(start_or_die(client, wasm)) {}

ProxyTest::~ProxyTest() {
  auto ended = proxy.inner()->thread_ended;
  proxy.shutdown();
  wait_for_thread_end(ended);
}

Ran run(const std::string& command) {
  Ran r;
  FILE* pipe = ::popen(("timeout 120 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  // A command that runs out of time gives 124, the exit status of timeout itself; -1 means no
  // normal exit.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void wait_for_thread_end(const std::shared_ptr<std::atomic<bool>>& ended) {
  // At most 3000 polls of 10 ms, about thirty seconds, and it returns whether or not the flag was
  // set.
  for (int i = 0; i < 3000 && !*ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SessionInfo ProxyTest::hls_session(HeaderPairs headers, std::string url) {
  SessionConfig config(SessionKind::Hls, std::move(url));
  config.headers = std::move(headers);
  auto registered = proxy.register_session(std::move(config));
  return std::get<SessionInfo>(registered);
}

std::string sha_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace zelvik::proxy::testing
