/*
 * Turns an error into one line of display text: a fixed prefix chosen by kind, followed by the
 * stored text. Three kinds depart from this pattern: an unpinned key id is quoted, an anti-replay
 * rejection prints its two revisions, and a failed fetch puts the URL before the HTTP status.
 */
#include "zelvik/ota/error.hpp"

#include "zelvik/support/text.hpp"

namespace zelvik::ota {

std::string OtaError::to_string() const {
  switch (kind_) {
    case Kind::Security: return "security rejection: " + text_;
    case Kind::Http: return "http error: " + text_;
    case Kind::Io: return "io error: " + text_;
    case Kind::InvalidJson: return "invalid JSON: " + text_;
    case Kind::InvalidBase64: return "invalid base64: " + text_;
    case Kind::InvalidEnvelope: return "invalid manifest envelope: " + text_;
    case Kind::KeyIdNotPinned: return "unknown keyId " + support::quoted(text_) + " (not pinned)";
    case Kind::InvalidSigningKey: return "invalid signing key: " + text_;
    case Kind::SigningKeyMismatch: return "signing key mismatch: " + text_;
    case Kind::InvalidManifest: return "invalid manifest: " + text_;
    // Incoming 4 against stored 7 gives "incoming revision 4 < stored 7" after the prefix.
    case Kind::AntiReplay:
      return "anti-replay rejection: incoming revision " + std::to_string(incoming_) + " < stored " +
             std::to_string(stored_);
    case Kind::Sha256Mismatch: return "SHA-256 mismatch for " + text_;
    case Kind::InvalidModuleBytes: return "invalid module bytes: " + text_;
    case Kind::PublicFieldLeak: return "public field leak: " + text_;
    case Kind::FetchStatus:
      return "fetch of " + text_ + " failed with HTTP " + std::to_string(status_);
    case Kind::InvalidPath: return "invalid path: " + text_;
  }
  // Each Kind returns above, so only a value outside the enum gets here.
  return text_;
}

}  // namespace zelvik::ota
