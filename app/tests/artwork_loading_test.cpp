// Artwork accents loaded over HTTP from a local server, and the theme record built per preset.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <vector>

#include "core/theme/app_theme_data.hpp"
#include "core/theme/artwork_palette_service.hpp"
#include "storage_fixture.hpp"

using namespace zelvik::app;
using zelvik::app::testing::run;

namespace {

// Encodes a picture of one colour in memory. The buffer writes straight into bytes and has to be
// open for writing before the image is saved to it.
QByteArray png(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A minimal HTTP/1.0 server: one response per path; "/hold" keeps the request open until
// answerHeld() is called.
class ArtworkServer : public QObject {
public:
    // Status and body for each path; a path without an entry is answered with 404.
    std::map<QByteArray, std::pair<int, QByteArray>> routes;
    // Counts complete requests, before the route is looked up, so missing and held paths are
    // counted as well.
    std::map<QByteArray, int> hits;
    // A QPointer turns null when its socket is destroyed, which lets answerHeld() skip a
    // connection that has gone away in the meantime.
    std::vector<QPointer<QTcpSocket>> held;

    ArtworkServer() {
        // No port is given, so the system picks a free one and url() reads it back from the
        // server.
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // takes them until none is left.
            while (QTcpSocket* socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        });
    }
    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    void answerHeld(const QByteArray& body) {
        for (auto& s : held)
            if (s) respond(s, 200, body);
    }

private:
    void serve(QTcpSocket* socket) {
        // A request may arrive in several pieces. They are collected per socket, and nothing is
        // counted or answered until the blank line that ends the headers is there.
        buffers_[socket] += socket->readAll();
        const QByteArray& request = buffers_[socket];
        if (!request.contains("\r\n\r\n")) return;
        // In "GET /red.png HTTP/1.0" the second word is the path; value(1) gives an empty path
        // instead of failing when there is no second word.
        const QByteArray path = request.split(' ').value(1);
        ++hits[path];
        if (path == "/hold") {
            held.emplace_back(socket);
            return;
        }
        const auto it = routes.find(path);
        if (it == routes.end()) respond(socket, 404, "missing");
        else respond(socket, it->second.first, it->second.second);
    }
    static void respond(QTcpSocket* socket, int status, const QByteArray& body) {
        socket->write("HTTP/1.0 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // This closes the connection only after the bytes written above have been sent, so the
        // body is not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

constexpr Argb kFallback = 0xFF123456;
// The test picture is pure red with saturation 1, so the accent differs from its source. Here 0xD2
// is 210 and 0x2D is 45: their mean is 127.5, half of 255, and their difference 165 / 255 is about
// 0.65.
constexpr Argb kMutedRed = 0xFFD22D2D;  // hue 0, saturation 0.65, lightness 0.5

// Waits in a nested event loop, because the server and the network manager share this thread and a
// plain sleep would stop both.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ArtworkLoading : public ::testing::Test {
protected:
    ArtworkServer server;
    QNetworkAccessManager network;
    // Members are destroyed in reverse order, so the service goes before the network manager whose
    // pointer it was given.
    ArtworkPaletteService service;

    void SetUp() override {
        // Keeps a proxy set up on the machine from taking the requests meant for the local server.
        network.setProxy(QNetworkProxy::NoProxy);
        service.setNetworkAccessManager(&network);
        server.routes["/red.png"] = {200, png(300, 450, Qt::red)};
        server.routes["/grey.png"] = {200, png(300, 450, QColor(128, 128, 128))};
        server.routes["/text"] = {200, "not an image"};
        // The body is a valid red picture, so only the status can make this case end in the
        // fallback.
        server.routes["/forbidden.png"] = {403, png(10, 10, Qt::red)};
    }
    Argb resolve(const QString& url) { return run(service.resolveAccentColor(url.toStdString(), kFallback)); }
};

}  // namespace

// Grey is the special case here: the picture loads and decodes, but it has no hue to take an
// accent from, so it ends like a failed load.
TEST_F(ArtworkLoading, AnImageGivesItsAccentAndIsCachedOtherwiseTheFallback) {
    struct Case {
        const char* path;
        Argb expected;
        bool cached;
    } cases[] = {
        {"/red.png", kMutedRed, true},       {"/grey.png", kFallback, false},
        {"/text", kFallback, false},         {"/missing.png", kFallback, false},
        {"/forbidden.png", kFallback, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(resolve(server.url(c.path)), c.expected);
        // The fallback belongs to the caller, so it must not appear in the cache as if it were the
        // colour of the picture.
        EXPECT_EQ(service.cachedColor(server.url(c.path).toStdString()).has_value(), c.cached);
    }
    // A hit is answered from the cache; a failure is asked again.
    EXPECT_EQ(resolve(server.url("/red.png")), kMutedRed);
    EXPECT_EQ(server.hits["/red.png"], 1);
    resolve(server.url("/grey.png"));
    // One request came from the loop and one from the line above, since the grey result was not
    // kept.
    EXPECT_EQ(server.hits["/grey.png"], 2);
}

TEST_F(ArtworkLoading, OnlyHttpAddressesAreLoaded) {
    // The ftp address names the real port and an existing picture, so its scheme is all that
    // separates it from one that loads.
    const std::string port = std::to_string(QUrl(server.url("/")).port());
    const std::vector<std::string> urls = {"", "file:///etc/hostname", "ftp://127.0.0.1:" + port + "/red.png",
                                           "qrc:/App/main/Main.qml", "data:image/png;base64,AAAA"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_EQ(run(service.resolveAccentColor(url, kFallback)), kFallback);
    }
    EXPECT_TRUE(server.hits.empty());
}

TEST_F(ArtworkLoading, AnImageThatNeverArrivesGivesTheFallbackAndALateOneIsNotKept) {
    // The server never answers this path by itself, so the call returns only because the service
    // gives up waiting.
    EXPECT_EQ(resolve(server.url("/hold")), kFallback);
    EXPECT_EQ(server.hits["/hold"], 1);
    server.answerHeld(png(48, 48, Qt::red));
    // Gives a late answer time to travel through the event loop; checking at once would pass even
    // if the service stored it. If the socket is already gone, nothing is sent and the check still
    // holds.
    spin(100);
    EXPECT_FALSE(service.cachedColor(server.url("/hold").toStdString()));
}

// Goes through five presets in two brightnesses, ten themes in all, and compares each with the
// skin it was built from, so a changed skin value needs no change here. The fixed colours of the
// classic preset follow after the loop.
TEST(AppThemeData, BuiltFromThePresetsSkinForEachBrightness) {
    for (auto b : {Brightness::dark, Brightness::light})
        for (int p = 0; p < 5; ++p) {
            const auto preset = static_cast<AppThemePreset>(p);
            const AppSkin& s = AppSkin::of(preset, b);
            const AppThemeData t = buildAppThemeData(b, preset);
            SCOPED_TRACE(toString(preset));
            EXPECT_EQ(t.skin.preset, preset);
            EXPECT_EQ(t.skin.brightness, b);
            EXPECT_EQ(t.fontFamily, s.bodyFont);
            EXPECT_EQ(t.scaffoldBackground, s.background);
            EXPECT_EQ(t.colorScheme.primary, s.accent);
            EXPECT_EQ(t.colorScheme.onPrimary, s.onAccent);
            EXPECT_EQ(t.buttonRadius, s.controlRadius);
            for (const TextStyle& style : t.textTheme) {
                EXPECT_EQ(style.family, s.bodyFont);
                EXPECT_EQ(style.color, s.textPrimary);
                EXPECT_EQ(style.fallbacks.size(), 4u);
            }
            // Selected labels take the emphasis colour of the brightness.
            const Argb emphasis = b == Brightness::dark ? s.accentBright : s.accentDeep;
            EXPECT_EQ(t.navigationRail.selectedLabel.color, emphasis);
            EXPECT_EQ(t.navigationBar.selectedLabel.fontSize, 12);
            EXPECT_EQ(t.navigationRail.selectedLabel.fontSize, 13);
            EXPECT_EQ(t.navigationRail.selectedIconSize, 26);
            EXPECT_EQ(t.navigationBar.unselectedLabel.color, s.textSecondary);
        }
    const AppThemeData dark = buildAppThemeData(Brightness::dark, AppThemePreset::classic);
    EXPECT_EQ(dark.colorScheme.error, 0xFFCF6679u);
    // The top byte is the opacity: 0x33 is 51 / 255 = 0.2 on dark, and 0x1F below is 31 / 255,
    // about 0.12, on light. The colour under it is the same.
    EXPECT_EQ(dark.navigationBar.indicator, 0x33E50914u);
    const AppThemeData light = buildAppThemeData(Brightness::light, AppThemePreset::classic);
    EXPECT_EQ(light.colorScheme.error, 0xFFB00020u);
    EXPECT_EQ(light.navigationBar.indicator, 0x1FE50914u);
    // The ambient stage draws no card border; the others a 1-point one in the divider colour.
    EXPECT_FALSE(buildAppThemeData(Brightness::dark, AppThemePreset::ambientStage).card.hasBorder);
    EXPECT_TRUE(dark.card.hasBorder);
    EXPECT_EQ(dark.card.borderWidth, 1);
    EXPECT_EQ(dark.card.borderColor, dark.skin.divider);
}

TEST(TextStyles, CarryOnlyWhatIsGivenPlusTheFallbacks) {
    const AppSkin& cinema = AppSkin::of(AppThemePreset::cinemaProgram, Brightness::dark);
    const TextStyle plain = bodyStyle(cinema);
    EXPECT_EQ(plain.family, "BeVietnamPro");
    EXPECT_EQ(plain.fallbacks,
              (std::vector<std::string>{"Noto Sans SC", "PingFang SC", "Microsoft YaHei", "sans-serif"}));
    EXPECT_EQ(plain.color, cinema.textPrimary);
    // A single set field among the four would make this true, so the plain style leaves size,
    // weight, height and spacing open.
    EXPECT_FALSE(plain.fontSize || plain.fontWeight || plain.height || plain.letterSpacing);

    const TextStyle heading = displayStyle(cinema, {.fontSize = 22, .fontWeight = 800});
    // The display family differs from the body family of the same skin checked above, so the two
    // helpers read different fonts.
    EXPECT_EQ(heading.family, "Newsreader");
    EXPECT_EQ(heading.fontSize, 22);
    EXPECT_EQ(heading.fontWeight, 800);

    for (int p = 0; p < 5; ++p) {
        const TextStyle mono = monoStyle(AppSkin::of(static_cast<AppThemePreset>(p), Brightness::light));
        EXPECT_EQ(mono.family, "JetBrainsMono");
        // "tnum" is the OpenType feature for digits of equal width, which keeps columns of numbers
        // aligned.
        EXPECT_EQ(mono.fontFeatures, (std::vector<std::pair<std::string, int>>{{"tnum", 1}}));
    }
    // Without a given colour the mono style takes the secondary text colour, where the body style
    // takes the primary one; a given colour replaces it.
    EXPECT_EQ(monoStyle(cinema).color, cinema.textSecondary);
    EXPECT_EQ(monoStyle(cinema, {.color = 0xFF00FF00u}).color, 0xFF00FF00u);
}
