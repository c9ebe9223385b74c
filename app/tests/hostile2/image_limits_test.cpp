// Network images are held to limits: an endless body, a stalled one and one dribbling past the
// deadline end in an error (QML then shows the placeholder); a normal poster still loads.
#include "core/platform/image_network.hpp"
#include "limit_stand_in.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

TEST(ImageLimitsTest, EndlessStalledAndSlowImagesEndInAnError) {
    FakeOrigin origin;
    origin.route("/poster.png", Reply::text(testkit::make_png(40, 60, 0x336699, 0x112233), 200, "image/png"));
    // Endless, at a network's pace: sent at memory speed over loopback, Qt's network thread reads
    // on without ever reporting to the client.
    Reply endless = Reply::endless_body("image/png");
    endless.chunk_size = 64 * 1024;
    endless.chunk_delay = milliseconds(2);
    origin.route("/endless.png", endless);
    origin.route("/stalled.png", stallingReply(std::string(1000, 'x'), 10, "image/png"));
    Reply slow = Reply::text(std::string(200, 'x'), 200, "image/png");
    slow.chunk_size = 1;
    slow.chunk_delay = milliseconds(100);
    origin.route("/slow.png", slow);

    // Each case is short on one limit only, so no two limits race.
    const milliseconds ample(600'000);
    const struct {
        const char* name;
        const char* path;
        ImageLimits limits;
        QNetworkReply::NetworkError error;
        const char* message;
    } cases[] = {
        {"an endless body passes the cap", "/endless.png", {ample, ample, ample, 1 << 16},
         QNetworkReply::UnknownContentError, "larger than"},
        {"a body that stops coming", "/stalled.png", {ample, milliseconds(500), ample, 1 << 20},
         QNetworkReply::TimeoutError, "timed out"},
        {"a body dribbling past the deadline", "/slow.png", {ample, ample, milliseconds(1000), 1 << 20},
         QNetworkReply::TimeoutError, "deadline"},
        {"a normal poster", "/poster.png", defaultImageLimits(), QNetworkReply::NoError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        QNetworkAccessManager* images =
            createImageNetworkAccessManager(&owner, testAddressCheck({loopbackOrigin(origin.port())}), c.limits);
        QNetworkRequest request(QUrl(addressOn(origin, c.path)));
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        QNetworkReply* reply = images->get(request);
        ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60'000));
        EXPECT_EQ(reply->error(), c.error) << reply->errorString().toStdString();
        EXPECT_TRUE(reply->errorString().contains(QLatin1String(c.message))) << reply->errorString().toStdString();
        EXPECT_EQ(QImage::fromData(reply->readAll()).isNull(), c.error != QNetworkReply::NoError);
    }
    EXPECT_EQ(defaultImageLimits().maxBytes, 16 << 20);
}

}  // namespace
}  // namespace zelvik::app::testing
