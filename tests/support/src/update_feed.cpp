/*
 * Gives tests a local HTTP origin that serves an update manifest, its detached Ed25519 signature
 * and package files. The constructor makes a fresh key and registers two handlers that read the
 * stored manifest and signature at request time, so later changes need no new route. set_manifest
 * signs and stores the two as a matching pair, while the serve_ and remove_ calls for manifest and
 * signature change one half alone to produce a mismatch. Handlers and setters share those two
 * fields under one mutex.
 */
#include "zelvik/testkit/update_feed.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace zelvik::testkit {

namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;

std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL. A
  // 64-byte signature needs 4 * 22 + 1 = 89 bytes here, and the resize to the returned 88 drops
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

struct UpdateFeed::Impl {
  Key key{nullptr, EVP_PKEY_free};
  std::mutex lock;
  std::string manifest = "{}";
  std::optional<std::string> signature;
  // Declared last, so it is destroyed first: its threads stop before the state they serve goes.
  FakeOrigin origin;
};

UpdateFeed::UpdateFeed() : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                             EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
    throw std::runtime_error("Ed25519 key generation failed");
  impl_->key.reset(made);
  // The handlers capture this and look up impl_ per request, so the feed must stay at its address
  // while the origin is serving.
  impl_->origin.route("/version.json", [this](const RecordedRequest&) {
    std::lock_guard guard(impl_->lock);
    return Reply::text(impl_->manifest, 200, "application/json");
  });
  impl_->origin.route("/version.json.sig", [this](const RecordedRequest&) {
    std::lock_guard guard(impl_->lock);
    // A removed signature is a 404, which differs from a stored but wrong one, served with 200.
    if (!impl_->signature) return Reply::text("not found", 404);
    return Reply::text(*impl_->signature, 200, "text/plain");
  });
  set_manifest("{}");
}

UpdateFeed::~UpdateFeed() = default;

void UpdateFeed::use_key(const std::filesystem::path& pem) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "rb"), std::fclose);
  if (!file) throw std::runtime_error("update key: cannot open " + pem.string());
  EVP_PKEY* key = PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr);
  // EVP_PKEY_free accepts null, so one branch covers both an unreadable PEM and a key of another
  // type.
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    throw std::runtime_error("update key: not an Ed25519 private key: " + pem.string());
  }
  // The manifest is copied out and the guard released first, because set_manifest takes the same
  // non-recursive mutex. Re-signing also replaces a signature that was overridden or removed
  // before.
  std::string manifest;
  {
    std::lock_guard guard(impl_->lock);
    impl_->key.reset(key);
    manifest = impl_->manifest;
  }
  set_manifest(manifest);
}

std::string UpdateFeed::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->origin.port()); }
std::string UpdateFeed::manifest_url() const { return base_url() + "/version.json"; }
FakeOrigin& UpdateFeed::origin() { return impl_->origin; }

std::string UpdateFeed::public_key() const {
  std::string raw(32, '\0');
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(impl_->key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
  return raw;
}

std::string UpdateFeed::public_key_base64() const { return base64(public_key()); }

std::string UpdateFeed::sign(const std::string& bytes) const {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest argument is null because Ed25519 does its own hashing, and it needs the one-shot
  // EVP_DigestSign.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  return base64(signature);
}

void UpdateFeed::set_manifest(const std::string& manifest) {
  // Signing comes before the lock and the assignments, so a throw leaves the old pair in place.
  const std::string signature = sign(manifest);
  std::lock_guard guard(impl_->lock);
  impl_->manifest = manifest;
  impl_->signature = signature;
}

void UpdateFeed::serve_manifest_bytes(const std::string& bytes) {
  std::lock_guard guard(impl_->lock);
  // The signature is left as it was, so it no longer verifies once the bytes differ from those
  // signed.
  impl_->manifest = bytes;
}

void UpdateFeed::serve_signature(const std::string& text) {
  std::lock_guard guard(impl_->lock);
  impl_->signature = text;
}

void UpdateFeed::remove_signature() {
  std::lock_guard guard(impl_->lock);
  impl_->signature.reset();
}

std::string UpdateFeed::serve_package(const std::string& name, std::string bytes, std::size_t chunk_size,
                                      std::chrono::milliseconds chunk_delay, bool with_length) {
  Reply reply = Reply::text(std::move(bytes), 200, "application/octet-stream");
  reply.chunk_size = chunk_size;
  reply.chunk_delay = chunk_delay;
  // Without a length the body goes out chunked, so a client cannot learn the total size in
  // advance.
  reply.chunked = !with_length;
  impl_->origin.route("/packages/" + name, reply);
  return base_url() + "/packages/" + name;
}

}  // namespace zelvik::testkit
