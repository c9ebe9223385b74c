/*
 * Converts the settings record to and from separate keys of the settings box. getSettings passes
 * each stored value through a type check or a converter, so a missing or wrongly typed entry costs
 * only its own field. saveSettings collects the same keys into one batch for writeAll. The two
 * methods must agree on key names and value kinds: a key renamed on one side alone would no longer
 * be read back. With the box closed, reading returns a default record and saving writes nothing.
 */
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/storage_values.hpp"

namespace zelvik::app {
namespace json = boost::json;

AppSettings HiveStorageService::getSettings() const {
    AppSettings s;
    if (!m_settings->isOpen()) return s;
    const Box& box = *m_settings;
    auto get = [&box](const char* key) { return box.get(std::string(key)); };
    // The fallback covers a missing key as well as a value of another kind: "dark_mode" stored as
    // the text "yes" reads as true, the fallback given below.
    auto flag = [&](const char* key, bool fallback) { return stored::boolean(get(key)).value_or(fallback); };
    s.aniSkipEnabled = flag("ani_skip", true);
    s.introDbEnabled = flag("intro_db", true);
    s.autoNextEnabled = flag("auto_next", true);
    s.subtitlesEnabled = flag("subtitles", true);
    s.isDarkMode = flag("dark_mode", true);
    s.localeCode = stored::text(get("locale_code")).value_or("en");
    s.preferredSubtitleLanguage = stored::text(get("preferred_subtitle_language"));
    s.preferredCorvaneServer = stored::text(get("corvane_preferred_server"));
    s.autoCheckUpdates = flag("auto_check_updates", true);
    s.skippedUpdateVersion = stored::text(get("skipped_update_version"));
    // The stored number is normalised on the way in, and a missing or non-integer entry reaches
    // the same function as an empty optional.
    s.preferredResolution = normalizePreferredResolution(stored::integer(get("preferred_resolution")));
    s.autoSelectFastestStream = flag("auto_select_fastest_stream", true);
    s.preferredAnimeAudio = stored::text(get("preferred_anime_audio")).value_or("sub");
    s.searchScope = searchScopeFromStorage(stored::text(get("search_scope")));
    s.streamSelectionSpeed = streamSelectionSpeedFromStorage(stored::text(get("stream_selection_speed")));
    s.uiTheme = uiThemeFromStorage(stored::text(get("ui_theme")));
    s.navLayoutMode = navLayoutModeFromStorage(stored::text(get("nav_layout_mode")));
    s.hasSeenThemePrompt = flag("has_seen_theme_picker_prompt", false);
    s.anilistAutoScrobble = flag("anilist_auto_scrobble", true);
    return s;
}

QCoro::Task<> HiveStorageService::saveSettings(AppSettings s) {
    if (!m_settings->isOpen()) {
        storageLog("[HiveStorage] saveSettings: box not open, skipping write");
        co_return;
    }
    // One write for the whole record: a later save can't be undone by this one's removals, and
    // nothing of it runs once the service may be gone.
    std::vector<std::pair<BoxKey, std::optional<json::value>>> batch;
    // Each entry pairs a key with its new value, and an empty optional asks for the key to be
    // removed.
    auto add = [&batch](const char* key, std::optional<json::value> value) {
        batch.emplace_back(std::string(key), std::move(value));
    };
    add("ani_skip", s.aniSkipEnabled);
    add("intro_db", s.introDbEnabled);
    add("auto_next", s.autoNextEnabled);
    add("subtitles", s.subtitlesEnabled);
    add("dark_mode", s.isDarkMode);
    add("locale_code", json::string(s.localeCode));
    add("auto_check_updates", s.autoCheckUpdates);
    // The cast fixes the stored kind as a signed 64-bit integer, the first kind stored::integer
    // tests for.
    add("preferred_resolution", static_cast<std::int64_t>(s.preferredResolution));
    add("auto_select_fastest_stream", s.autoSelectFastestStream);
    add("preferred_anime_audio", json::string(s.preferredAnimeAudio));
    add("search_scope", json::string(nameOf(s.searchScope)));
    add("stream_selection_speed", json::string(nameOf(s.streamSelectionSpeed)));
    add("ui_theme", json::string(nameOf(s.uiTheme)));
    add("nav_layout_mode", json::string(nameOf(s.navLayoutMode)));
    add("has_seen_theme_picker_prompt", s.hasSeenThemePrompt);
    add("anilist_auto_scrobble", s.anilistAutoScrobble);
    // These pointers refer to fields of s, which was taken by value and so lives in the
    // coroutine's own frame.
    const std::pair<const char*, const std::optional<std::string>*> optional[] = {
        {"skipped_update_version", &s.skippedUpdateVersion},
        {"preferred_subtitle_language", &s.preferredSubtitleLanguage},
        {"corvane_preferred_server", &s.preferredCorvaneServer},
    };
    // An unset field is sent as a removal. Leaving it out of the batch would keep the old text,
    // and getSettings would bring back a preference that was cleared.
    for (const auto& [key, value] : optional)
        add(key, *value ? std::optional<json::value>(json::string(**value)) : std::nullopt);
    co_await m_settings->writeAll(std::move(batch));
}

}  // namespace zelvik::app
