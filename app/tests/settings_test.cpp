/*
 * Checks the settings record at three levels: what the storage service reads from the box, what
 * SettingsNotifier's setters publish and write, and how the notifier reacts when others write to
 * the same box. A setter publishes its new record at once and hands back the write as a task, so
 * tests run that task before they look at the box. Calling open() again reads the file afresh,
 * which shows that a value was really stored. The last tests hold up, skip or break the write to
 * separate the published record from the stored one.
 */
#include "storage_fixture.hpp"

#include "core/storage/hive_storage/settings_notifier.hpp"

#include <sqlite3.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

using SettingsTest = StorageTest;

TEST_F(SettingsTest, AFreshInstallReadsTheDefaultRecordAndTheFirstSetterWritesSixteenKeys) {
    auto& s = open();
    EXPECT_EQ(s.getSettings(), AppSettings{});
    SettingsNotifier notifier(s);
    EXPECT_EQ(notifier.settings(), AppSettings{});
    // Changing one field saves the whole record, so the defaults of the other fields reach the box
    // too.
    run(notifier.setDarkMode(false));
    Box& box = *s.settingsListenable();
    // Optional fields without a value, such as the subtitle language, have no key, so they are not
    // among the sixteen.
    EXPECT_EQ(box.size(), 16u);
    for (const char* key : {"ani_skip", "intro_db", "auto_next", "subtitles", "dark_mode", "locale_code",
                            "auto_check_updates", "preferred_resolution", "auto_select_fastest_stream",
                            "preferred_anime_audio", "search_scope", "stream_selection_speed", "ui_theme",
                            "nav_layout_mode", "has_seen_theme_picker_prompt", "anilist_auto_scrobble"})
        EXPECT_TRUE(box.contains(std::string(key))) << key;
    EXPECT_EQ(*box.get(std::string("dark_mode")), json::value(false));
    EXPECT_EQ(*box.get(std::string("nav_layout_mode")), json::value("auto"));
    EXPECT_EQ(*box.get(std::string("preferred_resolution")), json::value(1080));
    EXPECT_FALSE(open().getSettings().isDarkMode);
}

TEST_F(SettingsTest, SettersNormaliseAndClear) {
    auto& s = open();
    SettingsNotifier n(s);
    run(n.setPreferredSubtitleLanguage("vi"));
    EXPECT_EQ(*s.settingsListenable()->get(std::string("preferred_subtitle_language")), json::value("vi"));
    // nullopt removes the key instead of storing a null, so the field reads as unset again.
    run(n.setPreferredSubtitleLanguage(std::nullopt));
    EXPECT_FALSE(s.settingsListenable()->contains(std::string("preferred_subtitle_language")));
    EXPECT_FALSE(s.getSettings().preferredSubtitleLanguage);
    // 1440 is not an accepted resolution and becomes 1080, while 720 is kept. The anime audio
    // works alike: "DUB" in capitals is not recognised and becomes "sub".
    run(n.setPreferredResolution(1440));
    EXPECT_EQ(s.getSettings().preferredResolution, 1080);
    run(n.setPreferredResolution(720));
    EXPECT_EQ(s.getSettings().preferredResolution, 720);
    run(n.setPreferredAnimeAudio("DUB"));
    EXPECT_EQ(s.getSettings().preferredAnimeAudio, "sub");
    run(n.setPreferredAnimeAudio("dub"));
    EXPECT_EQ(s.getSettings().preferredAnimeAudio, "dub");
    run(n.setUiTheme(AppThemePreset::kineticHub));
    run(n.markThemePromptSeen());
    run(n.setSkippedUpdateVersion("2.0.1"));
    const AppSettings stored = open().getSettings();
    EXPECT_EQ(stored.uiTheme, AppThemePreset::kineticHub);
    EXPECT_TRUE(stored.hasSeenThemePrompt);
    EXPECT_EQ(stored.skippedUpdateVersion, "2.0.1");
}

struct StoredReading {
    const char* key;
    json::value stored;
    // A predicate per row lets rows about different fields share one table; it gets the complete
    // record read back from the box.
    std::function<bool(const AppSettings&)> expect;
};

// Two changes in a row, the second before the first's write is done: the stored record is the
// last one (the first save's removal of an unset key must not undo the second's value).
TEST_F(SettingsTest, BackToBackChangesAllReachTheFile) {
    auto& s = open();
    SettingsNotifier n(s);
    // Both setters are called before either task is run, so the second change is made while the
    // first save may still be under way.
    auto first = n.setSubtitles(true);
    auto second = n.setPreferredSubtitleLanguage("en");
    run(std::move(first));
    run(std::move(second));
    const AppSettings stored = open().getSettings();
    EXPECT_TRUE(stored.subtitlesEnabled);
    EXPECT_EQ(stored.preferredSubtitleLanguage, std::optional<std::string>("en"));
}

