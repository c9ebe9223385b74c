// The settings screen's rules and texts, its view of the holders, and the QR codes it shows.
#include "core/widgets/qr_image_provider.hpp"
#include "features/settings/providers/settings_texts.hpp"
#include "features/settings/providers/tv_settings_support.hpp"

#include "storage_fixture.hpp"

#include <QJSEngine>
#include <QUrl>
#include <qcoro/qcorotimer.h>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace zelvik::app;
using zelvik::app::testing::run;

namespace {

TEST(SettingsLabelsTest, CyclesOfLanguageLayoutAndAudio) {
    // Language: en -> zh -> vi -> en; any other stored code shows EN and goes to en.
    const std::tuple<const char*, const char*, const char*> languages[] = {
        {"en", "EN", "zh"}, {"zh", "中文", "vi"}, {"vi", "VI", "en"}, {"EN", "EN", "en"}, {"fr", "EN", "en"}, {"", "EN", "en"},
    };
    // Badge and successor are checked from the same stored code. Matching is exact: "EN" is not
    // the known code "en", so it falls to the default row and goes to en instead of zh.
    for (const auto& [code, badge, next] : languages) {
        EXPECT_EQ(localeBadge(code), QString::fromUtf8(badge)) << code;
        EXPECT_EQ(nextLocaleCode(code), next) << code;
    }
    // Navigation layout: auto -> compact -> expanded -> auto.
    EXPECT_EQ(nextNavLayoutMode(NavLayoutMode::auto_), NavLayoutMode::compact);
    EXPECT_EQ(nextNavLayoutMode(NavLayoutMode::compact), NavLayoutMode::expanded);
    EXPECT_EQ(nextNavLayoutMode(NavLayoutMode::expanded), NavLayoutMode::auto_);
    // Labels take the language code as an argument, so they can be checked without touching any
    // stored locale.
    EXPECT_EQ(navLayoutLabel(NavLayoutMode::auto_, "en"), "Auto");
    EXPECT_EQ(navLayoutLabel(NavLayoutMode::compact, "vi"), QString::fromUtf8("Gọn"));
    EXPECT_EQ(navLayoutLabel(NavLayoutMode::expanded, "zh"), QString::fromUtf8("展开"));
    EXPECT_EQ(selectionSpeedLabel(StreamSelectionSpeed::fast, "en"), "Fast");
    EXPECT_EQ(selectionSpeedLabel(StreamSelectionSpeed::thorough, "zh"), QString::fromUtf8("彻底"));
    // Anime audio: "dub" shows DUB and goes to sub; anything else shows SUB and goes to dub.
    EXPECT_EQ(animeAudioLabel("dub", "en"), "DUB");
    EXPECT_EQ(nextAnimeAudio("dub"), "sub");
    // "Dub" with a capital is in the list because the comparison is case-sensitive; it counts as
    // sub, and the next step is therefore dub.
    for (const char* other : {"sub", "Dub", "", "raw"}) {
        EXPECT_EQ(animeAudioLabel(other, "en"), "SUB") << other;
        EXPECT_EQ(nextAnimeAudio(other), "dub") << other;
    }
    EXPECT_EQ(animeAudioLabel("dub", "vi"), QString::fromUtf8("LỒNG TIẾNG"));
}

TEST(SettingsLabelsTest, ServerTimeVersionAndAccountTexts) {
    // A server name made of blanks counts as no choice, while blanks around a real name do not
    // matter.
    EXPECT_FALSE(isPreferredServerSet(""));
    EXPECT_FALSE(isPreferredServerSet(" \t "));
    EXPECT_TRUE(isPreferredServerSet(" Zeus "));

    // The time is built in the system zone, so the expected local clock text holds wherever the
    // test runs. The 42 seconds are dropped, not rounded: 09:05:42 reads 09:05.
    const QDateTime morning(QDate(2026, 3, 1), QTime(9, 5, 42), QTimeZone::systemTimeZone());
    EXPECT_EQ(syncTimeText(morning), "09:05");
    EXPECT_EQ(syncTimeText(QDateTime(QDate(2026, 3, 1), QTime(21, 0), QTimeZone::systemTimeZone())), "21:00");
    EXPECT_EQ(lastSyncedDescription(morning, "en"), "Last synced: 09:05");
    EXPECT_EQ(lastSyncedDescription(morning, "zh"), QString::fromUtf8("上次同步：09:05"));
    // Without a time the sentence changes altogether, so no empty time is put into the "last
    // synced" text.
    EXPECT_EQ(lastSyncedDescription(std::nullopt, "vi"), QString::fromUtf8("Chưa từng đồng bộ"));

    EXPECT_EQ(versionLabel(QString("1.4.0"), QString("27")), "v1.4.0 (27)");
    // With neither version nor build known, the label is a fixed fallback without a build number
    // in brackets.
    EXPECT_EQ(versionLabel(std::nullopt, std::nullopt), "v1.0.2");
    EXPECT_EQ(accountTitle("", "ada@example.com"), "ada@example.com");
    EXPECT_EQ(accountTitle("Ada", "ada@example.com"), "Ada");
    EXPECT_EQ(withoutScheme("https://t.me/zelviktv"), "t.me/zelviktv");
    EXPECT_EQ(hostOf("https://updates.zelvik.tv/version.json"), "updates.zelvik.tv");
}

TEST(SettingsLabelsTest, EveryTextInThreeLanguagesWithItsPlaceholders) {
    for (const KeyedText& row : settingsTexts()) {
        // The trace adds the row's key to any failure below, which would otherwise not tell which
        // text is incomplete.
        SCOPED_TRACE(row.key);
        EXPECT_FALSE(row.text.en.empty());
        EXPECT_FALSE(row.text.vi.empty());
        EXPECT_FALSE(row.text.zh.empty());
        // A mark has to be in all three languages or in none. A translation that loses {time}
        // would drop the value, and one that adds it would show the braces to the user. How often
        // a mark occurs is not compared.
        for (std::string_view mark : {"{time}", "{name}", "{alias}", "{host}"}) {
            const bool inEnglish = row.text.en.find(mark) != std::string_view::npos;
            EXPECT_EQ(row.text.vi.find(mark) != std::string_view::npos, inEnglish) << mark;
            EXPECT_EQ(row.text.zh.find(mark) != std::string_view::npos, inEnglish) << mark;
        }
    }
    // The language is taken from the front of a locale with a region, so vi_VN reads Vietnamese.
    // An unknown code gets the English column, and upper case is accepted.
    const QVariantMap vi = localizedTexts(settingsTexts(), "vi_VN");
    EXPECT_EQ(vi.value("settings").toString(), QString::fromUtf8("Cài đặt"));
    EXPECT_EQ(localizedTexts(settingsTexts(), "xx").value("language").toString(), QString::fromUtf8("Language / 语言"));
    EXPECT_EQ(localizedTexts(settingsTexts(), "ZH").value("cancel").toString(), QString::fromUtf8("取消"));
}

// The screen's view of fake holders, each read when asked.
struct FakeHolders {
    AuthState auth;
    SyncState sync;
    SettingsAnilistView anilist;
    // Counters instead of flags, so that a call passed on twice shows as 2.
    int signOuts = 0, syncs = 0, refreshes = 0, disconnects = 0;

