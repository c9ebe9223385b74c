// ms per request, ours against the curl command line, on the same URLs of one loopback origin.
// Both make a new TCP connection and a full TLS handshake per request: our client by design, curl
// with "Connection: close" and --no-sessionid. Both trust the test CA alone, or the system's roots
// plus the test CA (what verification costs in production).
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zelvik/http/client.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

using namespace zelvik;
using Clock = std::chrono::steady_clock;

namespace {

// The test network, trusting the system's roots as well as the test CA: what a production hop
// pays for certificate verification.
class WithSystemRoots final : public http::NetworkPolicy {
 public:
  WithSystemRoots(std::shared_ptr<const http::NetworkPolicy> inner, std::string pem)
      : inner_(std::move(inner)), pem_(std::move(pem)) {}
  std::variant<std::vector<http::SocketAddress>, std::string> resolve(const std::string& host,
                                                                      std::uint16_t port) const override {
    return inner_->resolve(host, port);
  }
  std::optional<http::SocketAddress> dial_target(const http::SocketAddress& a) const override {
    return inner_->dial_target(a);
  }
  std::optional<std::string> trusted_roots_pem() const override { return pem_; }

 private:
  std::shared_ptr<const http::NetworkPolicy> inner_;
  std::string pem_;
};

// CPU time of this thread (the client works on the calling thread; the origin's threads are not
// counted), and of finished child processes.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double children_cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string curl = argc > 2 ? argv[2] : "curl";

  testkit::TestCa ca;
  testkit::FakeOrigin origin(ca, {"origin.test"});
  testkit::TestNetwork net(ca, origin.port());

  const auto dir = std::filesystem::temp_directory_path() / ("zelvik-http-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto ca_file = dir / "ca.pem";
  ca.write_cert(ca_file);
  std::string bundle;
  {
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    bundle.assign(std::istreambuf_iterator<char>(in), {});
    bundle += "\n" + ca.cert_pem();
    std::ofstream(dir / "bundle.pem", std::ios::binary) << bundle;
  }
  struct Case {
    std::size_t size;
    bool system_roots;
  };

  // Wall time per request, and the client side's CPU time per request, which a loaded machine
  // disturbs far less.
  std::printf("%-26s %8s %10s %10s %6s %10s %10s %6s\n", "case", "requests", "ours wall", "curl wall",
              "ratio", "ours cpu", "curl cpu", "ratio");
  int status = 0;
  for (const Case& c : {Case{1024, false}, Case{std::size_t{1} << 20, false}, Case{1024, true}}) {
    const std::size_t size = c.size;
    http::ZelvikHttpClient client(
        http::HttpClientOptions{},
        c.system_roots ? std::make_shared<WithSystemRoots>(net.policy(), bundle) : net.policy());
    const std::string path = "/body-" + std::to_string(size);
    origin.route(path, testkit::Reply::sized(size));
    const std::string url = "https://origin.test" + path;

    for (int i = 0; i < 3; ++i) (void)client.execute(http::HttpRequest::get(url));
    auto start = Clock::now();
    double cpu_start = thread_cpu_ms();
    for (int i = 0; i < n; ++i) {
      auto r = client.execute(http::HttpRequest::get(url));
      auto* res = std::get_if<http::HttpResponse>(&r);
      if (!res || res->body.size() != size) {
        std::fprintf(stderr, "our request failed: %s\n",
                     res ? "short body" : std::get<http::HttpError>(r).message().c_str());
        return 1;
      }
    }
    const double ours = ms_since(start) / n;
    const double ours_cpu = (thread_cpu_ms() - cpu_start) / n;

    const auto config = dir / "urls.conf";
    {
      std::ofstream out(config);
      for (int i = 0; i < n; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    const auto roots_file = c.system_roots ? dir / "bundle.pem" : ca_file;
    const std::string cmd = curl + " -sS --fail --http1.1 --no-sessionid -H 'Connection: close'" +
                            " --cacert " + roots_file.string() +
                            " --connect-to origin.test:443:127.0.0.1:" + std::to_string(origin.port()) +
                            " -K " + config.string();
    const std::size_t before = origin.connections();
    start = Clock::now();
    cpu_start = children_cpu_ms();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "curl failed: %s\n", cmd.c_str());
      status = 1;
      break;
    }
    const double theirs = ms_since(start) / n;
    const double theirs_cpu = (children_cpu_ms() - cpu_start) / n;
    if (origin.connections() - before != static_cast<std::size_t>(n)) {
      std::fprintf(stderr, "curl reused connections; the comparison would be unfair\n");
      status = 1;
    }
    const std::string name =
        std::to_string(size) + " B" + (c.system_roots ? ", system roots" : ", test root");
    std::printf("%-26s %8d %10.3f %10.3f %6.2f %10.3f %10.3f %6.2f\n", name.c_str(), n, ours, theirs,
                ours / theirs, ours_cpu, theirs_cpu, ours_cpu / theirs_cpu);
  }
  std::filesystem::remove_all(dir);
  return status;
}
