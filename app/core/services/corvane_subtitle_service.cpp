/*
 * Finds subtitle tracks for a film, a series episode or an anime episode, and fetches a chosen
 * track as parsed captions. getSubtitles picks a source by media type: database for "movie" and
 * "tv", archive for "anime". Both turn JSON replies into SubtitleTrack values that carry a
 * complete download address. fetchClosedCaptionFile takes such a track, downloads and decodes it
 * by format and content, and caches the parsed file for later calls. A failed search ends as an
 * empty list, while a failed fetch reaches the caller as an exception. The grouping functions are
 * separate helpers that order and label tracks for display.
 */
#include "core/services/corvane_subtitle_service.hpp"

#include "core/api/api_client.hpp"
#include "core/services/ascii_text.hpp"
#include "core/services/subtitle_offset.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <QString>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace zelvik::app {

namespace json = boost::json;

namespace {

// Codes must be lower case, because formatLanguageName lowers its input before comparing. Unused
// slots in the array are empty and cannot match, since empty input is answered before the search.
struct LanguageName {
    std::string_view name;
    std::array<std::string_view, 3> codes;
};
constexpr LanguageName kLanguages[] = {
    {"English", {"eng", "en"}},    {"Spanish", {"spa", "es"}},        {"French", {"fre", "fra", "fr"}},
    {"German", {"ger", "deu", "de"}}, {"Italian", {"ita", "it"}},     {"Portuguese", {"por", "pt"}},
    {"Portuguese (Brazil)", {"pob"}}, {"Russian", {"rus", "ru"}},     {"Japanese", {"jpn", "ja"}},
    {"Chinese", {"chi", "zho", "zh"}}, {"Korean", {"kor", "ko"}},     {"Arabic", {"ara", "ar"}},
    {"Hindi", {"hin", "hi"}},      {"Turkish", {"tur", "tr"}},        {"Polish", {"pol", "pl"}},
    {"Dutch", {"dut", "nld", "nl"}}, {"Swedish", {"swe", "sv"}},      {"Norwegian", {"nor"}},
    {"Danish", {"dan"}},           {"Finnish", {"fin"}},              {"Czech", {"cze", "ces"}},
    {"Greek", {"gre", "ell"}},     {"Hebrew", {"heb"}},               {"Hungarian", {"hun"}},
    {"Romanian", {"rum", "ron"}},  {"Ukrainian", {"ukr"}},            {"Vietnamese", {"vie", "vi"}},
    {"Thai", {"tha", "th"}},       {"Indonesian", {"ind", "id"}},     {"Malay", {"may", "msa", "ms"}},
    {"Filipino", {"fil"}},         {"Bengali", {"ben"}},              {"Tamil", {"tam"}},
    {"Telugu", {"tel"}},           {"Malayalam", {"mal"}},            {"Urdu", {"urd"}},
    {"Persian", {"per", "fas"}},   {"Serbian", {"srp"}},              {"Croatian", {"hrv"}},
    {"Slovak", {"slo", "slk"}},    {"Slovenian", {"slv"}},            {"Bulgarian", {"bul"}},
    {"Catalan", {"cat"}},          {"Galician", {"glg"}},             {"Basque", {"eus", "baq"}},
    {"Albanian", {"alb", "sqi"}},  {"Macedonian", {"mkd", "mac"}},    {"Icelandic", {"isl", "ice"}},
    {"Unknown", {"und"}},
};

// Lowers the rest of the word as well, so "ENGLISH" becomes "English".
QString capitalised(const QString& word) {
    if (word.isEmpty()) return word;
    return word.left(1).toUpper() + word.mid(1).toLower();
}

// The JSON value as text: strings as they are, numbers and booleans printed; none for null.
std::optional<std::string> textForm(const json::value* value) {
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) return std::string(value->get_string());
    if (value->is_int64()) return std::to_string(value->get_int64());
    if (value->is_uint64()) return std::to_string(value->get_uint64());
    if (value->is_bool()) return value->get_bool() ? "true" : "false";
    if (value->is_double()) return json::serialize(*value);
    // Arrays and objects come out as their JSON text, so only a missing or null value gives none.
    return json::serialize(*value);
}