    // The callbacks capture this and read the fields at call time. The fake therefore has to
    // outlive whatever holds the result, and a field changed later is seen without building the
    // holders again.
    SettingsHolders holders() {
        SettingsHolders h;
        h.auth = [this] { return auth; };
        h.sync = [this] { return sync; };
        h.anilist = [this] { return anilist; };
        h.signOut = [this] { ++signOuts; };
        h.syncNow = [this] { ++syncs; };
        h.refreshAnilist = [this] { ++refreshes; };
        h.disconnectAnilist = [this] { ++disconnects; };
        return h;
    }
};

TEST(TvSettingsSupportTest, FollowsTheHoldersAndPassesActionsOn) {
    FakeHolders fake;
    // The support object is made once, before the fake is filled; the checks below show that it
    // asks the holders each time and does not keep their first answers.
    TvSettingsSupport support(fake.holders(),
                              {"https://updates.example.org/feed/version.json", "https://get.example.org/download", "31337",
                               "https://t.me/example", "https://discord.gg/example"});
    EXPECT_TRUE(support.isGuest());
    EXPECT_EQ(support.accountTitle(), "");
    EXPECT_EQ(support.lastSyncedTime(), "");
    EXPECT_FALSE(support.anilistLinked());

    // A user without a token is still a guest; with one, the e-mail stands in for an empty name.
    fake.auth.user = AuthUser{"u-1", "", "ada@example.com", std::nullopt};
    // The user alone is not enough: AuthUser is set here but the token is still empty, so the
    // session does not count as signed in.
    EXPECT_TRUE(support.isGuest());
    fake.auth.token = "t";
    EXPECT_FALSE(support.isGuest());
    EXPECT_EQ(support.accountTitle(), "ada@example.com");
    EXPECT_EQ(support.userEmail(), "ada@example.com");
    fake.sync.status = SyncStatus::syncing;
    fake.sync.lastSyncedAt = QDateTime(QDate(2026, 1, 2), QTime(9, 5), QTimeZone::systemTimeZone());
    EXPECT_TRUE(support.isSyncing());
    EXPECT_EQ(support.lastSyncedTime(), "09:05");

    // Linked only with both a viewer and a token.
    fake.anilist.viewerName = "Mika";
    EXPECT_FALSE(support.anilistLinked());
    fake.anilist.hasToken = true;
    fake.anilist.listLoading = true;
    EXPECT_TRUE(support.anilistLinked());
    EXPECT_EQ(support.anilistViewerName(), "Mika");
    EXPECT_TRUE(support.anilistRefreshing());

    support.signOut();
    support.syncNow();
    support.syncNow();
    support.refreshAnilist();
    support.disconnectAnilist();
    // syncNow was called twice and the others once, so the tuple also catches an action wired to
    // the wrong callback.
    EXPECT_EQ(std::tuple(fake.signOuts, fake.syncs, fake.refreshes, fake.disconnects), std::tuple(1, 2, 1, 1));

    EXPECT_EQ(support.updateHost(), "updates.example.org");
    EXPECT_EQ(support.downloadHost(), "get.example.org");
    // The short link keeps the host of the download address and replaces its path:
    // get.example.org/download becomes get.example.org/apk.
    EXPECT_EQ(support.shortLink(), "get.example.org/apk");
    EXPECT_EQ(support.telegramShort(), "t.me/example");
    EXPECT_EQ(support.discordShort(), "discord.gg/example");
    EXPECT_EQ(support.serverAlias("Server 2"), "Server 2");
    // A name that is not in the server list gets a fixed alias instead of an empty text.
    EXPECT_EQ(support.serverAlias("no such server"), "Olympian");

    // No holders at all: a guest, never synchronised, unlinked, and actions do nothing.
    TvSettingsSupport bare({}, {});
    EXPECT_TRUE(bare.isGuest());
    EXPECT_FALSE(bare.isSyncing());
    // The callbacks are empty std::functions here, and calling one unchecked would throw
    // std::bad_function_call.
    bare.signOut();
}

TEST(TvSettingsSupportTest, VersionLabelReachesOnlyAScreenStillThere) {
    QJSEngine js;
    // A default QJSValue is undefined, and that marks "no label delivered yet" for the waiting
    // loop below.
    js.globalObject().setProperty("got", QJSValue());
    const QJSValue record = js.evaluate("(function (label) { got = label })");
    std::optional<std::pair<QString, QString>> version = std::pair(QString("1.4.0"), QString("27"));
    bool fail = false;
    SettingsHolders holders;
    // The reader suspends before it answers, so the caller can go on or destroy its screen first.
    // Since fail is looked at only after the 20 ms sleep, it has to keep its value until the label
    // has arrived.
    holders.readVersion = [&]() -> QCoro::Task<std::optional<std::pair<QString, QString>>> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        if (fail) throw std::runtime_error("no package info");
        co_return version;
    };
    TvSettingsSupport support(std::move(holders), {});
    // Polls every 5 ms for at most 6000 rounds, about 30 seconds, and then returns whatever is
    // there; an undefined value reads as the text "undefined".
    auto waitForLabel = [&] {
        return zelvik::app::testing::run([&]() -> QCoro::Task<QString> {
            for (int i = 0; i < 6000 && js.globalObject().property("got").isUndefined(); ++i)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return js.globalObject().property("got").toString();
        }());
    };
    QObject screen;
    support.loadVersionLabel(&screen, record);
    EXPECT_TRUE(js.globalObject().property("got").isUndefined());  // "Loading..." meanwhile
    EXPECT_EQ(waitForLabel(), "v1.4.0 (27)");

