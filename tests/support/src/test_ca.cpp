/*
 * Acts as a throwaway certificate authority for TLS tests, built on OpenSSL. The constructor makes
 * a key and a self-signed root, `issue` signs server certificates with it, and `write_cert` saves
 * the root for a client to trust. The root lives in memory and differs from object to object, so a
 * client needs the one belonging to the server's TestCa.
 */
#include "zelvik/testkit/test_ca.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace zelvik::testkit {
namespace {

// The free function is a template argument, so the deleter has no state and the unique_ptr stays
// as small as a raw pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context carries both certificates because some values are worked out from them: "hash" needs
// the key already set on `cert`, and "keyid" needs the issuer's subject key identifier.
// X509_add_ext stores a copy, so the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr new_cert(EVP_PKEY* key, const std::string& common_name) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate allocation");
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the number fits 16 bytes in DER without a leading zero byte. Being
  // random, it tells apart certificates from the same root.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago, so that a slightly slow clock still accepts it, until two days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

std::string to_pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate encoding");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own memory, so the text is copied out before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

std::string to_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key encoding");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

bool is_ip(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
  std::string pem;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = new_cert(impl_->key.get(), "Zelvik Test Root");
  X509* cert = impl_->cert.get();
  // Issuer and subject are the same name, which together with signing by its own key makes this a
  // root.
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  // Signing comes after the extensions, since the signature covers them. X509_sign returns the
  // signature's length, or 0 on failure.
  check(X509_sign(cert, impl_->key.get(), EVP_sha256()) > 0, "root signing");
  impl_->pem = to_pem(cert);
}

TestCa::~TestCa() = default;

const std::string& TestCa::cert_pem() const { return impl_->pem; }

CertifiedKey TestCa::issue(const std::vector<std::string>& names) const {
  // The first name becomes the common name, so the list cannot be empty.
  check(!names.empty(), "issuing a certificate without names");
  KeyPtr key = new_key();
  CertPtr cert = new_cert(key.get(), names.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ',';
    san += (is_ip(n) ? "IP:" : "DNS:") + n;
  }
  add_ext(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), impl_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), impl_->cert.get(), NID_subject_alt_name, san);
  // Copies the root's subject key identifier, which the constructor has added; "always" makes this
  // fail if it cannot be had.
  add_ext(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "certificate signing");
  return {to_pem(cert.get()), to_pem(key.get())};
}

void TestCa::write_cert(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << impl_->pem;
  // A stream that could not be opened is already in a failed state, so this check covers that case
  // too.
  check(static_cast<bool>(out), "writing the root certificate");
}

}  // namespace zelvik::testkit