// An integer, any number (truncated) or a string holding an integer after trimming.
std::optional<std::int64_t> readInteger(const json::value* value) {
    if (!value) return std::nullopt;
    if (value->is_int64()) return value->get_int64();
    if (value->is_uint64()) {
        // Values that do not fit the signed result give none instead of wrapping to a negative
        // number.
        if (value->get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value->get_uint64());
    }
    if (value->is_double()) {
        const double d = value->get_double();
        // The bound lies just under 2^63 (about 9.22e18), because converting a double outside the
        // target range is undefined. NaN and infinities are refused for the same reason.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value->is_string()) {
        // The whole trimmed string must be an integer: " 12 " gives 12, but "3.9" gives none
        // although the number 3.9 gives 3.
        bool ok = false;
        const qlonglong n = QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()))
                                .trimmed()
                                .toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

// Null when the key is absent; textForm and readInteger accept that, so calls can be nested
// without a check.
const json::value* member(const json::object& object, std::string_view key) { return object.if_contains(key); }

// Null both when the key is absent and when its value is of another type, so callers need one test
// for either case; memberArray does the same.
const json::object* memberObject(const json::object& object, std::string_view key) {
    const json::value* value = object.if_contains(key);
    return value ? value->if_object() : nullptr;
}

const json::array* memberArray(const json::object& object, std::string_view key) {
    const json::value* value = object.if_contains(key);
    return value ? value->if_array() : nullptr;
}

std::string trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

bool isBlank(const std::string& text) { return trimmed(text).empty(); }


bool isHttpUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Letters, digits and -_.!~*'() stay; everything else is percent-encoded as UTF-8.
std::string encodeUriComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: with a signed char, bytes from 0x80 up would give a negative
    // index into kHex. A space becomes "%20" and "é" becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Pads to at least eight digits, so 255 gives "000000FF"; larger values keep all their digits.
std::string upperHex8(std::int64_t value) {
    std::string hex = QString::number(static_cast<qulonglong>(value), 16).toUpper().toStdString();
    if (hex.size() < 8) hex.insert(0, 8 - hex.size(), '0');
    return hex;
}

// The attachment file's name without folders and extension.
std::string fileBaseName(const json::object& file, const json::object& result) {
    std::optional<std::string> name = textForm(member(file, "filename"));
    if (!name) name = textForm(member(result, "name"));
    std::string base = name.value_or("track");
    // Both kinds of slash count as folder separators: "Show\ep 1.mkv" gives "ep 1".
    std::replace(base.begin(), base.end(), '\\', '/');
    if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
    // A dot in first place is part of the name, not the start of an extension, so ".track" stays
    // whole.
    if (const std::size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// Gives none for a status other than 200 and for a body that is not JSON. Exceptions from the
// request pass through, and each caller decides whether they end the whole search or just one
// step.
QCoro::Task<std::optional<json::value>> getJson(ApiClient client, std::string url) {
    RequestOptions request;
    request.path = QString::fromStdString(url);
    request.headers.emplace_back("Accept", "application/json");
    auto fetching = client.fetch(std::move(request));
    const ApiResponse response = co_await fetching;
    if (response.statusCode != 200) co_return std::nullopt;
    json::error_code ec;
    json::value value = json::parse(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())), ec);
    if (ec) co_return std::nullopt;
    co_return value;
}

// The body as UTF-8: converted from the charset the reply names, when it names another one.
std::string bodyText(const ApiResponse& response) {
    // The lower-cased header lets the charset name be compared directly; a missing header becomes
    // an empty array and leaves the body as it is.
    const QByteArray type = response.header("content-type").value_or(QByteArray()).toLower();
    const int at = type.indexOf("charset=");
    if (at >= 0) {
        QByteArray charset = type.mid(at + 8);
        // Cuts off further parameters, then the quotes, so `text/plain; charset="iso-8859-1"; x=1`
        // yields iso-8859-1.
        if (const int end = charset.indexOf(';'); end >= 0) charset.truncate(end);
        charset = charset.trimmed();
        if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2) charset = charset.mid(1, charset.size() - 2);
        if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
            QStringDecoder decoder(charset.constData());
            // A charset that Qt has no decoder for is ignored and the bytes are returned
            // unchanged.
            if (decoder.isValid()) {
                const QString text = decoder.decode(response.body);
                return text.toStdString();
            }
        }
    }
    return std::string(response.body.constData(), static_cast<std::size_t>(response.body.size()));
}