    js.globalObject().setProperty("got", QJSValue());
    // An exception from the reader must not leave the screen waiting: the callback still runs,
    // with the same fallback as for an unknown version.
    fail = true;
    support.loadVersionLabel(&screen, record);
    EXPECT_EQ(waitForLabel(), "v1.0.2");

    js.globalObject().setProperty("got", QJSValue());
    fail = false;
    {
        // The screen is destroyed at the end of this block, while the reader is still in its 20 ms
        // sleep, so the result arrives with no receiver left.
        QObject gone;
        support.loadVersionLabel(&gone, record);
    }
    // Nothing sets the value, so this wait runs to its full limit of about 30 seconds before it
    // can tell that the callback stayed silent.
    EXPECT_EQ(waitForLabel(), "undefined");
}

// Reads the picture back with an external decoder, so the check does not depend on the code that
// drew it. Failures come back as texts in angle brackets, which cannot equal an expected address
// and so show up in the comparison.
QString decodeQr(const QImage& image) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/qr.png";
    if (!image.save(path)) return "<not saved>";
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", path});
    if (!zbar.waitForFinished(20000)) return "<zbarimg hung>";
    // The decoder ends its output with a line break, which trimmed() removes before the
    // comparison.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST(QrImageProviderTest, CodesReadBackAsTheirTexts) {
    QrImageProvider provider;
    for (const char* text : {"https://zelvik.tv/download", "https://t.me/zelviktv", "https://example.org/a?b=ầ&c=中文"}) {
        const QString q = QString::fromUtf8(text);
        QSize size;
        // The text travels as an image id inside a URL, so it is percent-encoded here and the
        // provider has to decode it. The third text would show a mistake, with its &, = and
        // non-Latin letters.
        const QImage image = provider.requestImage(QString::fromLatin1(QUrl::toPercentEncoding(q)), &size, QSize(180, 180));
        ASSERT_FALSE(image.isNull()) << text;
        EXPECT_EQ(image.size(), size);
        // Whole pixels per module, as large as still fits 180.
        const int modules = QrImageProvider::modulesPerSide(q.toUtf8());
        // These three checks pin the width to the largest multiple of the module count within 180.
        // With 33 modules a side, 165 passes (5 pixels each, and 198 is too wide), while 132 fails
        // because 132 + 33 still fits.
        EXPECT_EQ(image.width() % modules, 0) << text;
        EXPECT_LE(image.width(), 180);
        EXPECT_GT(image.width() + modules, 180);
        EXPECT_EQ(decodeQr(image), q) << text;
    }
    // No size asked: four pixels a module.
    const QImage plain = provider.requestImage("abc", nullptr, QSize());
    // The size pointer may be null, as here; an invalid requested size selects the fixed scale.
    EXPECT_EQ(plain.width(), QrImageProvider::modulesPerSide("abc") * 4);
}

}  // namespace
