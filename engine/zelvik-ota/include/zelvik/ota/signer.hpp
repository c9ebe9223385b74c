// The publishing side: builds a domain's manifest from its artifacts, signs its canonical text
// and checks the envelope again as a client would. Performs no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zelvik/ota/error.hpp"
#include "zelvik/ota/manifest.hpp"

namespace zelvik::ota {

struct DecoderInput {
  std::string id;
  ModuleEntry entry;  // "file" and "sha256" may be empty: they are filled in
  std::string bytes;
};

struct ResolverInput {
  std::string id;
  ResolverEntry entry;  // "file" and "sha256" may be empty: they are filled in
  std::string bytes;
};

struct ManifestSigner {
  std::string domain;
  std::string key_id;
  std::string published_at;
  std::uint64_t manifest_revision = 0;
  std::vector<DecoderInput> decoders;
  std::vector<ResolverInput> resolvers;

  // Keys as PKCS#8 / SPKI PEM, or standard base64 of the 32-byte seed / public key.
  OtaResult<V3ManifestEnvelope> build_and_sign(std::string_view private_key,
                                               std::string_view public_key) const;
};

// Fills an empty "file"/"sha256" with the expected name/digest; refuses a differing value.
OtaStatus fill_file_sha(std::string& file, std::string& sha256, std::string_view digest,
                        std::string_view expected_name);

// An artifact's byte-rule failure names the artifact: "artifact <id>: <text>".
OtaError wrap_artifact(std::string_view id, OtaError error);

}  // namespace zelvik::ota
