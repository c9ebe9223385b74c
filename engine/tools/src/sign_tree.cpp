/*
 * Turns a JSON description and its artifact files into a signed domain tree, and offers this as a
 * command. run_sign_tool has read_signer_input load the description with all artifact bytes, reads
 * both keys, and passes everything to write_signed_domain, so input errors surface before anything
 * is written. That function signs, reads the built manifest back for the file paths, then writes.
 * Errors travel as variant index 1 or in an OtaResult and end as exit status 1; bad usage gives 2.
 * generate_ed25519_key_pair is separate from this path.
 */
#include "zelvik/tools/sign_tree.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <ostream>
#include <stdexcept>

#include "zelvik/ota/store.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::tools {
namespace {

namespace fs = std::filesystem;
using support::Json;

// Index 0 holds the content and index 1 the error text. Both alternatives are std::string, so they
// can be told apart only by index; std::get by type would not compile.
std::variant<std::string, std::string> read_text_file(const fs::path& path) {
  auto bytes = ota::read_whole_file(path);
  if (!bytes) return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                             path.string() + ": " + bytes.error().to_string());
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes).value());
}

// One decoder or resolver description: its id, its artifact's bytes, and the entry fields read
// by the store's own strict entry reader ("file" and "sha256" default to empty: filled in).
template <class Entry, class Read>
std::variant<std::tuple<std::string, Entry, std::string>, std::string> read_input_entry(
    const Json& item, const fs::path& base_dir, std::string_view what, Read read_entry) {
  if (!item.is_object()) return std::string(what) + " items must be objects";
  const auto id = item.find("id");
  const auto artifact = item.find("artifact");
  if (id == item.end() || !id->is_string()) return std::string(what) + " item without string \"id\"";
  if (artifact == item.end() || !artifact->is_string())
    return std::string(what) + " " + id->get<std::string>() + ": missing string \"artifact\"";
  // "id" and "artifact" exist only in the tool's input, so they are taken out of a copy before the
  // strict entry reader sees the fields.
  Json fields = item;
  fields.erase("id");
  fields.erase("artifact");
  // The placeholders are set only when the key is absent; a value given in the description goes to
  // the reader as it is.
  if (!fields.contains("file")) fields["file"] = "";
  if (!fields.contains("sha256")) fields["sha256"] = "";
  // Written back to text because the reader takes JSON text. Using the store's reader means a
  // wrong type is refused here already: "version": 2 fails because a string is expected.
  auto entry = read_entry(support::write_json(fields));
  if (auto* err = std::get_if<ota::RecordReadError>(&entry))
    return std::string(what) + " " + id->get<std::string>() + ": " + err->message;
  // By the rules of path joining, an absolute artifact path replaces base_dir instead of being
  // appended to it.
  auto bytes = read_text_file(base_dir / artifact->get<std::string>());
  if (bytes.index() == 1) return std::get<1>(bytes);
  return std::tuple<std::string, Entry, std::string>(id->get<std::string>(), std::get<0>(std::move(entry)),
                                                     std::get<0>(std::move(bytes)));
}

// OpenSSL objects have to go back through their own free functions; the default deleter of
// unique_ptr would call delete on them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

std::string bio_text(BIO* bio) {
  // BIO_get_mem_data points into the buffer owned by the BIO, which has no terminating NUL, so the
  // text is copied by length and stays valid after the BIO is freed.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

constexpr std::string_view kUsage =
    "usage: zelvik-sign --input <domain.json> --private-key <file> --public-key <file> --out <dir>\n"
    "\n"
    "Builds, signs and writes one resolver domain: <dir>/<domain>/manifest.json and each artifact\n"
    "at its digest path. Keys: PKCS#8 / SPKI PEM, or standard base64 of the 32-byte seed / key.\n"
    "\n"
    "domain.json:\n"
    "  {\"domain\": \"vod\", \"keyId\": \"2026-01\", \"publishedAt\": \"2026-12-16T00:00:00Z\",\n"
    "   \"manifestRevision\": 3,\n"
    "   \"decoders\": [{\"id\": \"dec\", \"version\": \"1\", \"artifact\": \"dec.wasm\"}],\n"
    "   \"resolvers\": [{\"id\": \"src\", \"kind\": \"movie\", \"runtime\": \"recipe\", \"version\": \"1\",\n"
    "                  \"artifact\": \"src.json\", ...other resolver entry fields}]}\n"
    "Artifact paths are relative to the input file's folder; \"file\" and \"sha256\" are filled in.\n";

}  // namespace

