/*
 * Turns server and sports provider names into the display labels of known source identities, and
 * reduces quality texts to a fixed set. Two constant tables map names to identity ids, and label
 * looks the id up among the known identities. Names that match nothing receive the label of
 * kOlympianIdentity, so callers always have something to show.
 */
#include "core/constants/source_identity.hpp"

#include "core/services/ascii_text.hpp"

#include <algorithm>
#include <vector>

namespace zelvik::app {

namespace {

struct ServerAlias {
    std::string_view name;
    std::string_view identity;
};
constexpr ServerAlias kServerAliases[] = {
    {"Jill", "athena"},   {"Ada", "zeus"},     {"Claire", "hermes"}, {"Sherry", "poseidon"}, {"Wesker", "artemis"},
    {"Grace", "demeter"}, {"Ashley", "hestia"}, {"Leon", "dionysus"}, {"Chris", "montu"},    {"Ethan", "thoth"},
};

struct ProviderRow {
    std::array<std::string_view, 3> words;  // empty entries unused
    std::string_view identity;
};
// Words must be lower case, since they are searched for in lower-cased text. Order matters too:
// the first row with a match wins.
constexpr ProviderRow kProviderRows[] = {
    {{"streamfield"}, "montu"},
    {{"goal-line", "goalline"}, "thoth"},
    {{"pitchside", "pitch side"}, "ptah"},
    {{"arenacast"}, "horus"},
    {{"match-day", "matchday"}, "anubis"},
    {{"sportsdeck"}, "osiris"},
    {{"liveplay"}, "ra"},
    {{"kickoff.tv", "kickofftv", "kickoff tv"}, "sobek"},
    {{"fullcourt"}, "khonsu"},
    {{"overtime"}, "sekhmet"},
    {{"touchline"}, "bastet"},
    {{"scoreboard"}, "isis"},
    {{"fieldview"}, "geb"},
    {{"sidelines"}, "shu"},
    {{"breakaway"}, "anhur"},
    {{"homerun"}, "khepri"},
    {{"powerplay"}, "hathor"},
    {{"racecast"}, "neith"},
    {{"ringside"}, "amun"},
    {{"tipoff"}, "nephthys"},
    {{"net-cast", "netcast"}, "qebui"},
    {{"goalpost.io", "goalpostio", "goalpost io"}, "serqet"},
    {{"hattrick"}, "maat"},
    {{"finalwhistle"}, "atum"},
    {{"extra-time", "extratime"}, "nut"},
};

// An id in the tables that has no known identity falls back to the default label instead of
// failing, so a mistyped id shows up only as a wrong label.
std::string label(std::string_view identityId) {
    const auto identity = findSourceIdentity(identityId);
    return std::string(identity ? identity->label : kOlympianIdentity.label);
}


}  // namespace

std::optional<SourceIdentity> findSourceIdentity(std::string_view id) {
    for (const SourceIdentity& identity : knownSourceIdentities)
        if (identity.id == id) return identity;
    return std::nullopt;
}

std::string corvaneServerAlias(std::string_view serverName) {
    // These three names are already neutral and pass through unchanged.
    if (serverName == "Server 1" || serverName == "Server 2" || serverName == "Server 3") return std::string(serverName);
    // The comparison is exact and case-sensitive: "Ada" finds "zeus", while "ada" gets the default
    // label.
    for (const ServerAlias& alias : kServerAliases)
        if (alias.name == serverName) return label(alias.identity);
    return std::string(kOlympianIdentity.label);
}

// Matches parts of names: "Goal-Line HD" is lowered to "goal-line hd", contains "goal-line" and
// gets the label of "thoth".
std::string sportsProviderAlias(std::string_view provider) {
    const std::string text = ascii::lower(std::string(provider));
    for (const ProviderRow& row : kProviderRows) {
        // Unused entries must be skipped, because an empty word is found in any text and the first
        // row would then match everything.
        for (std::string_view word : row.words)
            if (!word.empty() && text.find(word) != std::string::npos) return label(row.identity);
    }
    return std::string(kOlympianIdentity.label);
}

// Case is ignored for matching but kept in the result: " FHD " returns "FHD". Anything outside the
// list, such as "1440p" or an empty text, becomes "HD".
std::string sportsQualityLabel(std::string_view quality) {
    quality = ascii::trim(quality);
    const std::string folded = ascii::lower(std::string(quality));
    static constexpr std::string_view kLabels[] = {"4k", "2160p", "fhd", "1080p", "720p", "hd", "540p", "sd"};
    for (std::string_view known : kLabels)
        if (folded == known) return std::string(quality);
    return "HD";
}

}  // namespace zelvik::app