// "^\d+\r?\n"
bool beginsWithNumberLine(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // At least one digit is needed, and the line break must follow at once: "12\r\n" passes, while
    // "00:01" fails at the colon and a lone "12" for want of a line end.
    if (i == 0) return false;
    if (i < text.size() && text[i] == '\r') ++i;
    return i < text.size() && text[i] == '\n';
}

std::string_view withoutLeadingSpaceAndBom(std::string_view text) {
    // Loops because white space and the mark may come in either order or repeatedly.
    while (true) {
        if (!text.empty() && ascii::isSpace(text.front())) {
            text.remove_prefix(1);
        } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
            text.remove_prefix(3);
        } else {
            return text;
        }
    }
}

}  // namespace

// Known codes give the table's name; other text is taken as a label and its words are capitalised.
// "eng" gives "English", "portuguese (brazil)" gives "Portuguese (Brazil)", and "en-US", which is
// no listed code, gives "En-us". A name from the table comes back unchanged in its usual spelling,
// so the function can be applied again to its own result.
std::string formatLanguageName(std::string_view codeOrLabel) {
    const QString text = QString::fromUtf8(codeOrLabel.data(), static_cast<qsizetype>(codeOrLabel.size())).trimmed();
    if (text.isEmpty()) return "Unknown";
    const std::string lower = text.toLower().toStdString();
    for (const LanguageName& language : kLanguages)
        if (std::find(language.codes.begin(), language.codes.end(), lower) != language.codes.end())
            return std::string(language.name);
    QStringList words;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // The letter after an opening bracket is the one to raise; capitalised alone would lower
        // the whole word after the bracket.
        if (part.startsWith(QLatin1Char('(')) && part.size() > 1) words << QLatin1Char('(') + capitalised(part.mid(1));
        else words << capitalised(part);
    }
    return words.join(QLatin1Char(' ')).toStdString();
}

// Orders English first, then Chinese, then the other languages by name, and gives tracks of one
// language distinct labels. Three English tracks become "English", "English 2" and "English 3",
// the default one leading. The tracks' former labels are replaced, and their language becomes the
// lower-cased display name.
std::vector<SubtitleTrack> groupTracksByLanguage(const std::vector<SubtitleTrack>& tracks) {
    struct Entry {
        // Points into the caller's vector, which stays unchanged during the call, so tracks are
        // copied only once, into the result.
        const SubtitleTrack* track;
        std::size_t position;
        QString name;
        int priority;
    };
    std::vector<Entry> entries;
    entries.reserve(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const QString name = QString::fromStdString(formatLanguageName(tracks[i].language));
        const QString lower = name.toLower();
        const int priority = lower == QLatin1String("english") ? 0 : lower == QLatin1String("chinese") ? 1 : 2;
        entries.push_back({&tracks[i], i, name, priority});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        if (const int c = a.name.compare(b.name, Qt::CaseInsensitive); c != 0) return c < 0;
        if (a.track->isDefault != b.track->isDefault) return a.track->isDefault;
        // The original position settles remaining ties, which gives std::sort a repeatable order
        // for equal tracks.
        return a.position < b.position;
    });
    std::vector<SubtitleTrack> grouped;
    grouped.reserve(entries.size());
    std::map<QString, int> counts;
    for (const Entry& entry : entries) {
        const QString key = entry.name.toLower();
        // Counting happens after sorting, so the numbers follow the display order.
        const int count = ++counts[key];
        SubtitleTrack track = *entry.track;
        track.language = key.toStdString();
        track.label = (count == 1 ? entry.name : entry.name + QLatin1Char(' ') + QString::number(count)).toStdString();
        grouped.push_back(std::move(track));
    }
    return grouped;
}

