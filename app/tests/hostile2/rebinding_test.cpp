// A name that passes the address check with a public address and then, looked up again, answers
// 127.0.0.1 reaches nothing on loopback: images and service requests connect to the address that
// was checked, redirect hops included, and keep the name for the Host header and TLS. The name is
// "localhost", so a second lookup by the system (Qt's own) answers loopback.
#include "address_check_fixture.hpp"
#include "core/api/api_client.hpp"
#include "core/platform/image_network.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <mutex>

namespace zelvik::app::testing {
namespace {

using testkit::FakeOrigin;
using testkit::Reply;

// Each name answers a public-looking address to its first lookup and 127.0.0.1 to any later one.
std::shared_ptr<OutsideAddressCheck> rebindingCheck(const std::map<std::string, std::string>& firstAnswers,
                                                    std::map<std::string, std::uint16_t> routes,
                                                    const std::vector<QString>& admitted) {
    auto mutex = std::make_shared<std::mutex>();
    auto asked = std::make_shared<std::map<std::string, int>>();
    return std::make_shared<OutsideAddressCheck>(
        [=](const std::string& host) -> std::vector<std::string> {
            std::lock_guard<std::mutex> lock(*mutex);
            const auto it = firstAnswers.find(host);
            if (it == firstAnswers.end()) return {};
            return {++(*asked)[host] == 1 ? it->second : std::string("127.0.0.1")};
        },
        admitted, testDialer(std::move(routes)));
}

TEST(RebindingTest, FetchesConnectToTheCheckedAddress) {
    testkit::TestCa ca;
    FakeOrigin catcher;  // the loopback service the name rebinds to
    FakeOrigin outside;  // stands for the public address the check saw
    FakeOrigin tls{ca, {"rebind.test"}};
    const std::string png = testkit::make_png(4, 6, 0x336699, 0x112233);
    for (FakeOrigin* o : {&catcher, &outside, &tls}) o->route("/logo.png", Reply::text(png, 200, "image/png"));
    const QString rebinding = QStringLiteral("http://localhost:%1/logo.png").arg(catcher.port());
    outside.route("/hop", Reply::redirect(302, rebinding.toStdString()));

    // Qt trusts the test root for the TLS case.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(ca.cert_pem())));
    QSslConfiguration::setDefaultConfiguration(trusting);

    const struct {
        const char* name;
        QString url;
        FakeOrigin* answering;
        std::string host;  // the Host header it sees
        QString answered;  // the address that answered, as the fetcher tells it
    } cases[] = {
        {"a name rebinding to loopback", rebinding, &outside, "localhost:" + std::to_string(catcher.port()), rebinding},
        {"a redirect to that name", loopbackOrigin(outside.port()) + QLatin1String("/hop"), &outside,
         "localhost:" + std::to_string(catcher.port()), rebinding},
        {"the same over TLS, verified for the name", QStringLiteral("https://rebind.test/logo.png"), &tls, "rebind.test",
         QStringLiteral("https://rebind.test/logo.png")},
    };
    for (const bool image : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(image ? "image: " : "service request: ") + c.name);
            outside.clear_log();
            tls.clear_log();
            auto check = rebindingCheck({{"localhost", "11.1.1.1"}, {"rebind.test", "11.1.1.2"}},
                                        {{"11.1.1.1", outside.port()}, {"11.1.1.2", tls.port()}},
                                        {loopbackOrigin(outside.port())});
            QByteArray body;
            if (image) {
                QObject owner;
                QNetworkAccessManager* images = createImageNetworkAccessManager(&owner, check);
                QNetworkReply* reply = images->get(QNetworkRequest(QUrl(c.url)));
                ASSERT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60'000));
                EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
                EXPECT_EQ(reply->url(), QUrl(c.answered)) << reply->url().toString().toStdString();
                body = reply->readAll();
            } else {
                RequestOptions request;
                request.path = c.url;
                request.addressCheck = check;
                try {
                    const ApiResponse response = run(ApiClient().fetch(request));
                    EXPECT_EQ(response.url, QUrl(c.answered)) << response.url.toString().toStdString();
                    body = response.body;
                } catch (const ApiException& e) {
                    ADD_FAILURE() << e.what();
                }
            }
            EXPECT_EQ(body.toStdString(), png);
            const auto seen = c.answering->requests("/logo.png");
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen.front().header("Host"), c.host);
        }
    }
    EXPECT_EQ(catcher.connections(), 0u);
    QSslConfiguration::setDefaultConfiguration(before);
}

}  // namespace
}  // namespace zelvik::app::testing
