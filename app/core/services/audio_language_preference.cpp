/*
 * Picks one audio rendition of an HLS master playlist by language preference and rewrites the
 * playlist so that it is the sole audio choice. applyHlsAudioPreference runs the whole path: it
 * parses the renditions, settles on an index, has rewriteWithChoice drop the other audio lines and
 * mark the kept one as default, and falls back to plain URI resolving when nothing was rewritten.
 * No state is kept between calls. What ties the steps together is the index: the zero-based
 * position among the audio rendition lines, in playlist order, which parsing and rewriting must
 * count alike.
 */
#include "core/services/audio_language_preference.hpp"

#include "core/services/hls_lines.hpp"

#include <QString>

#include <algorithm>
#include <array>
#include <functional>

namespace zelvik::app {

namespace {

using ascii::findFolded;
using ascii::startsWithFolded;
using hls::lowerTrimmed;

// Two-letter codes and the three-letter codes that name the same language without either being
// a prefix of the other.
struct RelatedCodes {
    std::string_view code;
    // A row with a single three-letter code leaves the second slot an empty view.
    std::array<std::string_view, 2> also;
};
constexpr RelatedCodes kRelated[] = {
    {"ja", {"jpn"}}, {"es", {"spa"}}, {"sv", {"swe"}}, {"cs", {"ces", "cze"}}, {"da", {"dan"}},
    {"fi", {"fin"}}, {"el", {"ell", "gre"}}, {"hu", {"hun"}}, {"no", {"nor"}}, {"ro", {"ron", "rum"}},
    {"sk", {"slk", "slo"}}, {"uk", {"ukr"}}, {"he", {"heb"}}, {"is", {"isl"}}, {"tr", {"tur"}},
    {"pt", {"por"}}, {"pl", {"pol"}}, {"nl", {"nld", "dut"}}, {"id", {"ind"}}, {"fr", {"fre"}},
    {"de", {"ger"}}, {"zh", {"chi"}}, {"fa", {"fas", "per"}}, {"ga", {"gle"}}, {"cy", {"cym", "wel"}},
    {"sq", {"sqi", "alb"}}, {"et", {"est"}}, {"lv", {"lav"}}, {"lt", {"lit"}}, {"mk", {"mkd", "mac"}},
    {"sr", {"srp"}}, {"sl", {"slv"}}, {"bg", {"bul"}}, {"bn", {"ben"}}, {"gu", {"guj"}},
    {"ur", {"urd"}}, {"ta", {"tam"}}, {"te", {"tel"}}, {"mr", {"mar"}},
};

// Looks the table up in one direction, by the two-letter code, and stops at the first row for it,
// so extra codes belong in the existing row; a second row for the same code would never be read.
bool listedUnder(std::string_view code, std::string_view other) {
    for (const RelatedCodes& row : kRelated)
        if (row.code == code) return std::find(row.also.begin(), row.also.end(), other) != row.also.end();
    return false;
}

// "^und(?:-|$)", letter case significant.
bool isUndefined(std::string_view code) {
    // The prefix test guarantees at least three characters, so code[3] is read only when it
    // exists. "und" and "und-x" pass, "undx" does not. Callers pass lower-cased codes.
    return code.substr(0, 3) == "und" && (code.size() == 3 || code[3] == '-');
}

// Symmetric test for two codes naming one language. The prefix rule joins "en" with "en-us" and
// "eng"; the table joins pairs such as "ja" and "jpn", tried both ways round because either
// argument may be the short one.
bool related(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (!isUndefined(a) && !isUndefined(b) && (a.substr(0, b.size()) == b || b.substr(0, a.size()) == a))
        return true;
    return listedUnder(a, b) || listedUnder(b, a);
}

// `NAME="value"` where NAME follows the line start, ":" or ","; the value between the quotes.
std::optional<std::string_view> quotedAttribute(std::string_view line, std::string_view lowerName) {
    // The name must be passed in lower case with its "=", since the opening quote is expected
    // right behind it. A hit inside a longer name is passed over: in
    // `ASSOC-LANGUAGE="en",LANGUAGE="ja"` the first "language=" follows a "-", so the search goes
    // on and returns ja.
    for (std::size_t at = findFolded(line, lowerName); at != std::string_view::npos;
         at = findFolded(line, lowerName, at + 1)) {
        if (at > 0 && line[at - 1] != ':' && line[at - 1] != ',') continue;
        const std::size_t open = at + lowerName.size();
        if (open >= line.size() || line[open] != '"') continue;
        const std::size_t close = line.find('"', open + 1);
        if (close == std::string_view::npos) continue;
        return line.substr(open + 1, close - open - 1);
    }
    return std::nullopt;
}

bool isMediaLine(std::string_view line) { return startsWithFolded(line, "#EXT-X-MEDIA:"); }

// "(?:^|[:,])TYPE=AUDIO(?:,|$)"
bool isAudioType(std::string_view line) {
    for (std::size_t at = findFolded(line, "type=audio"); at != std::string_view::npos;
         at = findFolded(line, "type=audio", at + 1)) {
        // 10 is the length of "type=audio". Requiring a comma or the line end there keeps a longer
        // value that merely starts with AUDIO from matching.
        const std::size_t end = at + 10;
        if ((at == 0 || line[at - 1] == ':' || line[at - 1] == ',') && (end == line.size() || line[end] == ','))
            return true;
    }
    return false;
}

// The one test for what counts as an audio track. Both parseHlsAudioTracks and rewriteWithChoice
// count with it; if they used different tests, an index from one would point at another rendition
// in the other.
bool isAudioRendition(std::string_view line) { return isMediaLine(line) && isAudioType(line); }

// The value of the first "(FLAG=)(YES|NO)", ignoring case.
std::optional<bool> flagValue(std::string_view line, std::string_view lowerFlag) {
    for (std::size_t at = findFolded(line, lowerFlag); at != std::string_view::npos;
         at = findFolded(line, lowerFlag, at + 1)) {
        // A flag followed by neither word is skipped and the search continues; the empty result
        // lets the caller tell a missing flag from NO.
        const std::string_view rest = line.substr(at + lowerFlag.size());
        if (startsWithFolded(rest, "yes")) return true;
        if (startsWithFolded(rest, "no")) return false;
    }
    return std::nullopt;
}

// Every "FLAG=YES|NO" becomes "FLAG=YES"; without one, ",FLAG=YES" is appended.
void forceFlag(std::string& line, std::string_view lowerFlag, std::string_view upperFlag) {
    bool found = false;
    for (std::size_t at = findFolded(line, lowerFlag); at != std::string::npos;
         at = findFolded(line, lowerFlag, at + 1)) {
        const std::size_t value = at + lowerFlag.size();
        // This view points into the line, which the replace below edits, so the length is worked
        // out first and the view is not used afterwards.
        const std::string_view rest = std::string_view(line).substr(value);
        std::size_t length = 0;
        if (startsWithFolded(rest, "yes")) length = 3;
        else if (startsWithFolded(rest, "no")) length = 2;
        else continue;
        line.replace(at, lowerFlag.size() + length, std::string(upperFlag) + "YES");
        found = true;
    }
    if (!found) {
        line += ',';
        line += upperFlag;
        line += "YES";
    }
}

// URI="value" anywhere in the line: values without a scheme are resolved.
std::string resolveUriAttributes(std::string_view line, const hls::UriResolver& resolver) {
    std::string out;
    out.reserve(line.size() + 64);
    // Position of the first input character not yet written. For `A,URI="x.m3u8",B` the loop
    // writes `A,URI="`, then the resolved value, and sets this to the closing quote at 13, so the
    // final append adds `",B`.
    std::size_t copied = 0;
    for (std::size_t at = findFolded(line, "uri=\""); at != std::string_view::npos;) {
        const std::size_t open = at + 4;
        const std::size_t close = line.find('"', open + 1);
        // An unclosed quote ends the search, and the rest of the line is copied unchanged.
        if (close == std::string_view::npos) break;
        const std::string_view value = line.substr(open + 1, close - open - 1);
        out.append(line.substr(copied, open + 1 - copied));
        out += hls::hasScheme(value) ? std::string(value) : resolver.resolve(value);
        copied = close;
        at = findFolded(line, "uri=\"", close + 1);
    }
    out.append(line.substr(copied));
    return out;
}

// The blank test comes first, so front() is never called on an empty line.
bool isUriLine(std::string_view line) { return !ascii::trim(line).empty() && line.front() != '#'; }

std::string rewriteLine(std::string_view line, const hls::UriResolver& resolver, bool chosen) {
    if (isUriLine(line)) return resolver.resolve(line);
    if (!chosen && !startsWithFolded(line, "#EXT-X-KEY:") && !startsWithFolded(line, "#EXT-X-MAP:"))
        return std::string(line);
    std::string out = resolveUriAttributes(line, resolver);
    if (chosen) {
        // Both flags are set together, so that an AUTOSELECT=NO on the kept line cannot contradict
        // DEFAULT=YES.
        forceFlag(out, "default=", "DEFAULT=");
        forceFlag(out, "autoselect=", "AUTOSELECT=");
    }
    return out;
}

// Works in two passes: the first collects one code per audio rendition and hands them to `choose`,
// the second writes the playlist without the renditions not chosen. Returns nothing when there are
// fewer than two renditions or no choice. `choose` must return a position within the list it was
// given, as any other number would drop every audio line.
std::optional<std::string> rewriteWithChoice(std::string_view master, const std::string& masterUri,
                                             const std::function<std::optional<int>(const std::vector<std::string>&)>& choose) {
    const std::vector<hls::PlaylistLine> lines = hls::splitLines(master);
    std::vector<std::string> codes;
    for (const auto& line : lines) {
        if (!isAudioRendition(line.text)) continue;
        std::optional<std::string_view> code = quotedAttribute(line.text, "language=");
        // NAME stands in only when the line has no quoted LANGUAGE.
        if (!code) code = quotedAttribute(line.text, "name=");
        // An entry is added even when both attributes are missing, which keeps list positions in
        // step with the renditions.
        codes.emplace_back(ascii::trim(code.value_or(std::string_view())));
    }
    if (codes.size() < 2) return std::nullopt;
    const std::optional<int> chosen = choose(codes);
    if (!chosen) return std::nullopt;

    const hls::UriResolver resolver(masterUri);
    std::string out;
    out.reserve(master.size() + master.size() / 4);
    int rendition = -1;
    bool first = true;
    for (const auto& line : lines) {
        bool isChosen = false;
        if (isAudioRendition(line.text)) {
            // The counter starts at -1, so the first rendition is 0. Skipping here, before the
            // separator is written, leaves no blank line where a rendition was dropped.
            if (++rendition != *chosen) continue;
            isChosen = true;
        }
        if (!first) out += '\n';
        first = false;
        out += rewriteLine(line.text, resolver, isChosen);
        if (line.carriageReturn) out += '\r';
    }
    return out;
}

}  // namespace

// Name "Japanese" with language "ja" gives "Japanese (ja)". Equal texts, ignoring case, show the
// name once, a lone language is upper-cased, and a track with neither at index 0 becomes "Track
// 1".
std::string HlsAudioTrack::displayLabel() const {
    const QString n = QString::fromStdString(std::string(ascii::trim(name)));
    const QString l = QString::fromStdString(std::string(ascii::trim(language)));
    if (!n.isEmpty() && !l.isEmpty() && n.compare(l, Qt::CaseInsensitive) != 0)
        return (n + QStringLiteral(" (") + l + QLatin1Char(')')).toStdString();
    if (!n.isEmpty()) return n.toStdString();
    if (!l.isEmpty()) return l.toUpper().toStdString();
    return "Track " + std::to_string(index + 1);
}

// Hints are taken in argument order, without blanks or repeats, and "en" is held back to close the
// list, so the result is never empty. Original "ja", app "en" and device "JA" give {"ja", "en"}.
std::vector<std::string> preferredAudioLanguages(const std::optional<std::string>& originalLanguage,
                                                 const std::optional<std::string>& appLanguage,
                                                 const std::optional<std::string>& deviceLanguage) {
    std::vector<std::string> codes;
    for (const auto* hint : {&originalLanguage, &appLanguage, &deviceLanguage}) {
        const std::string code = lowerTrimmed(hint->value_or(std::string()));
        if (code.empty() || code == "en" || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
        codes.push_back(code);
    }
    codes.emplace_back("en");
    return codes;
}

std::vector<HlsAudioTrack> parseHlsAudioTracks(std::string_view master) {
    std::vector<HlsAudioTrack> tracks;
    for (const auto& line : hls::splitLines(master)) {
        if (!isAudioRendition(line.text)) continue;
        HlsAudioTrack track;
        track.index = static_cast<int>(tracks.size());
        track.language = std::string(ascii::trim(quotedAttribute(line.text, "language=").value_or(std::string_view())));
        track.name = std::string(ascii::trim(quotedAttribute(line.text, "name=").value_or(std::string_view())));
        track.isDefault = flagValue(line.text, "default=").value_or(false);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// Preference order outranks playlist order: with codes {"en", "jpn"} and preferences {"ja", "en"}
// the result is 1. Within one preference an exact match beats a related one, so "pt" picks the
// second of {"pt-br", "pt"}.
std::optional<int> chooseAudioLanguageIndex(const std::vector<std::string>& codes,
                                            const std::vector<std::string>& preferences) {
    std::vector<std::string> normal;
    normal.reserve(codes.size());
    for (const auto& code : codes) normal.push_back(lowerTrimmed(code));
    for (const auto& raw : preferences) {
        const std::string preference = lowerTrimmed(raw);
        // An empty preference would count as a prefix of any code and match the first track, hence
        // the skip. Undefined ones wait for the last loop.
        if (preference.empty() || isUndefined(preference)) continue;
        for (std::size_t i = 0; i < normal.size(); ++i)
            if (normal[i] == preference) return static_cast<int>(i);
        for (std::size_t i = 0; i < normal.size(); ++i)
            if (!isUndefined(normal[i]) && related(normal[i], preference)) return static_cast<int>(i);
    }
    // Reached once every preference has failed; a track of undefined language is then taken before
    // giving up.
    for (std::size_t i = 0; i < normal.size(); ++i)
        if (isUndefined(normal[i])) return static_cast<int>(i);
    return std::nullopt;
}

// Tries the languages first, then the first track flagged as default, then track 0. Empty only
// when there are no tracks.
std::optional<int> chooseInitialHlsAudioTrackIndex(const std::vector<HlsAudioTrack>& tracks,
                                                   const std::vector<std::string>& preferences) {
    if (tracks.empty()) return std::nullopt;
    if (tracks.size() == 1) return 0;
    std::vector<std::string> codes;
    for (const auto& track : tracks) codes.push_back(track.language.empty() ? track.name : track.language);
    if (auto index = chooseAudioLanguageIndex(codes, preferences)) return index;
    for (const auto& track : tracks)
        if (track.isDefault) return track.index;
    return 0;
}

std::optional<std::string> rewriteHlsAudio(std::string_view master, const std::vector<std::string>& preferences,
                                           const std::string& masterUri) {
    return rewriteWithChoice(master, masterUri, [&](const std::vector<std::string>& codes) {
        return chooseAudioLanguageIndex(codes, preferences);
    });
}

std::optional<std::string> rewriteHlsAudioAtIndex(std::string_view master, int index, const std::string& masterUri) {
    return rewriteWithChoice(master, masterUri, [index](const std::vector<std::string>& codes) -> std::optional<int> {
        // An index out of range yields no choice, so the caller gets an empty result instead of a
        // playlist stripped of its audio.
        if (index < 0 || index >= static_cast<int>(codes.size())) return std::nullopt;
        return index;
    });
}

std::string absolutizeHlsUris(std::string_view playlist, const std::string& playlistUri) {
    const hls::UriResolver resolver(playlistUri);
    std::string out;
    out.reserve(playlist.size() + playlist.size() / 2);
    bool first = true;
    for (const auto& line : hls::splitLines(playlist)) {
        if (!first) out += '\n';
        first = false;
        if (isUriLine(line.text) && !hls::hasScheme(line.text)) out += resolver.resolve(line.text);
        else out.append(line.text);
        // The carriage return was split off from the text, so it is put back after the resolved
        // URI and does not become part of it.
        if (line.carriageReturn) out += '\r';
    }
    return out;
}

std::string applyHlsAudioPreference(std::string_view master, const std::vector<std::string>& preferences,
                                    const std::string& masterUri, std::optional<int> requestedIndex) {
    const std::vector<HlsAudioTrack> tracks = parseHlsAudioTracks(master);
    std::optional<std::string> rewritten;
    // With fewer than two tracks the requested index is ignored; the rewrite counts the same
    // lines, returns nothing, and the last line only resolves the URIs.
    if (tracks.size() < 2) {
        rewritten = rewriteHlsAudio(master, preferences, masterUri);
    } else {
        int index = requestedIndex ? *requestedIndex : chooseInitialHlsAudioTrackIndex(tracks, preferences).value_or(0);
        // A stale or wrong request is pulled into range: with three tracks 7 becomes 2 and -1
        // becomes 0. At least two tracks exist here, so the bounds are in order and the rewrite
        // below gets a valid index.
        index = std::clamp(index, 0, static_cast<int>(tracks.size()) - 1);
        rewritten = rewriteHlsAudioAtIndex(master, index, masterUri);
    }
    return rewritten ? std::move(*rewritten) : absolutizeHlsUris(master, masterUri);
}

}  // namespace zelvik::app