ota::OtaResult<ota::V3ManifestEnvelope> write_signed_domain(const fs::path& root, const ota::ManifestSigner& signer,
                                                            std::string_view private_key,
                                                            std::string_view public_key) {
  // Building and signing happen in memory, so a refusal here returns before the output directory
  // is touched.
  auto envelope = signer.build_and_sign(private_key, public_key);
  if (!envelope) return envelope;
  // The payload is the manifest just built: its entries name each artifact's file.
  auto payload = support::base64_decode(envelope->payload_b64, support::Base64Alphabet::Standard,
                                        support::Base64Padding::Canonical);
  auto manifest = ota::read_manifest(std::get<0>(payload));
  // A reference into the local manifest, which therefore has to live until the last write.
  const auto& built = std::get<ota::V3Manifest>(manifest);
  // Has to come before the name is used as a directory: a name such as "../x" would lead outside
  // root.
  if (auto err = ota::validate_domain_name(signer.domain)) return *std::move(err);
  const fs::path dir = root / signer.domain;
  // Paths are looked up by id in the built manifest, since the signer's own entries may still hold
  // an empty "file". The first failed write ends the function and leaves the artifacts written so
  // far.
  for (const auto& d : signer.decoders)
    if (auto err = ota::atomic_write(dir / built.decoders.at(d.id).file, d.bytes)) return *std::move(err);
  for (const auto& r : signer.resolvers)
    if (auto err = ota::atomic_write(dir / built.resolvers.at(r.id).file, r.bytes)) return *std::move(err);
  // With the manifest last, a reader that sees the new one finds every artifact it names, and a
  // failure before this point leaves any earlier manifest in place.
  if (auto err = ota::atomic_write(dir / "manifest.json", ota::write_envelope(*envelope))) return *std::move(err);
  return envelope;
}

std::variant<ota::ManifestSigner, std::string> read_signer_input(std::string_view json_text,
                                                                 const fs::path& base_dir) {
  std::string error;
  auto doc = support::parse_json(json_text, &error);
  if (!doc) return "input is not JSON: " + error;
  if (!doc->is_object()) return std::string("input must be a JSON object");
  ota::ManifestSigner signer;
  // Returns false both for a missing key and for a value of another type, so one message covers
  // both. An empty string is accepted here.
  const auto text = [&](const char* key, std::string& out) -> bool {
    const auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("domain", signer.domain)) return std::string("input needs a string \"domain\"");
  if (!text("keyId", signer.key_id)) return std::string("input needs a string \"keyId\"");
  if (!text("publishedAt", signer.published_at)) return std::string("input needs a string \"publishedAt\"");
  const auto revision = doc->find("manifestRevision");
  // The check is on the JSON number type, so -1 and "3" are refused and not converted.
  if (revision == doc->end() || !revision->is_number_unsigned())
    return std::string("input needs an unsigned integer \"manifestRevision\"");
  signer.manifest_revision = revision->get<std::uint64_t>();

  // Null means the key is absent, which is allowed for both lists. A JSON null in its place is a
  // value and fails the array check. The pointer leads into doc and is valid only as long as doc
  // is.
  const auto list = [&](const char* key) -> const Json* {
    const auto it = doc->find(key);
    return it == doc->end() ? nullptr : &*it;
  };
  if (const Json* decoders = list("decoders")) {
    if (!decoders->is_array()) return std::string("\"decoders\" must be an array");
    for (const auto& item : *decoders) {
      auto read = read_input_entry<ota::ModuleEntry>(item, base_dir, "decoder", ota::read_module_entry);
      if (read.index() == 1) return std::get<1>(read);
      // The bindings refer to the tuple inside read, so the moves below empty it; read is not used
      // again in this round.
      auto& [id, entry, bytes] = std::get<0>(read);
      signer.decoders.push_back({std::move(id), std::move(entry), std::move(bytes)});
    }
  }
  if (const Json* resolvers = list("resolvers")) {
    if (!resolvers->is_array()) return std::string("\"resolvers\" must be an array");
    for (const auto& item : *resolvers) {
      auto read = read_input_entry<ota::ResolverEntry>(item, base_dir, "resolver", ota::read_resolver_entry);
      if (read.index() == 1) return std::get<1>(read);
      auto& [id, entry, bytes] = std::get<0>(read);
      signer.resolvers.push_back({std::move(id), std::move(entry), std::move(bytes)});
    }
  }
  return signer;
}

