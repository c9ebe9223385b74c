/*
 * Reads a drama show from JSON and turns it into the app's general MediaItem. fromJson is strict
 * about plain text fields, which throw on a wrong type, but lenient about slug, year and the
 * numbers, which may come as text or number. toMediaItem then prefers the TMDB title, artwork and
 * id and falls back to the show's own values, with a hash of the slug or url standing in for a
 * missing id.
 */
#include "core/models/asian_drama_show.hpp"

#include "core/models/json_fields.hpp"
#include "zelvik/engine_binding/models.hpp"

#include <QString>

#include <boost/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zelvik::app {
namespace json = boost::json;
using engine_binding::textForm;

namespace {

constexpr const char* kRecord = "AsianDramaShow";

// Any present value in its text form ("the value as text").
std::optional<std::string> anyText(const JsonFields& fields, const char* key) {
    const json::value* v = fields.present(key);
    if (!v) return std::nullopt;
    return textForm(*v);
}

// Goes through QString, so Unicode white space is trimmed as well as ASCII.
std::string trimmedAscii(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// A JSON number loses its fraction (12.7 gives 12), but a text must be a whole decimal integer: "
// 12 " gives 12, while "12.7" and "12 eps" give none.
std::optional<std::int64_t> wholeNumber(const json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) return JsonFields::truncated(*v);
    const std::string text = trimmedAscii(textForm(*v));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look out of range.
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) return std::nullopt;
    return n;
}

std::optional<double> realNumber(const json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) return v->to_number<double>();
    const std::string text = trimmedAscii(textForm(*v));
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" and returns infinity on overflow; the finite check turns
    // these into no value.
    if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

AsianDramaShow AsianDramaShow::fromJson(const json::object& object) {
    const JsonFields f(object, kRecord);
    AsianDramaShow show;
    show.slug = anyText(f, "slug").value_or("");
    show.url = f.text("url", "");
    show.type = f.text("type", "drama");
    show.title = f.text("title", "");
    show.poster = f.optText("poster");
    show.description = f.optText("description");
    show.synopsis = f.optText("synopsis");
    // A "genres" that is not a list is ignored rather than refused, and null entries are dropped.
    if (const json::value* genres = f.present("genres"); genres && genres->is_array())
        for (const json::value& genre : genres->get_array())
            if (!genre.is_null()) show.genres.push_back(textForm(genre));
    show.year = anyText(f, "year");
    show.country = f.optText("country");
    // The three numeric fields become absent when their value cannot be read as a number; they do
    // not throw.
    show.episodeCount = wholeNumber(f.present("episodeCount"));
    show.tmdbId = wholeNumber(f.present("tmdbId"));
    show.tmdbTitle = f.optText("tmdbTitle");
    show.tmdbPoster = f.optText("tmdbPoster");
    show.tmdbBackdrop = f.optText("tmdbBackdrop");
    show.tmdbRating = realNumber(f.present("tmdbRating"));

    // Read for their types only: the catalogue's other texts and its per-site sources.
    for (const char* key : {"originalTitle", "duration", "director", "network", "tmdbStatus"}) f.optText(key);
    if (const json::value* sources = f.present("sources"); sources && sources->is_array()) {
        for (const json::value& source : sources->get_array()) {
            if (!source.is_object()) continue;
            // The results are dropped, but a "source" or "url" of the wrong type throws and so
            // refuses the whole show.
            const JsonFields s(source.get_object(), "AsianDramaShowSource");
            s.optText("source");
            s.optText("url");
        }
    }
    return show;
}

std::string AsianDramaShow::displayTitle() const {
    if (tmdbTitle) {
        const QString t = QString::fromStdString(*tmdbTitle).trimmed();
        if (!t.isEmpty()) return t.toStdString();
    }
    QString t = QString::fromStdString(title);
    // White space, "(", four digits, ")" at the very end.
    const qsizetype n = t.size();
    // For "Signal (2016)" n is 13: ")" is at 12, "(" at 7 and the space at 6, with the digits at 8
    // to 11. The length check keeps n - 7 from going below 0. Cutting to n - 6 leaves "Signal ",
    // whose last space the final trim removes.
    if (n >= 7 && t[n - 1] == u')' && t[n - 6] == u'(' && t[n - 7].isSpace()) {
        bool digits = true;
        for (qsizetype i = n - 5; i < n - 1; ++i) digits = digits && t[i] >= u'0' && t[i] <= u'9';
        if (digits) t.truncate(n - 6);
    }
    return t.trimmed().toStdString();
}

std::uint32_t fnv1aUtf16(std::string_view text) {
    const QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::uint32_t hash = 2166136261u;
    for (const QChar unit : units) {
        // Mixes in a whole 16-bit unit at a time, so the result equals the usual byte-wise FNV-1a
        // for ASCII text only. The multiplication wraps modulo 2^32. Changing either step would
        // change the ids of shows without a TMDB id.
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    return hash;
}

std::int64_t AsianDramaShow::mediaItemId() const {
    if (tmdbId && *tmdbId > 0) return *tmdbId;
    // The mask clears the top bit, keeping the id non-negative within 31 bits: a slug "a" hashes
    // to 0xE40C292C and gives 0x640C292C.
    const std::int64_t id = fnv1aUtf16(slug.empty() ? url : slug) & 0x7FFFFFFFu;
    return id == 0 ? 1 : id;
}

MediaItem AsianDramaShow::toMediaItem() const {
    const auto nonEmpty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    MediaItem item;
    item.id = mediaItemId();
    item.title = displayTitle();
    // A present synopsis wins even when it is empty, unlike the TMDB images below, which are
    // passed over when empty.
    item.overview = synopsis ? *synopsis : description ? *description : std::string();
    item.posterPath = nonEmpty(tmdbPoster) ? tmdbPoster : poster;
    // Without a TMDB backdrop the TMDB poster serves, and then the show's own poster, which may
    // itself be absent.
    item.backdropPath = nonEmpty(tmdbBackdrop) ? tmdbBackdrop : nonEmpty(tmdbPoster) ? tmdbPoster : poster;
    item.voteAverage = tmdbRating.value_or(0);
    // Only the year is known, so it stands in for the date; MediaItem::year returns a text without
    // a hyphen whole. An absent year becomes an empty text, not an absent date.
    item.releaseDate = year.value_or("");
    item.mediaType = QString::fromStdString(type).toLower() == u"movie" ? "movie" : "tv";
    return item;
}

}  // namespace zelvik::app
