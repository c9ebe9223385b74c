// A certificate authority made at test time, so that TLS peers in tests are verified exactly as
// in production, against a root that exists only for the test run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zelvik::testkit {

struct CertifiedKey {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // A fresh P-256 root valid from an hour ago for two days.
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const;

  // A server certificate signed by this root. Each name that reads as an IPv4 or IPv6 address
  // becomes an IP subject alternative name, any other a DNS one ("*.test" works).
  CertifiedKey issue(const std::vector<std::string>& names) const;

  // The root certificate as a PEM file, for command-line peers.
  void write_cert(const std::filesystem::path& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvik::testkit