std::vector<std::pair<std::string, std::vector<SubtitleTrack>>> groupByDisplayLanguage(
    const std::vector<SubtitleTrack>& tracks) {
    std::vector<std::pair<std::string, std::vector<SubtitleTrack>>> groups;
    for (SubtitleTrack& track : groupTracksByLanguage(tracks)) {
        // The language is now a lower-cased display name, and formatting it again restores the
        // capitals: "english" becomes "English".
        std::string name = formatLanguageName(track.language);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        // Groups are added at first sight and so keep the order of the sorted tracks. The name is
        // moved only here, after the search that compares with it has ended.
        if (it == groups.end()) it = groups.insert(groups.end(), {std::move(name), {}});
        it->second.push_back(std::move(track));
    }
    return groups;
}

// The state that running coroutines share. It is held by shared_ptr so that a request in progress
// can keep it alive after the service object is gone.
struct CorvaneSubtitleService::Impl {
    std::shared_ptr<ZelvikEngineClient> engine;
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    SubtitleServiceAddresses addresses;
    ApiClient http;
    // Keyed by format and address. Holds files without any offset, and entries are not removed
    // during the object's life.
    std::map<std::string, std::shared_ptr<const ParsedCaptionFile>> captionCache;

    Impl(std::shared_ptr<ZelvikEngineClient> e, std::shared_ptr<const OutsideAddressCheck> check,
         SubtitleServiceAddresses a)
        : engine(std::move(e)), addressCheck(std::move(check)), addresses(std::move(a)), http(clientOptions()) {}

    static ClientOptions clientOptions() {
        ClientOptions options;
        options.headers.emplace_back("User-Agent", kUserAgent);
        options.connectTimeout = kTimeout;
        options.receiveTimeout = kTimeout;
        options.maxReplyBytes = kTextReplyLimit;  // caption files too
        options.deadline = kRequestDeadline;
        return options;
    }

    // Reads subtitles.items of the reply. A missing level or a wrong type yields an empty list,
    // and an unusable item is skipped on its own. Request errors are left to getSubtitles.
    QCoro::Task<std::vector<SubtitleTrack>> database(std::string path) {
        std::vector<SubtitleTrack> tracks;
        auto getting = getJson(http, addresses.databaseUrl + path);
        const std::optional<json::value> reply = co_await getting;
        const json::object* root = reply ? reply->if_object() : nullptr;
        const json::object* subtitles = root ? memberObject(*root, "subtitles") : nullptr;
        const json::array* items = subtitles ? memberArray(*subtitles, "items") : nullptr;
        if (!items) co_return tracks;
        for (std::size_t i = 0; i < items->size(); ++i) {
            const json::object* item = (*items)[i].if_object();
            if (!item) continue;
            const json::value* download = member(*item, "download_url");
            std::string url = download && download->is_string() ? trimmed(download->get_string()) : std::string();
            // Outside data: only http(s) addresses are offered.
            if (url.empty() || !isHttpUrl(url)) continue;
            // Extends an existing query or starts one: ".../a?x=1" gets "&format=vtt" and ".../a"
            // gets "?format=vtt". The track's format field below relies on this request.
            url += url.find('?') != std::string::npos ? "&format=vtt" : "?format=vtt";
            const std::string language = formatLanguageName(textForm(member(*item, "language")).value_or("und"));
            const std::string release = trimmed(textForm(member(*item, "release_name")).value_or(""));
            // The index counts skipped items too and is unique within the list, so two tracks of
            // the same language still get different ids.
            tracks.push_back(SubtitleTrack{"tsdb_" + std::to_string(i) + "_" + language, "tsdb", language,
                                           release.empty() ? language : release, std::move(url), "vtt",
                                           std::nullopt, false});
        }
        co_return tracks;
    }

    // Looks up the archive's own id under a path for a foreign one. Errors are swallowed here so
    // that a failed AniList lookup still lets archive try the MAL id.
    QCoro::Task<std::optional<std::int64_t>> archiveId(std::string path) {
        try {
            auto getting = getJson(http, addresses.archiveApiUrl + path);
            const std::optional<json::value> reply = co_await getting;
            const json::object* root = reply ? reply->if_object() : nullptr;
            const json::value* id = root ? member(*root, "id") : nullptr;
            if (id && !id->is_null()) co_return readInteger(id);
        } catch (const std::exception&) {
        }
        co_return std::nullopt;
    }

