// The user-settings record and the small enumerations that settings and playback share.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvik::app {

// Holds one user's settings as a plain value, with a default for each field but the three optional
// texts, next to the enumerations the fields use. nameOf gives the text an enumeration value is
// stored as, and the FromStorage functions turn stored text, or none, back into a value. A change
// is made by filling in Changes and calling copyWith, which leaves its record as it is and returns
// a new one, so that two states can be compared with ==.
enum class SearchScope { moviesAndTv, anime };
enum class StreamSelectionSpeed { fast, balanced, thorough };
enum class MediaCategory { movie, tv, anime, sports, asianDrama };
enum class DeviceTier { television, desktop };
enum class AppThemePreset { classic, cinemaProgram, broadcastDeck, ambientStage, kineticHub };
// auto is a C++ keyword, hence the underscore, which is in the code only: the stored name is
// "auto".
enum class NavLayoutMode { auto_, compact, expanded };

// Value names as stored ("moviesAndTv", "auto", ...).
std::string_view nameOf(SearchScope v);
std::string_view nameOf(StreamSelectionSpeed v);
std::string_view nameOf(MediaCategory v);
std::string_view nameOf(DeviceTier v);
std::string_view nameOf(AppThemePreset v);
std::string_view nameOf(NavLayoutMode v);

// Text forms: the enumeration's name, a dot and the value's name ("SearchScope.anime").
std::string toString(SearchScope v);
std::string toString(StreamSelectionSpeed v);
std::string toString(MediaCategory v);
std::string toString(DeviceTier v);

// Accepts none as well, so a caller can pass on what it found, missing or not, and gets a plain
// int either way.
int normalizePreferredResolution(std::optional<std::int64_t> value);
SearchScope searchScopeFromStorage(const std::optional<std::string>& text);
StreamSelectionSpeed streamSelectionSpeedFromStorage(const std::optional<std::string>& text);
AppThemePreset uiThemeFromStorage(const std::optional<std::string>& text);
NavLayoutMode navLayoutModeFromStorage(const std::optional<std::string>& text);

struct AppSettings {
    bool aniSkipEnabled = true;
    bool introDbEnabled = true;
    bool autoNextEnabled = true;
    bool subtitlesEnabled = true;
    bool isDarkMode = true;
    std::string localeCode = "en";
    std::optional<std::string> preferredSubtitleLanguage;
    std::optional<std::string> preferredCorvaneServer;
    bool autoCheckUpdates = true;
    std::optional<std::string> skippedUpdateVersion;
    int preferredResolution = 1080;
    bool autoSelectFastestStream = true;
    std::string preferredAnimeAudio = "sub";
    SearchScope searchScope = SearchScope::moviesAndTv;
    StreamSelectionSpeed streamSelectionSpeed = StreamSelectionSpeed::balanced;
    AppThemePreset uiTheme = AppThemePreset::classic;
    NavLayoutMode navLayoutMode = NavLayoutMode::auto_;
    bool hasSeenThemePrompt = false;
    bool anilistAutoScrobble = true;

    using OptionalText = std::function<std::optional<std::string>()>;
    // Named overrides; an unset field keeps its value. The three optional texts take a
    // callback whose result is used even when it is none, which is how one is cleared.
    struct Changes {
        std::optional<bool> aniSkipEnabled, introDbEnabled, autoNextEnabled, subtitlesEnabled,
            isDarkMode;
        std::optional<std::string> localeCode;
        // An empty std::function means no change, while one returning std::nullopt clears the
        // text; a plain optional could not tell the two apart.
        OptionalText preferredSubtitleLanguage, preferredCorvaneServer;
        std::optional<bool> autoCheckUpdates;
        OptionalText skippedUpdateVersion;
        std::optional<int> preferredResolution;
        std::optional<bool> autoSelectFastestStream;
        std::optional<std::string> preferredAnimeAudio;
        std::optional<SearchScope> searchScope;
        std::optional<StreamSelectionSpeed> streamSelectionSpeed;
        std::optional<AppThemePreset> uiTheme;
        std::optional<NavLayoutMode> navLayoutMode;
        std::optional<bool> hasSeenThemePrompt, anilistAutoScrobble;
    };
    AppSettings copyWith(const Changes& c) const;

    // Covers every field, so one added to the record is compared without further edits, whereas
    // Changes needs its own entry for it.
    bool operator==(const AppSettings&) const = default;
};

}  // namespace zelvik::app
