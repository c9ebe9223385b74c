// A stand-in of the update feed over plain HTTP on loopback: "version.json", its detached
// Ed25519 signature "version.json.sig" (base64 of the 64 signature bytes, made with a key of
// the feed's own that tests pin), and packages, optionally throttled.
#pragma once

#include "zelvik/testkit/fake_origin.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace zelvik::testkit {

class UpdateFeed {
 public:
  // A fresh signing key per feed.
  UpdateFeed();
  ~UpdateFeed();

  std::string base_url() const;      // "http://127.0.0.1:<port>"
  std::string manifest_url() const;  // base_url() + "/version.json"
  FakeOrigin& origin();

  // Signs from now on with the Ed25519 private key in the PEM file (a build's test key) in
  // place of the feed's own; the served signature is made again.
  void use_key(const std::filesystem::path& pem);

  // The raw 32-byte public key, and its base64 (the form the app's build setting takes).
  std::string public_key() const;
  std::string public_key_base64() const;

  // Serves `manifest` verbatim and a signature over exactly those bytes.
  void set_manifest(const std::string& manifest);
  // Replaces what "version.json" serves without signing it again (the served signature stays),
  // or serves a signature of one's own; `remove_signature` answers 404 for it.
  void serve_manifest_bytes(const std::string& bytes);
  void serve_signature(const std::string& text);
  void remove_signature();
  // The base64 signature of `bytes` under the feed's key.
  std::string sign(const std::string& bytes) const;

  // Serves `bytes` at "/packages/<name>"; with chunk_size > 0, in pieces with a pause before each;
  // without `with_length`, chunked with no Content-Length. Returns the package's address.
  std::string serve_package(const std::string& name, std::string bytes, std::size_t chunk_size = 0,
                            std::chrono::milliseconds chunk_delay = {}, bool with_length = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(const std::string& bytes);

}  // namespace zelvik::testkit