    // The episode must be set, which getSubtitles checks before calling. The query is held by
    // reference across suspensions, so it has to outlive the task; the caller awaits it with the
    // query in its own frame.
    QCoro::Task<std::vector<SubtitleTrack>> archive(const SubtitleQuery& query) {
        std::vector<SubtitleTrack> tracks;
        std::optional<std::int64_t> id;
        if (query.anilistId) {
            auto looking = archiveId("/v1/animes/anilist/" + std::to_string(*query.anilistId));
            id = co_await looking;
        }
        // The MAL id serves only as a fallback, when the first lookup was not possible or found
        // nothing.
        if (!id && query.malId) {
            auto looking = archiveId("/v1/animes/mal/" + std::to_string(*query.malId));
            id = co_await looking;
        }
        if (!id) co_return tracks;

        auto listing = getJson(http, addresses.archiveApiUrl + "/v1/animes/" + std::to_string(*id) + "/episodes/" +
                                         std::to_string(*query.episode) + "?limit=3&offset=0");
        const std::optional<json::value> episodes = co_await listing;
        const json::object* root = episodes ? episodes->if_object() : nullptr;
        const json::array* results = root ? memberArray(*root, "results") : nullptr;
        if (!results) co_return tracks;

        // For each language and track number the first track found wins, so earlier results take
        // precedence over later ones.
        std::set<std::pair<std::string, std::int64_t>> taken;  // (language, track number)
        // Repeats the limit from the request, which caps the number of follow-up requests even if
        // the reply holds more.
        for (std::size_t r = 0; r < results->size() && r < 3; ++r) {
            const json::object* result = (*results)[r].if_object();
            // A torrent id exists only if the result is an object, so the later dereference of
            // result needs no check of its own.
            const std::optional<std::int64_t> torrentId = result ? readInteger(member(*result, "id")) : std::nullopt;
            if (!torrentId) continue;
            std::optional<json::value> torrent;
            try {
                auto getting = getJson(http, addresses.archiveApiUrl + "/v1/torrents/" + std::to_string(*torrentId));
                torrent = co_await getting;
            } catch (const std::exception&) {
                continue;  // this torrent only
            }
            const json::object* torrentObject = torrent ? torrent->if_object() : nullptr;
            const json::array* files = torrentObject ? memberArray(*torrentObject, "files") : nullptr;
            if (!files) continue;
            for (const json::value& fileValue : *files) {
                const json::object* file = fileValue.if_object();
                const json::array* attachments = file ? memberArray(*file, "attachments") : nullptr;
                if (!attachments) continue;
                for (const json::value& attachmentValue : *attachments) {
                    const json::object* attachment = attachmentValue.if_object();
                    if (!attachment) continue;
                    auto track = archiveTrack(*attachment, *file, *result, *torrentId);
                    if (track && taken.insert({track->language, track->number}).second)
                        tracks.push_back(std::move(track->track));
                }
            }
        }
        // Default tracks come first, then English ones, then the rest by label without regard to
        // case; equal ones keep the order in which they were found.
        std::stable_sort(tracks.begin(), tracks.end(), [](const SubtitleTrack& a, const SubtitleTrack& b) {
            if (a.isDefault != b.isDefault) return a.isDefault;
            const bool aEnglish = QString::fromStdString(a.language).compare(QLatin1String("english"), Qt::CaseInsensitive) == 0;
            const bool bEnglish = QString::fromStdString(b.language).compare(QLatin1String("english"), Qt::CaseInsensitive) == 0;
            if (aEnglish != bEnglish) return aEnglish;
            return QString::fromStdString(a.label).compare(QString::fromStdString(b.label), Qt::CaseInsensitive) < 0;
        });
        // Cutting after the sort means that default and English tracks are the last to be lost.
        if (tracks.size() > 40) tracks.resize(40);
        co_return tracks;
    }

    // Carries the language and number beside the track because archive uses them to recognise
    // duplicates, while SubtitleTrack itself holds the number only inside its id and address.
    struct NumberedTrack {
        SubtitleTrack track;
        std::string language;
        std::int64_t number;
    };