TEST_F(SettingsTest, StoredValuesAreReadWithTheirFallbacks) {
    // Names have to match exactly, so "ANIME" falls back to moviesAndTv. Types count as well: the
    // text "720" is not the number 720 and gives 1080, and the text "false" is not a boolean, so
    // dark mode stays at its default, on.
    const StoredReading cases[] = {
        {"stream_selection_speed", "ludicrous",
         [](const AppSettings& s) { return s.streamSelectionSpeed == StreamSelectionSpeed::balanced; }},
        {"stream_selection_speed", "thorough",
         [](const AppSettings& s) { return s.streamSelectionSpeed == StreamSelectionSpeed::thorough; }},
        {"search_scope", "ANIME", [](const AppSettings& s) { return s.searchScope == SearchScope::moviesAndTv; }},
        {"search_scope", "anime", [](const AppSettings& s) { return s.searchScope == SearchScope::anime; }},
        {"ui_theme", "neon", [](const AppSettings& s) { return s.uiTheme == AppThemePreset::classic; }},
        {"nav_layout_mode", "compact", [](const AppSettings& s) { return s.navLayoutMode == NavLayoutMode::compact; }},
        {"preferred_resolution", 999, [](const AppSettings& s) { return s.preferredResolution == 1080; }},
        {"preferred_resolution", 2160, [](const AppSettings& s) { return s.preferredResolution == 2160; }},
        {"preferred_resolution", "720", [](const AppSettings& s) { return s.preferredResolution == 1080; }},
        {"dark_mode", "false", [](const AppSettings& s) { return s.isDarkMode; }},
    };
    auto& s = open();
    for (const auto& c : cases) {
        // The box is emptied for each row, so a value left by the row before cannot satisfy or
        // spoil the next one.
        run(s.settingsListenable()->clear());
        run(s.settingsListenable()->put(std::string(c.key), c.stored));
        EXPECT_TRUE(c.expect(s.getSettings())) << c.key << " = " << json::serialize(c.stored);
    }
}

TEST_F(SettingsTest, EnumerationTextForms) {
    // toString puts the type's name in front, while nameOf gives the bare value and drops the
    // underscore that auto_ needs because auto is a C++ keyword.
    EXPECT_EQ(toString(SearchScope::anime), "SearchScope.anime");
    EXPECT_EQ(toString(StreamSelectionSpeed::fast), "StreamSelectionSpeed.fast");
    EXPECT_EQ(toString(MediaCategory::asianDrama), "MediaCategory.asianDrama");
    EXPECT_EQ(toString(DeviceTier::television), "DeviceTier.television");
    EXPECT_EQ(nameOf(NavLayoutMode::auto_), "auto");
}

TEST_F(SettingsTest, OutsideWritesAreReloadedButTheNotifiersOwnWriteIsNot) {
    auto& s = open();
    SettingsNotifier n(s);
    int published = 0;
    QObject::connect(&n, &SettingsNotifier::settingsChanged,
                     [&](const AppSettings& previous, const AppSettings& next) {
                         // The signal is for real changes: it carries the old and the new record,
                         // and the two have to differ.
                         EXPECT_NE(previous, next);
                         ++published;
                     });
    // An outside writer (the account synchronisation) saves a pulled record.
    AppSettings pulled;
    pulled.localeCode = "zh";
    // The save goes straight to the storage service, past the notifier, which learns of it through
    // the box change and publishes it once.
    run(s.saveSettings(pulled));
    EXPECT_EQ(n.settings().localeCode, "zh");
    EXPECT_EQ(published, 1);

    // While a setter's save runs (held up by another writer's lock), a box change does not
    // replace the published record.
    sqlite3* holder = nullptr;
    // A second connection to the same database file plays the other writer; its exclusive
    // transaction keeps the setter's write from completing.
    ASSERT_EQ(sqlite3_open(boxPath(kSettingsBoxName).toStdString().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto pending = n.setLocaleCode("vi");
    // The new value is visible although nothing has been written yet: publishing does not wait for
    // the file.
    EXPECT_EQ(n.settings().localeCode, "vi");
    auto outside = s.settingsListenable()->put(std::string("locale_code"), "en");
    EXPECT_EQ(n.settings().localeCode, "vi");
    // The lock has to go before the two tasks are run, or neither write could finish.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    run(std::move(pending));
    run(std::move(outside));
    EXPECT_EQ(n.settings().localeCode, "vi");
    // Two in total: the pulled record and the setter's own "vi". Neither the setter's write nor
    // the outside "en" made during it published anything more.
    EXPECT_EQ(published, 2);
}

TEST_F(SettingsTest, WithoutASettingsBoxSettersPublishAndSkipTheWrite) {
    // The service is made but not opened, so there is no settings box behind the notifier.
    auto s = makeService();
    SettingsNotifier n(*s);
    // The catcher has to exist before the setter runs in order to see its log line.
    LogCatcher log;
    run(n.setAutoNext(false));
    EXPECT_FALSE(n.settings().autoNextEnabled);
    EXPECT_TRUE(log.contains("[HiveStorage] saveSettings: box not open, skipping write"));
}

TEST_F(SettingsTest, AFailedSaveReachesTheCallerAndLaterOutsideChangesStillReload) {
    auto& s = open();
    SettingsNotifier n(s);
    // Removing the table behind the open box makes the next write fail inside SQLite, and the
    // error comes out of the awaited task.
    sqlOnFile(boxPath(kSettingsBoxName), "DROP TABLE entries");
    EXPECT_THROW(run(n.setLocaleCode("vi")), StorageError);
    EXPECT_EQ(n.settings().localeCode, "vi");  // the published record stays
    // The table is put back so that the following write can succeed. That write is then reloaded
    // as an outside change, which shows that the failed save did not leave the notifier ignoring
    // box changes.
    sqlOnFile(boxPath(kSettingsBoxName), "CREATE TABLE entries(k PRIMARY KEY NOT NULL, v TEXT NOT NULL) WITHOUT ROWID");
    run(s.settingsListenable()->put(std::string("locale_code"), "zh"));
    EXPECT_EQ(n.settings().localeCode, "zh");
}

}  // namespace
