// Images (channel logos, posters) load only from addresses the outside-address check passes, every
// redirect hop included; the configured image host and placeholder service are trusted as set.
#include "address_check_fixture.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/platform/image_network.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using testkit::FakeOrigin;
using testkit::Reply;

// A real image rather than arbitrary bytes, because the test decodes the body to decide whether a
// load succeeded.
Reply png() { return Reply::text(testkit::make_png(4, 6, 0x336699, 0x112233), 200, "image/png"); }

std::string origin(const FakeOrigin& o) { return "http://127.0.0.1:" + std::to_string(o.port()); }

TEST(ImageAddressTest, LogosAndPostersLoadOnlyFromCheckedAddresses) {
    testkit::TmdbStandIn tmdb;
    FakeOrigin outside;  // stands for a public host: admitted by the test's check
    FakeOrigin inward;   // a loopback service nothing may reach
    outside.route("/logo.png", png());
    // The first hop is admitted and only its target is not, so this load fails only if redirect
    // targets are checked too.
    outside.route("/to-inward", Reply::redirect(302, origin(inward) + "/logo.png"));
    // A relative target resolves against the same origin, which the check admits.
    outside.route("/to-outside", Reply::redirect(302, "/logo.png"));
    // Serves a valid image, so a request that got through would show up as a successful load.
    inward.route("/logo.png", png());
    tmdb.origin().route("/t/p/w500/hop.png", Reply::redirect(302, origin(inward) + "/logo.png"));

    ServiceConfig config = ServiceConfig::buildDefaults();
    config.tmdbImageBaseUrl = tmdb.image_base_url();
    config.placeholderImageUrl = tmdb.placeholder_url();
    // Must come before the case table, whose posterUrl calls build their addresses from this
    // configuration.
    TmdbConfig::configure(config);

    QObject owner;
    // Only the outside origin is admitted here; the image host and the placeholder have to load on
    // the strength of the configuration alone.
    QNetworkAccessManager* images = createImageNetworkAccessManager(
        &owner, testAddressCheck({QString::fromStdString(origin(outside))}));

    // An absolute poster path stands as its own address instead of being joined to the image host,
    // so its outcome follows the check: outside loads, inward doesn't.
    const struct {
        const char* name;
        std::string url;
        bool loads;
    } cases[] = {
        {"logo on an outside host", origin(outside) + "/logo.png", true},
        {"logo on loopback", origin(inward) + "/logo.png", false},
        {"logo on a private address", "http://10.9.9.9/logo.png", false},
        {"logo on a name with a private address", "http://private.test/logo.png", false},
        {"logo of another scheme", "file:///etc/hostname", false},
        {"logo redirecting inward", origin(outside) + "/to-inward", false},
        {"logo redirecting within its host", origin(outside) + "/to-outside", true},
        {"poster path on the image host", TmdbConfig::posterUrl("/poster.png"), true},
        {"no poster: the placeholder", TmdbConfig::posterUrl(std::nullopt), true},
        {"absolute poster path outside", TmdbConfig::posterUrl(origin(outside) + "/logo.png"), true},
        {"absolute poster path inward", TmdbConfig::posterUrl(origin(inward) + "/logo.png"), false},
        {"image host redirecting inward", TmdbConfig::posterUrl("/hop.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkReply* reply = images->get(QNetworkRequest(QUrl(QString::fromStdString(c.url))));
        bool finished = false;
        // Connected after get() returns, so a refused request too must report its end later, not
        // from inside the call, or the wait below would time out.
        QObject::connect(reply, &QNetworkReply::finished, [&finished] { finished = true; });
        ASSERT_TRUE(waitUntil([&finished] { return finished; }));
        EXPECT_TRUE(reply->isFinished());
        const QByteArray body = reply->readAll();
        EXPECT_EQ(reply->error() == QNetworkReply::NoError, c.loads) << reply->errorString().toStdString();
        // The body is checked beside the error, so a refusal must not hand over a usable image
        // either.
        EXPECT_EQ(!QImage::fromData(body).isNull(), c.loads);
        reply->deleteLater();
    }
    // A failed reply alone wouldn't prove that nothing was sent; the empty request log does, for
    // direct addresses and redirects alike.
    EXPECT_TRUE(inward.requests().empty());

    // Another operation than reading is refused, unsent.
    QNetworkReply* post = images->post(QNetworkRequest(QUrl(QString::fromStdString(origin(outside) + "/logo.png"))),
                                       QByteArray("x"));
    ASSERT_TRUE(waitUntil([post] { return post->isFinished(); }));
    EXPECT_NE(post->error(), QNetworkReply::NoError);
    // The POST went to an address the check admits, so had it been sent, it would be in this log.
    for (const auto& request : outside.requests()) EXPECT_EQ(request.method, "GET");
    TmdbConfig::configure(ServiceConfig::buildDefaults());
}

}  // namespace
}  // namespace zelvik::app::testing
