/*
 * Checks the URL parser against the web-platform data files and against hand-written tables. The
 * two conformance tests load a JSON array from the directory in ZELVIK_URL_TEST_DATA, parse its
 * object entries and count the passes; a mismatch is recorded with ADD_FAILURE and the loop goes
 * on, so one run can show many differing cases. The other tests pin error kinds with their texts,
 * host kinds, relative resolution and the strict address readers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "zelvik/support/json.hpp"
#include "zelvik/support/url.hpp"

using namespace zelvik::support;

namespace {

// A file that cannot be opened leaves the stream empty, which parse_json refuses. The caller then
// gets an empty array and a recorded failure, so its loop does nothing instead of crashing.
Json load(const std::string& name) {
  const std::string path = std::string(ZELVIK_URL_TEST_DATA) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto json = parse_json(ss.str());
  if (!json || !json->is_array()) {
    ADD_FAILURE() << "cannot read " << path;
    return Json::array();
  }
  return *json;
}

// Labels a case in failure messages; the JSON literals keep control characters in the input
// readable. Needs a string "input", while "base" may be absent or null.
std::string describe(const Json& t) {
  std::string s = "input " + json_string_literal(t["input"].get<std::string>());
  if (t.contains("base") && t["base"].is_string())
    s += " base " + json_string_literal(t["base"].get<std::string>());
  return s;
}

}  // namespace

// The web-platform URL tests: every case parses or fails as the data says, with every component.
TEST(UrlConformance, UrlTestData) {
  int total = 0, passed = 0;
  for (const auto& t : load("urltestdata.json")) {
    // The published data has plain strings between the cases as comments; they are neither run nor
    // counted.
    if (!t.is_object()) continue;
    ++total;
    const auto input = t["input"].get<std::string>();
    std::optional<Url> base;
    // A null base leaves the optional empty, and the input then has to parse by itself. A base
    // that does not parse is a failure of the case, even where the entry expects one for the
    // input.
    if (t["base"].is_string()) {
      auto b = Url::parse(t["base"].get<std::string>());
      if (auto* u = std::get_if<Url>(&b)) base = std::move(*u);
      else {
        ADD_FAILURE() << "base does not parse: " << describe(t);
        continue;
      }
    }
    const auto result = Url::parse(input, base ? &*base : nullptr);
    const Url* url = std::get_if<Url>(&result);
    // Entries without "failure" are expected to parse, hence the default of false.
    if (t.value("failure", false)) {
      if (url != nullptr) ADD_FAILURE() << describe(t) << " should fail, got " << url->href();
      else ++passed;
      continue;
    }
    if (url == nullptr) {
      ADD_FAILURE() << describe(t) << " failed: " << url_error_text(std::get<UrlError>(result));
      continue;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", url->href()},         {"protocol", url->protocol()},
        {"username", url->username()}, {"password", url->password()},
        {"host", url->host()},         {"hostname", url->hostname()},
        {"port", url->port_string()},  {"pathname", url->pathname()},
        {"search", url->search()},     {"hash", url->hash()},
        {"origin", url->origin()},
    };
    bool ok = true;
    for (const auto& [key, got] : fields) {
      // An entry may leave out a component, such as "origin"; that one is not compared.
      if (!t.contains(key)) continue;
      if (t[key].get<std::string>() != got) {
        ADD_FAILURE() << describe(t) << ": " << key << " is " << json_string_literal(got)
                      << ", expected " << json_string_literal(t[key].get<std::string>());
        ok = false;
      }
    }
    // A case passes only when every component it lists matches, however many of them differ.
    if (ok) ++passed;
  }
  std::cout << "urltestdata.json: " << passed << " of " << total << " passed\n";
  // Keeps the test from passing on a truncated or wrong data file, where few or no cases would
  // have run.
  EXPECT_GT(total, 800);
}

// toascii.json: each host as the host of an https URL, as the web-platform harness uses it.
TEST(UrlConformance, ToAscii) {
  // ICU 72 applies the RFC 5893 bidi rule to every label of a domain that has a right-to-left
  // label, so the all-digit label "1" fails its first condition; the data follows a later
  // UTS 46 revision that lets it pass.
  const std::string known_difference = "1.\u064A";
  int total = 0, passed = 0;
  for (const auto& t : load("toascii.json")) {
    if (!t.is_object()) continue;
    ++total;
    const auto input = t["input"].get<std::string>();
    // This entry adds to total but not to passed, so the printed figures differ by it even when
    // the test succeeds.
    if (input == known_difference) {
      // std::get throws if the URL parses, so a library that starts to accept this label makes the
      // test fail and shows that the exception can go.
      EXPECT_EQ(std::get<UrlError>(Url::parse("https://" + input + "/x")), UrlError::IdnaError);
      continue;
    }
    const auto result = Url::parse("https://" + input + "/x");
    const Url* url = std::get_if<Url>(&result);
    // A null output means the host must be refused.
    if (t["output"].is_null()) {
      if (url != nullptr) ADD_FAILURE() << json_string_literal(input) << " should fail, got " << url->href();
      else ++passed;
      continue;
    }
    // The path is compared along with the host: input that ended the host early would push its
    // remainder in front of "/x".
    const auto expected = t["output"].get<std::string>();
    if (url == nullptr) {
      ADD_FAILURE() << json_string_literal(input) << " failed: " << url_error_text(std::get<UrlError>(result));
    } else if (url->hostname() != expected || url->pathname() != "/x") {
      ADD_FAILURE() << json_string_literal(input) << " gave " << url->href() << ", expected host " << expected;
    } else {
      ++passed;
    }
  }
  std::cout << "toascii.json: " << passed << " of " << total << " passed\n";
  EXPECT_GT(total, 40);
}

TEST(Url, FailuresCarryTheirKind) {
  // A base with an opaque path gives "x" nothing to resolve against. The table below keeps a
  // pointer to it, so it has to outlive the loop.
  const auto mailto = std::get<Url>(Url::parse("mailto:someone@example.com"));
  // Several inputs sit just past a limit: 65536 is one more than a 16-bit port holds, 256 one more
  // than an octet, and 0x100000000 one more than 32 bits. "a%20b" is refused because the host is
  // percent-decoded first and then contains a space.
  const struct {
    const char* input;
    const Url* base;
    UrlError error;
    const char* text;
  } cases[] = {
      {"", nullptr, UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
      {"/path", nullptr, UrlError::RelativeUrlWithoutBase, "relative URL without a base"},
      {"x", &mailto, UrlError::RelativeUrlWithCannotBeABaseBase,
       "relative URL with a cannot-be-a-base base"},
      {"https://", nullptr, UrlError::EmptyHost, "empty host"},
      {"https://user@/", nullptr, UrlError::EmptyHost, "empty host"},
      {"https://example.com:65536/", nullptr, UrlError::InvalidPort, "invalid port number"},
      {"https://example.com:8a/", nullptr, UrlError::InvalidPort, "invalid port number"},
      {"https://1.2.3.256/", nullptr, UrlError::InvalidIpv4Address, "invalid IPv4 address"},
      {"https://0x100000000/", nullptr, UrlError::InvalidIpv4Address, "invalid IPv4 address"},
      {"https://[::1/", nullptr, UrlError::InvalidIpv6Address, "invalid IPv6 address"},
      {"https://[1::2::3]/", nullptr, UrlError::InvalidIpv6Address, "invalid IPv6 address"},
      {"https://a%20b/", nullptr, UrlError::InvalidDomainCharacter, "invalid domain character"},
      {"sc://a<b/", nullptr, UrlError::InvalidDomainCharacter, "invalid domain character"},
      {"https://\xE2\x80\x8D.example/", nullptr, UrlError::IdnaError,
       "invalid international domain name"},
      {"https://xn--/", nullptr, UrlError::IdnaError, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    const auto r = Url::parse(c.input, c.base);
    ASSERT_TRUE(std::holds_alternative<UrlError>(r)) << c.input;
    EXPECT_EQ(std::get<UrlError>(r), c.error) << c.input;
    EXPECT_EQ(url_error_text(std::get<UrlError>(r)), c.text) << c.input;
  }
  // No input in the table leads to these two kinds, so their texts are checked directly.
  EXPECT_EQ(url_error_text(UrlError::SetHostOnCannotBeABaseUrl),
            "a cannot-be-a-base URL doesn\u2019t have a host to set");
  EXPECT_EQ(url_error_text(UrlError::Overflow), "URLs more than 4 GB are not supported");
}

TEST(Url, HostKindsAndRelativeResolution) {
  // Parsing lowercases the scheme and host, turns the non-ASCII label into its xn-- form and drops
  // 443, the default port of https.
  const auto base = std::get<Url>(Url::parse("HTTPS://Ex\xC3\xA4mple.COM:443/a/b/c?q#f"));
  EXPECT_EQ(base.href(), "https://xn--exmple-cua.com/a/b/c?q#f");
  EXPECT_EQ(base.host_kind(), HostKind::Domain);
  // An explicit default port reads the same as no port; port_or_default fills it in from the
  // scheme.
  EXPECT_EQ(base.port(), std::nullopt);
  EXPECT_EQ(base.port_or_default(), 443);
  EXPECT_EQ(base.href_without_fragment(), "https://xn--exmple-cua.com/a/b/c?q");

  // From /a/b/c, ".." drops c and b to give /a/d, and the query is replaced. "//other:8443" keeps
  // only the scheme, and "#g" keeps path and query.
  EXPECT_EQ(std::get<Url>(base.join("../d?x")).href(), "https://xn--exmple-cua.com/a/d?x");
  EXPECT_EQ(std::get<Url>(base.join("//other:8443")).href(), "https://other:8443/");
  EXPECT_EQ(std::get<Url>(base.join("#g")).href(), "https://xn--exmple-cua.com/a/b/c?q#g");

  // With fewer than four parts the last one fills the remaining bytes: 0x7f goes into the top byte
  // and 1 into the lower 24 bits, giving 0x7f000001.
  const auto v4 = std::get<Url>(Url::parse("https://0x7f.1/"));
  EXPECT_EQ(v4.host_kind(), HostKind::Ipv4);
  EXPECT_EQ(v4.ipv4().value, 0x7f000001u);
  EXPECT_EQ(v4.hostname(), "127.0.0.1");

  const auto v6 = std::get<Url>(Url::parse("https://[0:0::FFFF:7f00:1]:8080/"));
  EXPECT_EQ(v6.host_kind(), HostKind::Ipv6);
  EXPECT_EQ(v6.hostname(), "[::ffff:7f00:1]");
  EXPECT_EQ(v6.host(), "[::ffff:7f00:1]:8080");
  // The address has eight 16-bit pieces; "::" fills pieces 0 to 4 with zeros, so ffff is piece 5.
  EXPECT_EQ(v6.ipv6().pieces[5], 0xffff);

  // An empty host is still a host: file URLs report HostKind::Empty, while the data URL below has
  // none at all.
  EXPECT_EQ(std::get<Url>(Url::parse("file:///etc")).host_kind(), HostKind::Empty);
  EXPECT_EQ(std::get<Url>(Url::parse("sc://h%41/")).host_kind(), HostKind::Opaque);
  EXPECT_FALSE(std::get<Url>(Url::parse("data:text/plain,x")).has_host());
  EXPECT_TRUE(std::get<Url>(Url::parse("data:text/plain,x")).has_opaque_path());
  // Ill-formed UTF-8 reads as U+FFFD.
  EXPECT_EQ(std::get<Url>(Url::parse("https://h/\xFF")).pathname(), "/%EF%BF%BD");
}

TEST(Url, StrictAddressTexts) {
  // Stricter than the host parser, which takes "0x7f.1" above: this reader wants exactly four
  // decimal parts without leading zeros, hex or a trailing dot.
  EXPECT_EQ(parse_ipv4_text("192.0.2.1")->value, 0xc0000201u);
  for (const char* bad : {"192.0.2", "192.0.2.1.", "01.2.3.4", "1.2.3.256", "0x1.2.3.4", " 1.2.3.4", ""})
    EXPECT_FALSE(parse_ipv4_text(bad)) << bad;
  const struct {
    const char* text;
    const char* canonical;
  } v6[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"fe80:0:0:1:0:0:0:0", "fe80:0:0:1::"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
  };
  for (const auto& c : v6) {
    const auto a = parse_ipv6_text(c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(to_string(*a), c.canonical);
  }
  // The brackets belong to URL syntax and not to the address, and a zone such as "%eth0" is
  // refused as well.
  for (const char* bad : {"", ":", "1:2", "[::1]", "::1%eth0", "1::2::3", "::ffff:1.2.3"})
    EXPECT_FALSE(parse_ipv6_text(bad)) << bad;
}
