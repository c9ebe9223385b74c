/*
 * Checks the address guard and the digest and signature verifiers, mostly through tables of inputs
 * and expected results. Small helpers turn each guard result into one string, so a row can state
 * both the verdict and the exact error text. The address tables place values on both sides of
 * range edges, where a wrong mask or prefix length would show. The signature tests combine fixed
 * vectors, altered copies of them, malformed keys and a JSON vector file read at run time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zelvik/security/guard.hpp"
#include "zelvik/security/verify.hpp"
#include "zelvik/support/json.hpp"

using namespace zelvik::security;
using zelvik::support::Ipv4Address;
using zelvik::support::Ipv6Address;

namespace {

// Uses the default https-only scheme rule. The "ok " prefix keeps success distinct from error
// text, and href() shows the normalised URL that callers would fetch.
std::string message_of(std::string_view url) {
  auto r = validate_url(url);
  if (auto* e = std::get_if<SecurityError>(&r)) return e->message();
  return "ok " + std::get<zelvik::support::Url>(r).href();
}

// Passes both address families through validate_ip_public, so IPv4 rows also cover its hand-over
// to validate_ipv4_public. A mistyped row yields "unparsable", which no table expects, and so
// fails instead of passing unnoticed.
std::string ip_message(std::string_view text) {
  std::optional<SecurityError> e;
  if (auto v4 = zelvik::support::parse_ipv4_text(text)) e = validate_ip_public(*v4);
  else if (auto v6 = zelvik::support::parse_ipv6_text(text)) e = validate_ip_public(*v6);
  else return "unparsable";
  return e ? e->message() : "ok";
}

// Turns two digits into one byte, so "af82" becomes the bytes 0xAF 0x82, and an empty string stays
// empty. Writing the bound as i + 1 < size avoids the unsigned wrap that size - 1 would cause on
// empty input.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace

// Pins the exact wording, including the three kinds whose text is fixed and takes no detail.
TEST(SecurityError, DisplayTexts) {
  EXPECT_EQ(SecurityError::invalid_url("empty host").message(), "invalid URL: empty host");
  EXPECT_EQ(SecurityError::insecure_scheme("x").message(), "insecure URL scheme: x");
  EXPECT_EQ(SecurityError::blocked_host("localhost").message(), "blocked host: localhost");
  EXPECT_EQ(SecurityError::non_public_ip("::1").message(), "non-public IP address: ::1");
  EXPECT_EQ(SecurityError::signature_invalid().message(), "Ed25519 signature verification failed");
  EXPECT_EQ(SecurityError::public_key_invalid().message(), "invalid Ed25519 public key");
  EXPECT_EQ(SecurityError::key_encoding_invalid("x").message(), "invalid key encoding: x");
  EXPECT_EQ(SecurityError::sha256_mismatch().message(), "SHA-256 mismatch");
  EXPECT_EQ(SecurityError::sha256_hex_invalid("x").message(), "invalid SHA-256 hex: x");
}

// Expected texts show which step decided. The scheme is checked before credentials and host, and
// parse failures come before both. Number forms must already be resolved when the ranges are
// tested: 2130706433 is 0x7F000001, and octal 0177 is 127, so both end as 127.0.0.1. A host made
// only of dots is trimmed to nothing and refused, which is why one expected message ends after the
// colon and space.
TEST(ValidateUrl, Table) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"HTTPS://Example.COM/a?b#c", "ok https://example.com/a?b#c"},
      {"https://example.com:8443/", "ok https://example.com:8443/"},
      {"https://user:@example.com/", "blocked host: credentials in URL \"https://user:@example.com/\""},
      {"https://:@example.com/", "ok https://example.com/"},
      {"https://user@example.com/", "blocked host: credentials in URL \"https://user@example.com/\""},
      {"https://:pw@example.com/", "blocked host: credentials in URL \"https://:pw@example.com/\""},
      {"http://example.com/",
       "insecure URL scheme: scheme \"http\" in \"http://example.com/\"; only https is allowed"},
      {"FTP://example.com/\t\"x\"",
       "insecure URL scheme: scheme \"ftp\" in \"FTP://example.com/\\t\\\"x\\\"\"; only https is allowed"},
      {"data:text/plain,hi",
       "insecure URL scheme: scheme \"data\" in \"data:text/plain,hi\"; only https is allowed"},
      {"https://", "invalid URL: empty host"},
      {"/relative", "invalid URL: relative URL without a base"},
      {"https://exa mple.com/", "invalid URL: invalid domain character"},
      {"https://example.com:99999/", "invalid URL: invalid port number"},
      {"https://[::1/", "invalid URL: invalid IPv6 address"},
      {"https://1.2.3.999/", "invalid URL: invalid IPv4 address"},
      // Refused names: lower-cased, trailing dots dropped.
      {"https://LOCALHOST/", "blocked host: localhost"},
      {"https://localhost./", "blocked host: localhost"},
      {"https://localhost.../x", "blocked host: localhost"},
      {"https://a.b.localhost/", "blocked host: a.b.localhost"},
      {"https://printer.LOCAL/", "blocked host: printer.local"},
      {"https://db.corp.internal./", "blocked host: db.corp.internal"},
      {"https://metadata.google.internal/computeMetadata/v1/", "blocked host: metadata.google.internal"},
      {"https://.../", "blocked host: "},
      {"https://localhost.example/", "ok https://localhost.example/"},
      {"https://notlocal/", "ok https://notlocal/"},
      // Number forms of IPv4 hosts are read as the address they denote.
      {"https://0x7f.1/", "non-public IP address: 127.0.0.1"},
      {"https://2130706433/", "non-public IP address: 127.0.0.1"},
      {"https://127.1/", "non-public IP address: 127.0.0.1"},
      {"https://0177.0.0.1/", "non-public IP address: 127.0.0.1"},
      {"https://127.0.0.1./", "non-public IP address: 127.0.0.1"},
      {"https://%31%32%37.0.0.1/", "non-public IP address: 127.0.0.1"},
      {"https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", "non-public IP address: 127.0.0.1"},
      {"https://10.0.0.1:443/", "non-public IP address: 10.0.0.1"},
      {"https://8.8.8.8/", "ok https://8.8.8.8/"},
      {"https://[::ffff:127.0.0.1]/", "non-public IP address: 127.0.0.1"},
      {"https://[::ffff:8.8.8.8]/", "ok https://[::ffff:808:808]/"},
      {"https://[::1]/", "non-public IP address: ::1"},
      {"https://[2002:7f00:1::]/", "non-public IP address: 2002:7f00:1::"},
      {"https://[2606:4700::1111]/", "ok https://[2606:4700::1111]/"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.url), c.expected) << c.url;
}

TEST(ValidateIp, Ipv4RangesAtTheirEdges) {
  const struct {
    const char* ip;
    bool refused;
  } cases[] = {
      {"0.0.0.0", true},          {"0.0.0.1", false},         {"0.1.2.3", false},
      {"255.255.255.255", true},  {"9.255.255.255", false},   {"10.0.0.0", true},
      {"10.255.255.255", true},   {"11.0.0.0", false},        {"126.255.255.255", false},
      {"127.0.0.0", true},        {"127.255.255.255", true},  {"128.0.0.0", false},
      {"172.15.255.255", false},  {"172.16.0.0", true},       {"172.31.255.255", true},
      {"172.32.0.0", false},      {"192.167.255.255", false}, {"192.168.0.0", true},
      {"192.168.255.255", true},  {"192.169.0.0", false},     {"169.253.255.255", false},
      {"169.254.0.0", true},      {"169.254.255.255", true},  {"169.255.0.0", false},
      {"223.255.255.255", false}, {"224.0.0.0", true},        {"239.255.255.255", true},
      {"240.0.0.0", true},        {"255.255.255.254", true},  {"100.63.255.255", false},
      {"100.64.0.0", true},       {"100.127.255.255", true},  {"100.128.0.0", false},
      {"191.255.255.255", false}, {"192.0.0.0", true},        {"192.0.0.255", true},
      {"192.0.1.1", false},       {"192.0.2.0", true},        {"192.0.2.255", true},
      {"192.0.3.0", false},       {"198.17.255.255", false},  {"198.18.0.0", true},
      {"198.19.255.255", true},   {"198.20.0.1", false},      {"198.51.99.255", false},
      {"198.51.100.0", true},     {"198.51.100.255", true},   {"198.51.101.0", false},
      {"203.0.112.255", false},   {"203.0.113.0", true},      {"203.0.113.255", true},
      {"203.0.114.0", false},     {"1.1.1.1", false},
  };
  // A refused row expects its own input back in the message, so addresses in the table must be
  // written in the canonical dotted form that to_string produces.
  for (const auto& c : cases)
    EXPECT_EQ(ip_message(c.ip), c.refused ? std::string("non-public IP address: ") + c.ip : "ok")
        << c.ip;
}

TEST(ValidateIp, Ipv6Rules) {
  const struct {
    const char* ip;
    const char* expected;
  } cases[] = {
      {"::", "non-public IP address: ::"},
      {"::1", "non-public IP address: ::1"},
      // IPv4-mapped and IPv4-compatible addresses are judged, and reported, as IPv4.
      {"::ffff:127.0.0.1", "non-public IP address: 127.0.0.1"},
      {"::ffff:a00:1", "non-public IP address: 10.0.0.1"},
      {"::ffff:8.8.8.8", "ok"},
      {"::127.0.0.1", "non-public IP address: 127.0.0.1"},
      {"::0.0.0.2", "ok"},
      {"::8.8.8.8", "ok"},
      {"0:0:0:0:1:ffff:7f00:1", "ok"},  // not mapped: the fifth group is not 0
      {"ff00::", "non-public IP address: ff00::"},
      {"ff02::1", "non-public IP address: ff02::1"},
      {"feff:ffff::", "ok"},
      {"fc00::", "non-public IP address: fc00::"},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "non-public IP address: fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"fbff:ffff::", "ok"},
      {"fe80::", "non-public IP address: fe80::"},
      {"febf:ffff::1", "non-public IP address: febf:ffff::1"},
      {"fec0::1", "ok"},
      {"2001:db8::", "non-public IP address: 2001:db8::"},
      {"2001:0DB8:ffff:ffff:ffff:ffff:ffff:ffff",
       "non-public IP address: 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"2001:db9::", "ok"},
      {"2001:db7:ffff::", "ok"},
      {"100::", "non-public IP address: 100::"},
      {"100::ffff:ffff:ffff:ffff", "non-public IP address: 100::ffff:ffff:ffff:ffff"},
      {"100:0:0:1::", "ok"},
      {"2606:4700:4700::1111", "ok"},
      // 6to4 and NAT64 reach the IPv4 address they embed.
      {"2002:7f00:1::", "non-public IP address: 2002:7f00:1::"},
      {"2002:c0a8:101:1::1", "non-public IP address: 2002:c0a8:101:1::1"},
      {"2002:808:808::1", "ok"},
      {"64:ff9b::127.0.0.1", "non-public IP address: 64:ff9b::7f00:1"},
      {"64:ff9b::a9fe:a9fe", "non-public IP address: 64:ff9b::a9fe:a9fe"},
      {"64:ff9b::8.8.8.8", "ok"},
      {"64:ff9b:1::808:808", "non-public IP address: 64:ff9b:1::808:808"},
      {"64:ff9b:2::7f00:1", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(ip_message(c.ip), c.expected) << c.ip;
}

// Separates the two failures: a well-formed digest of other bytes is a mismatch, while text that
// is not 64 hex digits is a format error whatever the bytes are.
TEST(VerifySha256Hex, Table) {
  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = abc_digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify_sha256_hex("abc", abc_digest), std::nullopt);
  EXPECT_EQ(verify_sha256_hex("abc", upper), std::nullopt);
  EXPECT_EQ(verify_sha256_hex("abc", abc_digest + "\n"), std::nullopt);
  // The three leading bytes are the UTF-8 form of the ideographic space U+3000, so trimming has to
  // cover more than ASCII white space.
  EXPECT_EQ(verify_sha256_hex("abc", "\xE3\x80\x80 " + abc_digest + "\t"), std::nullopt);
  // Empty input is valid and has a digest of its own; it is not treated as an error.
  EXPECT_EQ(verify_sha256_hex("", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
            std::nullopt);
  EXPECT_EQ(verify_sha256_hex("abd", abc_digest), SecurityError::sha256_mismatch());
  // Dropping one digit leaves 63, which fails on length alone.
  EXPECT_EQ(verify_sha256_hex("abc", abc_digest.substr(1)),
            SecurityError::sha256_hex_invalid("expected 64 hex chars, got \"" + abc_digest.substr(1) + "\""));
  // The length is right at 64, so only the per-character test can catch the final 'g'.
  EXPECT_EQ(verify_sha256_hex("abc", abc_digest.substr(0, 63) + "g")->kind(),
            SecurityError::Kind::Sha256HexInvalid);
  // Trimming leaves 65 digits. The message quotes the text as it was passed in, with its leading
  // space kept and the newline escaped.
  EXPECT_EQ(verify_sha256_hex("abc", " " + abc_digest + "0\n")->message(),
            "invalid SHA-256 hex: expected 64 hex chars, got \" " + abc_digest + "0\\n\"");
  EXPECT_EQ(verify_sha256_hex("abc", "")->message(), "invalid SHA-256 hex: expected 64 hex chars, got \"\"");
}

// The first vector has an empty message, which takes the placeholder-pointer path in
// verify_ed25519. Each vector must verify as given and fail after any one of three changes.
TEST(VerifyEd25519, Rfc8032Vectors) {
  const struct {
    const char* key;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    const auto key = unhex(v.key), msg = unhex(v.message), sig = unhex(v.signature);
    EXPECT_EQ(verify_ed25519(key, msg, sig), std::nullopt) << v.key;
    auto bad = sig;
    // Flips one bit in the first 32 bytes of the signature, leaving its length valid, so the
    // refusal has to come from the verification itself.
    bad[10] ^= 1;
    EXPECT_EQ(verify_ed25519(key, msg, bad), SecurityError::signature_invalid());
    EXPECT_EQ(verify_ed25519(key, msg + "x", sig), SecurityError::signature_invalid());
    // 63 bytes are refused by the length test, before OpenSSL is asked.
    EXPECT_EQ(verify_ed25519(key, msg, sig.substr(0, 63)), SecurityError::signature_invalid());
  }
}

// The rows reach different exits of the key check. Keys are little-endian, so a leading 02 means y
// = 2. The row with y = p fails the range test, the x = 0 row fails on its sign bit, and the
// 31-byte row fails on size before any curve arithmetic.
TEST(VerifyEd25519, KeysThatAreNotCurvePoints) {
  const auto msg = unhex("72");
  // This is the genuine signature of the second vector above, so its 64-byte form is valid and the
  // key alone explains each refusal.
  const auto sig = unhex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const std::string not_points[] = {
      unhex("0200000000000000000000000000000000000000000000000000000000000000"),  // y = 2: no x
      unhex("0700000000000000000000000000000000000000000000000000000000000000"),  // y = 7: no x
      unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // y = p
      unhex("0100000000000000000000000000000000000000000000000000000000000080"),  // x = 0, sign 1
      std::string(31, '\x01'),                                                    // short
  };
  for (const auto& key : not_points)
    EXPECT_EQ(verify_ed25519(key, msg, sig), SecurityError::public_key_invalid());
  // Small-order points are points: the plain check does not refuse them as keys.
  const auto identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // With y = 1 and no sign bit, w is 0 and the key check passes. The error must therefore be
  // SignatureInvalid, which shows that verification went on to the signature.
  EXPECT_EQ(verify_ed25519(identity, msg, sig), SecurityError::signature_invalid());
}

// Needs ZELVIK_CRYPTO_TEST_DATA to expand to the directory that holds the JSON file.
TEST(VerifyEd25519, WycheproofVectors) {
  std::ifstream in(std::string(ZELVIK_CRYPTO_TEST_DATA) + "/ed25519_test.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto json = zelvik::support::parse_json(ss.str());
  // Must be an ASSERT, since the lines below dereference the parsed value and cannot run without
  // it.
  ASSERT_TRUE(json);
  int count = 0;
  for (const auto& group : (*json)["testGroups"]) {
    // All tests of a group share one public key, so it is decoded once per group.
    const auto key = unhex(group["publicKey"]["pk"].get<std::string>());
    for (const auto& t : group["tests"]) {
      ++count;
      const auto result = verify_ed25519(key, unhex(t["msg"].get<std::string>()),
                                         unhex(t["sig"].get<std::string>()));
      // Every result other than "valid" must give SignatureInvalid. A PublicKeyInvalid would fail
      // here too, so this also checks that is_curve_point does not refuse the keys in the file.
      if (t["result"] == "valid")
        EXPECT_EQ(result, std::nullopt) << "tcId " << t["tcId"];
      else
        EXPECT_EQ(result, SecurityError::signature_invalid()) << "tcId " << t["tcId"];
    }
  }
  // Compares with the total stated in the file, so a missing or misread group cannot make the test
  // pass with fewer vectors.
  EXPECT_EQ(count, (*json)["numberOfTests"].get<int>());
  std::printf("ed25519_test.json: %d vectors checked\n", count);
}