    std::optional<NumberedTrack> archiveTrack(const json::object& attachment, const json::object& file,
                                              const json::object& result, std::int64_t torrentId) const {
        const json::object* info = memberObject(attachment, "info");
        const std::optional<std::int64_t> attachmentId = readInteger(member(attachment, "id"));
        // An empty optional never equals 1, so a missing type rejects the attachment while a
        // missing forced flag lets it pass.
        if (readInteger(member(attachment, "type")) != 1 || !info || readInteger(member(*info, "forced")) == 1 ||
            !attachmentId)
            return std::nullopt;
        const std::string base = fileBaseName(file, result);
        const std::string codec = ascii::lower(textForm(member(*info, "codec")).value_or("ass"));
        const std::string code = textForm(member(*info, "lang")).value_or("");
        const std::int64_t number = readInteger(member(*info, "tracknum")).value_or(1);
        // The storage address is rebuilt from the ids and the file name. Torrent 5, attachment
        // 255, file "ep 1.mkv", track 2, language "eng" and codec "ass" give
        // "attach/000000FF/ep%201_track2.eng.ass.xz" after archiveStorageUrl. Torrent ids from
        // 1000000000 up use the other folder.
        std::string url = addresses.archiveStorageUrl + (torrentId < 1000000000 ? "attach" : "tosho/attach") + "/" +
                          upperHex8(*attachmentId) + "/" + encodeUriComponent(base) + "_track" + std::to_string(number);
        // Without a language code its part is left out together with the dot.
        if (!isBlank(code)) url += "." + code;
        // downloadAndDecode looks for ".srt.xz" in the address to choose the parser, so the order
        // of codec and suffix matters.
        url += "." + codec + ".xz";
        const std::string language = formatLanguageName(isBlank(code) ? "und" : code);
        bool isDefault = false;
        // The flag may be a boolean or the integer 1. A missing flag reaches readInteger as null
        // and counts as false.
        if (const json::value* flag = member(attachment, "default"); flag && flag->is_bool()) isDefault = flag->get_bool();
        else isDefault = readInteger(flag) == 1;
        SubtitleTrack track{"tsuki_" + std::to_string(*attachmentId) + "_" + std::to_string(number), "tsukihime",
                            language, language, std::move(url), "xz", std::nullopt, isDefault};
        return NumberedTrack{std::move(track), language, number};
    }

    // The track is held by reference until the task ends; downloadAndDecode passes its own copy,
    // which lives in its frame.
    QCoro::Task<ApiResponse> download(const SubtitleTrack& track) {
        RequestOptions request;
        request.path = QString::fromStdString(track.url);
        if (track.referer) request.headers.emplace_back("Referer", QByteArray::fromStdString(*track.referer));
        // The address came from a reply and not from the service's own settings, so the check
        // supplied to the constructor goes with the request.
        request.addressCheck = addressCheck;
        auto fetching = http.fetch(std::move(request));
        co_return co_await fetching;
    }