Ed25519KeyPair generate_ed25519_key_pair() {
  // The two null arguments select OpenSSL's default library context and property query. Failure
  // gives a null key, reported by exception because the return type has no room for an error.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  Ed25519KeyPair pair{};
  std::unique_ptr<BIO, BioFree> priv(BIO_new(BIO_s_mem()));
  std::unique_ptr<BIO, BioFree> pub(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub.get(), key.get());
  pair.private_pem = bio_text(priv.get());
  pair.public_pem = bio_text(pub.get());
  unsigned char seed[32];
  std::size_t len = sizeof seed;
  // For Ed25519 the raw private key is the 32-byte seed. len is both input and output: it passes
  // the buffer's size and receives the number of bytes written, so it is set again before the
  // public key is read.
  EVP_PKEY_get_raw_private_key(key.get(), seed, &len);
  pair.seed_base64 = support::base64_encode(std::string_view(reinterpret_cast<char*>(seed), sizeof seed));
  // OPENSSL_cleanse is used because a compiler may drop an ordinary memset on an array that is not
  // read again. The PEM and base64 copies of the private key stay in pair, in the caller's hands.
  OPENSSL_cleanse(seed, sizeof seed);
  len = pair.public_key.size();
  EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &len);
  pair.public_base64 = support::base64_encode(
      std::string_view(reinterpret_cast<const char*>(pair.public_key.data()), pair.public_key.size()));
  return pair;
}

int run_sign_tool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  std::string input, private_key, public_key, out_dir;
  // Options come in pairs of name and value, and a repeated option keeps its last value. Help is
  // answered as soon as it is reached, but a word right after an option is its value: "--input
  // --help" names a file.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    }
    std::string* target = arg == "--input"         ? &input
                          : arg == "--private-key" ? &private_key
                          : arg == "--public-key"  ? &public_key
                          : arg == "--out"         ? &out_dir
                                                   : nullptr;
    // An option at the end without a value takes this branch too, and is reported as unexpected
    // just like an unknown one.
    if (!target || i + 1 >= argc) {
      err << "zelvik-sign: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
    *target = argv[++i];
  }
  // An empty value counts as a missing option.
  if (input.empty() || private_key.empty() || public_key.empty() || out_dir.empty()) {
    err << kUsage;
    return 2;
  }
  auto input_text = read_text_file(input);
  if (input_text.index() == 1) {
    err << "zelvik-sign: " << std::get<1>(input_text) << "\n";
    return 1;
  }
  // For a bare file name parent_path is empty, so artifact paths are then relative to the working
  // directory.
  auto signer = read_signer_input(std::get<0>(input_text), fs::path(input).parent_path());
  if (signer.index() == 1) {
    err << "zelvik-sign: " << input << ": " << std::get<1>(signer) << "\n";
    return 1;
  }
  auto private_text = read_text_file(private_key);
  auto public_text = read_text_file(public_key);
  for (const auto* text : {&private_text, &public_text}) {
    if (text->index() == 1) {
      err << "zelvik-sign: " << std::get<1>(*text) << "\n";
      return 1;
    }
  }
  const auto& s = std::get<0>(signer);
  auto envelope = write_signed_domain(out_dir, s, std::get<0>(private_text), std::get<0>(public_text));
  // Comes before the result is checked, so the key text is wiped whether signing succeeded or not.
  OPENSSL_cleanse(std::get<0>(private_text).data(), std::get<0>(private_text).size());
  if (!envelope) {
    err << "zelvik-sign: " << envelope.error().to_string() << "\n";
    return 1;
  }
  out << "signed " << s.domain << " revision " << s.manifest_revision << " with key " << s.key_id << ": "
      << s.decoders.size() << " decoder(s), " << s.resolvers.size() << " resolver(s) in "
      << (fs::path(out_dir) / s.domain).string() << "\n";
  return 0;
}

}  // namespace zelvik::tools
