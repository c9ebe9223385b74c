// Publishing a resolver domain: signs a domain's manifest and writes the tree that the store and
// the edge content service serve (<root>/<domain>/manifest.json and the artifacts by digest).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "zelvik/ota/signer.hpp"
#include "zelvik/ota/verify.hpp"

namespace zelvik::tools {

// Signs and writes <root>/<domain>/manifest.json and every artifact at its "file" path below
// <root>/<domain>. Artifacts go first and the manifest last, each by atomic write.
ota::OtaResult<ota::V3ManifestEnvelope> write_signed_domain(const std::filesystem::path& root,
                                                            const ota::ManifestSigner& signer,
                                                            std::string_view private_key,
                                                            std::string_view public_key);

// Reads the tool's input description (see zelvik-sign --help); artifact paths are relative to
// `base_dir`. Gives the signer or an error text.
std::variant<ota::ManifestSigner, std::string> read_signer_input(std::string_view json_text,
                                                                 const std::filesystem::path& base_dir);

struct Ed25519KeyPair {
  std::string private_pem;  // PKCS#8
  std::string public_pem;   // SubjectPublicKeyInfo
  std::string seed_base64;
  std::string public_base64;
  ota::Ed25519PublicKey public_key;
};

// A fresh key pair from the system's random source.
Ed25519KeyPair generate_ed25519_key_pair();

// The command line: zelvik-sign --input <file> --private-key <file> --public-key <file> --out <dir>
int run_sign_tool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace zelvik::tools
