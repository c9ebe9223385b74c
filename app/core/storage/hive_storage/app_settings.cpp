/*
 * Translates the settings' enums to and from their stored names and builds changed copies of the
 * settings. One name table per enum, indexed by the enumerator's value, serves nameOf, and most of
 * the readers search the same tables through fromName. Missing or unknown text gives a default
 * instead of an error, so unreadable stored values do not stop loading. copyWith leaves the
 * original object untouched.
 */
#include "core/storage/hive_storage/app_settings.hpp"

#include <array>

namespace zelvik::app {
namespace {

// The position of the matching name becomes the enum value, so a table must list its names in the
// enumerators' order. For "thorough" in kSpeed the loop stops at i = 2 and returns the enumerator
// with value 2. Matching is exact, including case.
template <typename E, std::size_t N>
E fromName(const std::array<std::string_view, N>& names, const std::optional<std::string>& text, E fallback) {
    if (!text) return fallback;
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == *text) return static_cast<E>(i);
    return fallback;
}

constexpr std::array<std::string_view, 2> kSearchScope{"moviesAndTv", "anime"};
// Renaming an entry makes text stored under the old name read as the fallback.
constexpr std::array<std::string_view, 3> kSpeed{"fast", "balanced", "thorough"};
constexpr std::array<std::string_view, 5> kCategory{"movie", "tv", "anime", "sports", "asianDrama"};
constexpr std::array<std::string_view, 2> kTier{"television", "desktop"};
constexpr std::array<std::string_view, 5> kPreset{"classic", "cinemaProgram", "broadcastDeck",
                                                  "ambientStage", "kineticHub"};
constexpr std::array<std::string_view, 3> kNavLayout{"auto", "compact", "expanded"};

}  // namespace

// These lookups have no bounds check: a new enumerator needs its name in the table, at the
// matching position, before it is passed here.
std::string_view nameOf(SearchScope v) { return kSearchScope[static_cast<int>(v)]; }
std::string_view nameOf(StreamSelectionSpeed v) { return kSpeed[static_cast<int>(v)]; }
std::string_view nameOf(MediaCategory v) { return kCategory[static_cast<int>(v)]; }
std::string_view nameOf(DeviceTier v) { return kTier[static_cast<int>(v)]; }
std::string_view nameOf(AppThemePreset v) { return kPreset[static_cast<int>(v)]; }
std::string_view nameOf(NavLayoutMode v) { return kNavLayout[static_cast<int>(v)]; }

// The qualified form, such as "SearchScope.anime", is not what the readers below accept; they
// match the bare name from nameOf.
std::string toString(SearchScope v) { return "SearchScope." + std::string(nameOf(v)); }
std::string toString(StreamSelectionSpeed v) { return "StreamSelectionSpeed." + std::string(nameOf(v)); }
std::string toString(MediaCategory v) { return "MediaCategory." + std::string(nameOf(v)); }
std::string toString(DeviceTier v) { return "DeviceTier." + std::string(nameOf(v)); }

int normalizePreferredResolution(std::optional<std::int64_t> value) {
    // The comparison is made on the 64-bit value, before narrowing to int. 4294968016 thus gives
    // 1080, while a cast first could turn it into 720. An unlisted height such as 1440 also gives
    // 1080.
    if (value && (*value == 2160 || *value == 1080 || *value == 720 || *value == 480))
        return static_cast<int>(*value);
    return 1080;
}

SearchScope searchScopeFromStorage(const std::optional<std::string>& text) {
    // Compares with a literal, not with kSearchScope, so the two spellings must be kept equal.
    return text && *text == "anime" ? SearchScope::anime : SearchScope::moviesAndTv;
}

StreamSelectionSpeed streamSelectionSpeedFromStorage(const std::optional<std::string>& text) {
    return fromName(kSpeed, text, StreamSelectionSpeed::balanced);
}

AppThemePreset uiThemeFromStorage(const std::optional<std::string>& text) {
    return fromName(kPreset, text, AppThemePreset::classic);
}

NavLayoutMode navLayoutModeFromStorage(const std::optional<std::string>& text) {
    return fromName(kNavLayout, text, NavLayoutMode::auto_);
}

AppSettings AppSettings::copyWith(const Changes& c) const {
    // Starting from a full copy keeps fields that are not mentioned below. A new setting needs its
    // own line here, or changes to it are dropped.
    AppSettings s = *this;
    s.aniSkipEnabled = c.aniSkipEnabled.value_or(aniSkipEnabled);
    s.introDbEnabled = c.introDbEnabled.value_or(introDbEnabled);
    s.autoNextEnabled = c.autoNextEnabled.value_or(autoNextEnabled);
    s.subtitlesEnabled = c.subtitlesEnabled.value_or(subtitlesEnabled);
    s.isDarkMode = c.isDarkMode.value_or(isDarkMode);
    s.localeCode = c.localeCode.value_or(localeCode);
    // This field, like the other two handled with an if, is given as a callable. An unset callable
    // keeps the current value; a set one is called and its result stored, which tells "leave
    // alone" from "replace with an empty value".
    if (c.preferredSubtitleLanguage) s.preferredSubtitleLanguage = c.preferredSubtitleLanguage();
    if (c.preferredCorvaneServer) s.preferredCorvaneServer = c.preferredCorvaneServer();
    s.autoCheckUpdates = c.autoCheckUpdates.value_or(autoCheckUpdates);
    if (c.skippedUpdateVersion) s.skippedUpdateVersion = c.skippedUpdateVersion();
    // Stored as given, without passing through normalizePreferredResolution.
    s.preferredResolution = c.preferredResolution.value_or(preferredResolution);
    s.autoSelectFastestStream = c.autoSelectFastestStream.value_or(autoSelectFastestStream);
    s.preferredAnimeAudio = c.preferredAnimeAudio.value_or(preferredAnimeAudio);
    s.searchScope = c.searchScope.value_or(searchScope);
    s.streamSelectionSpeed = c.streamSelectionSpeed.value_or(streamSelectionSpeed);
    s.uiTheme = c.uiTheme.value_or(uiTheme);
    s.navLayoutMode = c.navLayoutMode.value_or(navLayoutMode);
    s.hasSeenThemePrompt = c.hasSeenThemePrompt.value_or(hasSeenThemePrompt);
    s.anilistAutoScrobble = c.anilistAutoScrobble.value_or(anilistAutoScrobble);
    return s;
}

}  // namespace zelvik::app