    // Chooses the decoding in three steps: compressed files go through the engine, a track marked
    // "srt" goes straight to the SubRip parser, and for other formats the content decides. Errors
    // from the download or the engine pass to the caller.
    QCoro::Task<std::shared_ptr<const ParsedCaptionFile>> downloadAndDecode(SubtitleTrack track) {
        const std::string lowerUrl = ascii::lower(track.url);
        // The suffix counts as well as the format, so a track with another format value but an
        // address ending in ".xz" is still decompressed.
        const bool xz = track.format == "xz" || (lowerUrl.size() >= 3 && lowerUrl.compare(lowerUrl.size() - 3, 3, ".xz") == 0);
        if (xz) {
            // Tested before the download, so nothing is fetched that could not be converted.
            if (!engine) throw std::runtime_error("zelvik_engine unavailable for .xz subtitles");
            auto downloading = download(track);
            const ApiResponse response = co_await downloading;
            auto converting = engine->convertSubtitle(std::string(response.body.constData(), static_cast<std::size_t>(response.body.size())));
            std::string text = co_await converting;
            if (std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
            text = stripAdCues(text);
            // The converted text is treated as WebVTT even when the source was SubRip, so it is
            // turned back into numbered cues before parsing.
            if (lowerUrl.find(".srt.xz") != std::string::npos)
                co_return std::make_shared<ParsedCaptionFile>(parseSubRip(webVttToSubRip(text)));
            co_return std::make_shared<ParsedCaptionFile>(parseWebVtt(text));
        }
        auto downloading = download(track);
        const ApiResponse response = co_await downloading;
        const std::string body = bodyText(response);
        if (track.format == "srt") co_return std::make_shared<ParsedCaptionFile>(parseSubRip(body));
        // Text counts as SubRip only if it lacks the header and opens with a number line. A wrong
        // guess costs little, because both parsers accept dots and commas in times and find cues
        // by their arrow.
        if (withoutLeadingSpaceAndBom(body).substr(0, 6) == "WEBVTT" || !beginsWithNumberLine(body)) {
            std::string text = stripAdCues(body);
            // The blank line after the added header is essential: parseWebVtt skips the header's
            // whole block, and the first cue would otherwise belong to it.
            if (withoutLeadingSpaceAndBom(text).substr(0, 6) != "WEBVTT") text.insert(0, "WEBVTT\n\n");
            co_return std::make_shared<ParsedCaptionFile>(parseWebVtt(text));
        }
        co_return std::make_shared<ParsedCaptionFile>(parseSubRip(body));
    }
};

CorvaneSubtitleService::CorvaneSubtitleService(std::shared_ptr<ZelvikEngineClient> engine,
                                               std::shared_ptr<const OutsideAddressCheck> addressCheck,
                                               SubtitleServiceAddresses addresses)
    : m_impl(std::make_shared<Impl>(std::move(engine), std::move(addressCheck), std::move(addresses))) {}

CorvaneSubtitleService::~CorvaneSubtitleService() = default;

QCoro::Task<std::vector<SubtitleTrack>> CorvaneSubtitleService::getSubtitles(SubtitleQuery query) {
    // The local copy keeps the shared state alive while the coroutine is suspended; after this
    // line the service object itself is not touched.
    std::shared_ptr<Impl> impl = m_impl;
    try {
        // A branch is taken only when all the ids it needs are present. A query that lacks one, or
        // has another media type, falls through to the empty list.
        if (query.mediaType == "movie" && query.tmdbId) {
            auto looking = impl->database("/v1/by-tmdb/movie/" + std::to_string(*query.tmdbId) + "?limit=40");
            // Awaiting inside the try block is what brings the task's exceptions to the handler
            // below; returning the task unawaited would let them escape.
            co_return co_await looking;
        }
        if (query.mediaType == "tv" && query.tmdbId && query.season && query.episode) {
            auto looking = impl->database("/v1/by-tmdb/tv/" + std::to_string(*query.tmdbId) + "/season/" +
                                          std::to_string(*query.season) + "/episode/" + std::to_string(*query.episode) +
                                          "?limit=40");
            co_return co_await looking;
        }
        if (query.mediaType == "anime" && (query.anilistId || query.malId) && query.episode) {
            auto looking = impl->archive(query);
            co_return co_await looking;
        }
    } catch (const std::exception&) {
    }
    co_return std::vector<SubtitleTrack>{};
}

QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> CorvaneSubtitleService::fetchClosedCaptionFile(
    SubtitleTrack track, std::chrono::milliseconds offset) {
    std::shared_ptr<Impl> impl = m_impl;
    // The format is part of the key because it influences how the same address is decoded.
    const std::string key = track.format + "|" + track.url;
    std::shared_ptr<const ParsedCaptionFile> file;
    if (auto it = impl->captionCache.find(key); it != impl->captionCache.end()) {
        file = it->second;
    } else {
        auto decoding = impl->downloadAndDecode(track);
        file = co_await decoding;
        // Reached only after a successful decode, so a failed attempt is not remembered and the
        // next call tries again.
        impl->captionCache[key] = file;
    }
    // The offset wraps the cached file instead of changing it, so a new offset needs no second
    // download and other holders of the file are unaffected.
    if (offset.count() != 0) co_return std::make_shared<OffsetCaptionFile>(file, offset);
    co_return file;
}

}  // namespace zelvik::app
