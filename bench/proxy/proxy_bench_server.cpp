// Starts a proxy whose test network sends "origin.test" to a local nginx over TLS, with two
// sessions: one that fetches every segment upstream, one whose segment is warm. Writes the TLS
// certificate for nginx and the two local URLs into the work directory, then serves until killed.
// Usage: proxy_bench_server <work dir> <nginx https port>
//        proxy_bench_server --free-port   (prints a free loopback port)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "zelvik/http/client.hpp"
#include "zelvik/proxy/proxy.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

using namespace zelvik;

namespace {

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--free-port") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return 1;
    }
    std::cout << ntohs(addr.sin_port) << "\n";
    ::close(fd);
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: proxy_bench_server <work dir> <nginx https port>\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto https_port = static_cast<std::uint16_t>(std::atoi(argv[2]));

  testkit::TestCa ca;
  const auto cert = ca.issue({"origin.test"});
  write_file(dir / "cert.pem", cert.cert_pem);
  write_file(dir / "key.pem", cert.key_pem);

  testkit::TestNetwork net(ca);
  net.add_host("origin.test", {testkit::TestNetwork::kOriginIp});
  net.route(testkit::TestNetwork::kOriginIp, https_port);
  auto client = std::make_shared<http::ZelvikHttpClient>(http::HttpClientOptions{}, net.policy());
  auto started = proxy::LocalMediaProxy::start(client, nullptr);
  if (auto* error = std::get_if<proxy::ProxyError>(&started)) {
    std::cerr << error->message() << "\n";
    return 1;
  }
  auto& local = std::get<proxy::LocalMediaProxy>(started);

  const std::string segment_url = "https://origin.test/seg.ts";
  const std::string u = "?u=aHR0cHM6Ly9vcmlnaW4udGVzdC9zZWcudHM";  // segment_url, URL-safe base64
  auto cold = std::get<proxy::SessionInfo>(local.register_session(
      proxy::SessionConfig(proxy::SessionKind::Hls, "https://origin.test/master.m3u8")));
  auto warm = std::get<proxy::SessionInfo>(local.register_session(
      proxy::SessionConfig(proxy::SessionKind::Hls, "https://origin.test/master.m3u8")));
  if (auto error = local.seed_warm_entry(warm.session_id, segment_url,
                                         read_file(dir / "www" / "seg.ts"), "video/mp2t")) {
    std::cerr << error->message() << "\n";
    return 1;
  }
  const std::string base = local.base_url() + "/s/";
  write_file(dir / "urls.tmp", "cold " + base + cold.session_id + "/seg.ts" + u + "\nwarm " + base +
                                   warm.session_id + "/seg.ts" + u + "\n");
  std::filesystem::rename(dir / "urls.tmp", dir / "urls");
  for (;;) pause();
}
