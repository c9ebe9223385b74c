/*
 * Checks which addresses OutsideAddressCheck lets through and why it refuses the others: a scheme
 * other than http or https, an address that is not public, or a name that does not resolve.
 * Loopback is refused unless its exact origin was admitted, either when the check is built or
 * later through admitEngineOrigin. The first two tests take their check from the fixture, and the
 * last uses the system resolver.
 */
#include "address_check_fixture.hpp"
#include "storage_fixture.hpp"

#include <QUrl>

#include <gtest/gtest.h>

namespace zelvik::app {
namespace {

using testing::run;
using Kind = AddressRefusal::Kind;

// Runs the asynchronous check to its end and keeps only the kind of refusal, so tables can compare
// it directly. No value means the address was let through.
std::optional<Kind> verdict(const OutsideAddressCheck& check, const char* url) {
    auto refusal = run(check.check(QUrl(QString::fromUtf8(url))));
    return refusal ? std::optional<Kind>(refusal->kind) : std::nullopt;
}

TEST(OutsideAddressCheck, JudgesSchemesLiteralsAndEveryResolvedAddress) {
    // The .test names are reserved and do not exist in public DNS, so their verdicts rest on the
    // answers of the fixture's check.
    auto check = testing::testAddressCheck({testing::loopbackOrigin(4100)});
    struct Row {
        const char* url;
        std::optional<Kind> expected;
    };
    // Literal addresses are judged without a name, including IPv4 ones wrapped in IPv6:
    // 64:ff9b::7f00:1 ends in 7f00:0001, which is 127.0.0.1. The last three rows show that an
    // admitted origin is scheme, host and port together.
    const Row rows[] = {
        {"ftp://public.test/a", Kind::notHttp},
        {"file:///etc/passwd", Kind::notHttp},
        {"data:text/plain,x", Kind::notHttp},
        {"http://public.test/a.m3u8", std::nullopt},
        {"HTTPS://public.test/a", std::nullopt},
        {"http://8.8.8.8/x", std::nullopt},
        {"http://private.test/a", Kind::notPublic},
        {"http://nat64.test/a", Kind::notPublic},
        {"http://mixed.test/a", Kind::notPublic},  // one private address among public ones
        {"http://unknown.test/a", Kind::unresolved},
        {"http://10.0.0.1/a", Kind::notPublic},
        {"http://127.0.0.1/a", Kind::notPublic},
        {"http://[::1]/a", Kind::notPublic},
        {"http://[64:ff9b::7f00:1]/a", Kind::notPublic},
        {"http://[::ffff:192.168.0.1]/a", Kind::notPublic},
        {"http://169.254.169.254/latest", Kind::notPublic},
        {"http://127.0.0.1:4100/subs", std::nullopt},  // an admitted stand-in origin
        {"http://127.0.0.1:4101/subs", Kind::notPublic},
        {"https://127.0.0.1:4100/subs", Kind::notPublic},  // another scheme is another origin
    };
    for (const Row& row : rows) EXPECT_EQ(verdict(*check, row.url), row.expected) << row.url;
}

TEST(OutsideAddressCheck, AdmitsOnlyTheEngineProxysLoopbackOrigin) {
    auto check = testing::testAddressCheck({});
    // Only the origin of this address is kept, so another path on port 39001 passes below.
    check->admitEngineOrigin("http://127.0.0.1:39001/s/abc/master.m3u8");
    check->admitEngineOrigin("http://10.0.0.1:39002/s/abc");     // not loopback
    check->admitEngineOrigin("https://127.0.0.1:39003/s/abc");  // the proxy speaks plain http
    // Unreadable text has to be ignored without throwing.
    check->admitEngineOrigin("not a url");
    EXPECT_EQ(verdict(*check, "http://127.0.0.1:39001/other/path"), std::nullopt);
    EXPECT_EQ(verdict(*check, "http://127.0.0.1:39002/x"), Kind::notPublic);
    EXPECT_EQ(verdict(*check, "http://10.0.0.1:39002/x"), Kind::notPublic);
    EXPECT_EQ(verdict(*check, "https://127.0.0.1:39003/x"), Kind::notPublic);
}

TEST(OutsideAddressCheck, SystemResolverRefusesLocalhost) {
    // Built without arguments, the check asks the system's resolver. localhost has to be judged by
    // the address it resolves to, and .invalid is reserved so that it never resolves.
    OutsideAddressCheck check;
    EXPECT_EQ(verdict(check, "http://localhost:8080/"), Kind::notPublic);
    EXPECT_EQ(verdict(check, "http://name.invalid/"), Kind::unresolved);
}

}  // namespace
}  // namespace zelvik::app
