/*
 * Talks to AniList's GraphQL API: browsing, search, airing schedules, details and id lookups go
 * out without a token, while reading, saving and deleting a user's list entries carry one. A call
 * fills in variables, sends a fixed query text through postGraphQL, which handles rate limits and
 * rejected tokens, and maps the JSON reply to app types. Page reads throw on GraphQL errors, list
 * operations pass through checkGraphQLErrors, and details and id lookups log a failure and return
 * an empty result. Requests hold the client and wait function through a shared pointer, so a
 * pending call does not depend on the service object.
 */
#include "core/api/anilist_service.hpp"

#include "core/models/json_text.hpp"

#include <QDebug>
#include <QRegularExpression>
#include <qcoro/qcorotimer.h>

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// Adjacent literals join with nothing between them, so the blank that ends a piece, as after
// "genres", is what separates it from the next field name. These fields cover what
// aniListMediaToMediaItem reads; one dropped here would silently read as absent there.
#define ZELVIK_CARD_FIELDS                                                                                   \
    "id title { romaji english native } coverImage { extraLarge large } bannerImage description genres " \
    "seasonYear averageScore format episodes duration"

// Scores are requested as POINT_10_DECIMAL whatever the user's own format is, so entries that are
// read always use the ten-point scale. Saving goes the other way and needs
// scaleScoreForAnilistFormat.
#define ZELVIK_ENTRY_FIELDS                                                                  \
    "id mediaId status score(format: POINT_10_DECIMAL) progress repeat updatedAt media { " \
    ZELVIK_CARD_FIELDS " nextAiringEpisode { episode airingAt timeUntilAiring } }"

// Variables that browseAnime leaves out count as arguments not given, so this one text serves
// every combination of filters.
constexpr const char* kBrowseDocument =
    "query ($genre: String, $seasonYear: Int, $season: MediaSeason, $format: MediaFormat, $isAdult: Boolean, "
    "$sort: [MediaSort], $page: Int, $perPage: Int) { Page(page: $page, perPage: $perPage) { "
    "pageInfo { hasNextPage currentPage total } media(type: ANIME, genre: $genre, seasonYear: $seasonYear, "
    "season: $season, format: $format, isAdult: $isAdult, sort: $sort) { id title { romaji english native } "
    "coverImage { extraLarge large } bannerImage description genres seasonYear season averageScore popularity "
    "trending status format episodes duration } } }";

constexpr const char* kSearchDocument =
    "query ($search: String) { Page(page: 1, perPage: 24) { media(search: $search, type: ANIME) { " ZELVIK_CARD_FIELDS
    " } } }";

// The selection includes isAdult and type because the query itself does not filter on them;
// readAiring does so row by row.
constexpr const char* kAiringDocument =
    "query ($page: Int, $perPage: Int, $start: Int, $end: Int) { Page(page: $page, perPage: $perPage) { "
    "pageInfo { hasNextPage } airingSchedules(airingAt_greater: $start, airingAt_lesser: $end, sort: TIME) { "
    "episode airingAt media { " ZELVIK_CARD_FIELDS " isAdult type } } } }";

// The perPage values 16 and 12 match the limits detailsFrom applies to characters and
// recommendations, so change them together. Relation nodes are requested without description,
// genres or duration, which leaves those parts of the related items empty.
constexpr const char* kDetailsDocument =
    "query ($id: Int) { Media(id: $id, type: ANIME) { id idMal title { romaji english native } "
    "coverImage { extraLarge large } bannerImage description genres seasonYear season averageScore status format "
    "episodes duration nextAiringEpisode { episode airingAt } streamingEpisodes { title thumbnail } "
    "trailer { id site } studios(isMain: true) { nodes { name } } "
    "relations { edges { relationType(version: 2) node { id type title { romaji english native } "
    "coverImage { extraLarge large } bannerImage seasonYear averageScore format episodes } } } "
    "characters(sort: [ROLE, RELEVANCE], perPage: 16) { edges { role node { id name { full } image { large } } "
    "voiceActors(language: JAPANESE, sort: RELEVANCE) { id name { full } image { large } } } } "
    "recommendations(page: 1, perPage: 12, sort: RATING_DESC) { nodes { mediaRecommendation { id "
    "title { romaji english native } coverImage { extraLarge large } bannerImage description genres seasonYear "
    "averageScore episodes format } } } } }";

constexpr const char* kIdsDocument = "query ($search: String) { Media(search: $search, type: ANIME) { id idMal } }";

// The user's scoreFormat comes along with the entries because saving a score later needs it.
constexpr const char* kCollectionDocument =
    "query ($userId: Int) { MediaListCollection(userId: $userId, type: ANIME) { "
    "user { mediaListOptions { scoreFormat } } lists { entries { " ZELVIK_ENTRY_FIELDS " } } } }";

// The mutation returns the stored entry with the same fields as the collection query, so
// aniListEntryFromGraphQL can read both.
constexpr const char* kSaveDocument =
    "mutation ($mediaId: Int, $status: MediaListStatus, $progress: Int, $score: Float) { "
    "SaveMediaListEntry(mediaId: $mediaId, status: $status, progress: $progress, score: $score) { "
    ZELVIK_ENTRY_FIELDS " } }";

constexpr const char* kDeleteDocument = "mutation ($id: Int) { DeleteMediaListEntry(id: $id) { deleted } }";

// Used when a rejected token comes with no readable message of its own.
constexpr const char* kTokenRejected = "AniList token is invalid or expired";
// Bounds the sum of all waits of one request, not each single wait.
constexpr std::chrono::milliseconds kMaxRateLimitWait{5000};
// Counts repeats after the first send, so a request goes out at most three times from the loop in
// postGraphQL.
constexpr int kMaxRateLimitRetries = 2;

// Members read leniently: a null, a missing key and a value of another type all read as absent.
const json::value* member(const json::value* v, std::string_view key) {
    // Accepting null here lets lookups be chained: a missing parent gives null, and asking that
    // for a child gives null again.
    if (!v || !v->is_object()) return nullptr;
    const json::object& o = v->get_object();
    auto it = o.find(key);
    return it == o.end() || it->value().is_null() ? nullptr : &it->value();
}
const json::value* member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() || it->value().is_null() ? nullptr : &it->value();
}
// Follows one key per step and returns null as soon as a step is absent, so path(body, "data",
// "Page", "media") needs no checks between levels. The result points into the caller's JSON and is
// valid only while that lives unchanged.
template <typename... Keys>
const json::value* path(const json::value* v, std::string_view first, Keys... rest) {
    const json::value* next = member(v, first);
    if constexpr (sizeof...(rest) == 0) return next;
    else return path(next, rest...);
}
template <typename... Keys>
const json::value* path(const json::object& o, std::string_view first, Keys... rest) {
    const json::value* next = member(o, first);
    if constexpr (sizeof...(rest) == 0) return next;
    else return path(next, rest...);
}

// Picks the first value that is present. An empty string counts as present, so it wins over a
// filled second value.
template <typename T>
std::optional<T> either(std::optional<T> first, const std::optional<T>& second) {
    return first ? std::move(first) : second;
}

// A value's text form: strings as they are, other values as JSON prints them.
std::optional<std::string> textOf(const json::value* v) {
    // Since only a null pointer gives nullopt, callers that have already checked the pointer may
    // dereference the result directly.
    if (!v) return std::nullopt;
    if (v->is_string()) return std::string(v->get_string());
    return toJsonText(*v);
}
std::optional<std::int64_t> intOf(const json::value* v) { return v ? wholeNumber(*v) : std::nullopt; }
// An episode count or number: one record is built per episode, so it is clamped; a negative one
// is no count.
std::optional<std::int64_t> episodeCountOf(const json::value* v) {
    const std::optional<std::int64_t> n = intOf(v);
    // Zero passes as a valid count, so callers that need at least one episode must test for it
    // themselves.
    if (!n || *n < 0) return std::nullopt;
    return std::min(*n, kMaxEpisodes);
}
std::optional<double> realOf(const json::value* v) {
    // Unlike textOf, this does not convert: a number written as a JSON string reads as absent.
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_number<double>();
}
const json::array* arrayOf(const json::value* v) { return v && v->is_array() ? &v->get_array() : nullptr; }
const json::object* objectOf(const json::value* v) { return v && v->is_object() ? &v->get_object() : nullptr; }

// Absent text and text made only of blanks both become an empty string, so callers need a single
// isEmpty test.
QString trimmedText(const std::optional<std::string>& s) {
    return s ? QString::fromStdString(*s).trimmed() : QString();
}

bool isUnauthorizedEntry(const json::value& entry) {
    if (!entry.is_object()) return false;
    // An absent status gives an empty optional, which never equals 401, so the check moves on to
    // the message.
    if (intOf(member(entry.get_object(), "status")) == 401) return true;
    std::string message = textOf(member(entry.get_object(), "message")).value_or("");
    // Lower-casing first makes the search below independent of case, so "Invalid token" matches.
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    std::transform(message.begin(), message.end(), message.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return message.find("invalid token") != std::string::npos || message.find("invalid_token") != std::string::npos ||
           message.find("unauthorized") != std::string::npos;
}

const json::array* errorsOf(const std::optional<json::value>& body) {
    return body ? arrayOf(member(&*body, "errors")) : nullptr;
}

bool hasUnauthorizedEntry(const std::optional<json::value>& body) {
    const json::array* errors = errorsOf(body);
    return errors && std::any_of(errors->begin(), errors->end(), isUnauthorizedEntry);
}

// Skips entries that are not objects or whose message is blank, and returns the first usable text
// trimmed. Gives nullopt when there is no body, no errors array or no such entry.
std::optional<std::string> firstGraphQLErrorMessage(const std::optional<json::value>& body) {
    if (const json::array* errors = errorsOf(body)) {
        for (const auto& entry : *errors) {
            if (!entry.is_object()) continue;
            const QString message = trimmedText(textOf(member(entry.get_object(), "message")));
            if (!message.isEmpty()) return message.toStdString();
        }
    }
    return std::nullopt;
}

// Used on the bodies of failed requests, which may be HTML or empty. A parse error there becomes
// nullopt, so it cannot hide the original failure.
std::optional<json::value> parseLenient(const QByteArray& bytes) {
    boost::system::error_code ec;
    json::value v = json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), ec);
    if (ec) return std::nullopt;
    return v;
}

std::chrono::milliseconds retryAfterDelay(const ApiResponse& reply) {
    const QByteArray header = reply.header("retry-after").value_or(QByteArray()).trimmed();
    std::int64_t seconds = 0;
    // The whole header must be a number of seconds. A missing header, a date or trailing text all
    // fall back to 0, which means sending again without a wait.
    auto [end, ec] = std::from_chars(header.constData(), header.constData() + header.size(), seconds);
    if (ec != std::errc() || end != header.constData() + header.size()) seconds = 0;
    // Limits the delay to 0 to 5 seconds: "3" gives 3000 ms, "60" gives 5000 ms and "-1" gives 0.
    return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, 5));
}

// Runs after each user operation on the body the request gave.
void checkGraphQLErrors(const std::optional<json::object>& body, const char* fallback) {
    // Returns normally only for a reply without errors: the key is missing, null or an empty
    // array. Everything else throws, with `fallback` as the text when the reply offers none.
    if (!body) throw std::runtime_error(fallback);
    const json::value* errors = member(*body, "errors");
    if (!errors) return;
    if (!errors->is_array()) throw std::runtime_error(fallback);
    if (errors->get_array().empty()) return;
    // All messages are gathered before throwing, so two failures read as "first; second". The loop
    // also has to reach every entry because a token error further down takes precedence over plain
    // errors before it.
    std::string collected;
    for (const auto& entry : errors->get_array()) {
        std::string text;
        if (entry.is_object()) {
            text = trimmedText(textOf(member(entry.get_object(), "message"))).toStdString();
            // This type derives from std::runtime_error, so a caller that treats a rejected token
            // differently must catch it before the general one.
            if (isUnauthorizedEntry(entry)) throw AniListUnauthorizedException(text.empty() ? kTokenRejected : text);
        } else if (!entry.is_null()) {
            // An entry that is not an object is reported as it stands: a string as its text,
            // anything else as JSON. The dereference holds because the pointer is not null.
            text = *textOf(&entry);
        }
        if (text.empty()) continue;
        if (!collected.empty()) collected += "; ";
        collected += text;
    }
    throw std::runtime_error(collected.empty() ? fallback : collected);
}

// The list at data.Page.<key> of an anonymous read; fails with `invalid` on errors or no body.
std::vector<const json::object*> pageList(const std::optional<json::object>& body, const char* key,
                                          const char* invalid) {
    // Stricter than checkGraphQLErrors: any errors value other than null fails the read, even an
    // empty array.
    if (!body || member(*body, "errors")) throw std::runtime_error(invalid);
    // The pointers refer to objects inside `body`, so the caller has to keep that body alive for
    // as long as it uses the list.
    std::vector<const json::object*> out;
    // A reply without the list gives an empty result and not an error. Items that are not objects
    // are skipped and do not count towards the limit.
    if (const json::array* list = arrayOf(path(*body, "data", "Page", key))) {
        for (const auto& item : *list)
            if (item.is_object() && out.size() < kMaxListEntries) out.push_back(&item.get_object());
    }
    return out;
}

}  // namespace

// what() carries the type name as a prefix, while m_message keeps the plain text.
AniListUnauthorizedException::AniListUnauthorizedException(const std::string& message)
    : std::runtime_error("AniListUnauthorizedException: " + message), m_message(message) {}

// State that requests hold together with the service. It is shared as const, so the client is
// mutable to let fetch be called through it.
struct AniListService::Shared {
    mutable ApiClient client;  // a handle: copies share one client
    // Awaited between rate-limited attempts. It comes from the service options, so the pause can
    // be replaced without touching the retry logic.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
};

namespace {

using SharedPtr = std::shared_ptr<const AniListService::Shared>;

}  // namespace

// Converts a score on the 0 to 10 scale to the user's AniList format, whose name is matched
// without regard to case. A score of 7 becomes 70 for POINT_100, 7 for POINT_10, 4 for POINT_5
// (3.5 rounded up) and 2 for POINT_3 (2.1 rounded). Any other format name keeps one decimal.
double scaleScoreForAnilistFormat(double score, const std::string& format) {
    score = std::clamp(score, 0.0, 10.0);
    // Zero has to leave here, because the formats below have a minimum of 1 and would turn it into
    // a real rating.
    if (score <= 0) return 0;
    std::string upper = format;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The lower bound matters for small scores: 0.4 in POINT_5 is 0.2, which rounds to 0 and is
    // raised to 1.
    auto clamped = [](double v, double low, double high) { return std::clamp(std::round(v), low, high); };
    if (upper == "POINT_100") return clamped(score * 10, 1, 100);
    if (upper == "POINT_10") return clamped(score, 1, 10);
    if (upper == "POINT_5") return clamped(score / 2, 1, 5);
    if (upper == "POINT_3") return clamped(score * 3 / 10, 1, 3);
    // Rounds to one decimal: 7.46 becomes 74.6, then 75, then 7.5.
    return std::round(score * 10) / 10;
}

namespace {

// The length of the white-space character at `i` of UTF-8 `text` (Unicode White_Space), or 0.
std::size_t spaceAt(std::string_view text, std::size_t i) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and match none
    // of the constants below.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // An index past the end gives 0 and never touches memory outside the view.
    auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
    if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && byte(1) == 0x80 && (byte(2) <= 0x8a || byte(2) == 0xa8 || byte(2) == 0xa9 || byte(2) == 0xaf))
        return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

struct NamedEntity {
    std::string_view name;
    char32_t code;
};
// HTML 4's named character references and "apos", in byte order of the names.
constexpr NamedEntity kNamedEntities[] = {
{"AElig", 198}, {"Aacute", 193}, {"Acirc", 194}, {"Agrave", 192}, {"Alpha", 913}, {"Aring", 197}, {"Atilde", 195},
    {"Auml", 196}, {"Beta", 914}, {"Ccedil", 199}, {"Chi", 935}, {"Dagger", 8225}, {"Delta", 916}, {"ETH", 208},
    {"Eacute", 201}, {"Ecirc", 202}, {"Egrave", 200}, {"Epsilon", 917}, {"Eta", 919}, {"Euml", 203}, {"Gamma", 915},
    {"Iacute", 205}, {"Icirc", 206}, {"Igrave", 204}, {"Iota", 921}, {"Iuml", 207}, {"Kappa", 922}, {"Lambda", 923},
    {"Mu", 924}, {"Ntilde", 209}, {"Nu", 925}, {"OElig", 338}, {"Oacute", 211}, {"Ocirc", 212}, {"Ograve", 210},
    {"Omega", 937}, {"Omicron", 927}, {"Oslash", 216}, {"Otilde", 213}, {"Ouml", 214}, {"Phi", 934}, {"Pi", 928},
    {"Prime", 8243}, {"Psi", 936}, {"Rho", 929}, {"Scaron", 352}, {"Sigma", 931}, {"THORN", 222}, {"Tau", 932},
    {"Theta", 920}, {"Uacute", 218}, {"Ucirc", 219}, {"Ugrave", 217}, {"Upsilon", 933}, {"Uuml", 220}, {"Xi", 926},
    {"Yacute", 221}, {"Yuml", 376}, {"Zeta", 918}, {"aacute", 225}, {"acirc", 226}, {"acute", 180}, {"aelig", 230},
    {"agrave", 224}, {"alefsym", 8501}, {"alpha", 945}, {"amp", 38}, {"and", 8743}, {"ang", 8736}, {"apos", 39},
    {"aring", 229}, {"asymp", 8776}, {"atilde", 227}, {"auml", 228}, {"bdquo", 8222}, {"beta", 946}, {"brvbar", 166},
    {"bull", 8226}, {"cap", 8745}, {"ccedil", 231}, {"cedil", 184}, {"cent", 162}, {"chi", 967}, {"circ", 710},
    {"clubs", 9827}, {"cong", 8773}, {"copy", 169}, {"crarr", 8629}, {"cup", 8746}, {"curren", 164}, {"dArr", 8659},
    {"dagger", 8224}, {"darr", 8595}, {"deg", 176}, {"delta", 948}, {"diams", 9830}, {"divide", 247}, {"eacute", 233},
    {"ecirc", 234}, {"egrave", 232}, {"empty", 8709}, {"emsp", 8195}, {"ensp", 8194}, {"epsilon", 949},
    {"equiv", 8801}, {"eta", 951}, {"eth", 240}, {"euml", 235}, {"euro", 8364}, {"exist", 8707}, {"fnof", 402},
    {"forall", 8704}, {"frac12", 189}, {"frac14", 188}, {"frac34", 190}, {"frasl", 8260}, {"gamma", 947},
    {"ge", 8805}, {"gt", 62}, {"hArr", 8660}, {"harr", 8596}, {"hearts", 9829}, {"hellip", 8230}, {"iacute", 237},
    {"icirc", 238}, {"iexcl", 161}, {"igrave", 236}, {"image", 8465}, {"infin", 8734}, {"int", 8747}, {"iota", 953},
    {"iquest", 191}, {"isin", 8712}, {"iuml", 239}, {"kappa", 954}, {"lArr", 8656}, {"lambda", 955}, {"lang", 9001},
    {"laquo", 171}, {"larr", 8592}, {"lceil", 8968}, {"ldquo", 8220}, {"le", 8804}, {"lfloor", 8970},
    {"lowast", 8727}, {"loz", 9674}, {"lrm", 8206}, {"lsaquo", 8249}, {"lsquo", 8216}, {"lt", 60}, {"macr", 175},
    {"mdash", 8212}, {"micro", 181}, {"middot", 183}, {"minus", 8722}, {"mu", 956}, {"nabla", 8711}, {"nbsp", 160},
    {"ndash", 8211}, {"ne", 8800}, {"ni", 8715}, {"not", 172}, {"notin", 8713}, {"nsub", 8836}, {"ntilde", 241},
    {"nu", 957}, {"oacute", 243}, {"ocirc", 244}, {"oelig", 339}, {"ograve", 242}, {"oline", 8254}, {"omega", 969},
    {"omicron", 959}, {"oplus", 8853}, {"or", 8744}, {"ordf", 170}, {"ordm", 186}, {"oslash", 248}, {"otilde", 245},
    {"otimes", 8855}, {"ouml", 246}, {"para", 182}, {"part", 8706}, {"permil", 8240}, {"perp", 8869}, {"phi", 966},
    {"pi", 960}, {"piv", 982}, {"plusmn", 177}, {"pound", 163}, {"prime", 8242}, {"prod", 8719}, {"prop", 8733},
    {"psi", 968}, {"quot", 34}, {"rArr", 8658}, {"radic", 8730}, {"rang", 9002}, {"raquo", 187}, {"rarr", 8594},
    {"rceil", 8969}, {"rdquo", 8221}, {"real", 8476}, {"reg", 174}, {"rfloor", 8971}, {"rho", 961}, {"rlm", 8207},
    {"rsaquo", 8250}, {"rsquo", 8217}, {"sbquo", 8218}, {"scaron", 353}, {"sdot", 8901}, {"sect", 167}, {"shy", 173},
    {"sigma", 963}, {"sigmaf", 962}, {"sim", 8764}, {"spades", 9824}, {"sub", 8834}, {"sube", 8838}, {"sum", 8721},
    {"sup", 8835}, {"sup1", 185}, {"sup2", 178}, {"sup3", 179}, {"supe", 8839}, {"szlig", 223}, {"tau", 964},
    {"there4", 8756}, {"theta", 952}, {"thetasym", 977}, {"thinsp", 8201}, {"thorn", 254}, {"tilde", 732},
    {"times", 215}, {"trade", 8482}, {"uArr", 8657}, {"uacute", 250}, {"uarr", 8593}, {"ucirc", 251}, {"ugrave", 249},
    {"uml", 168}, {"upsih", 978}, {"upsilon", 965}, {"uuml", 252}, {"weierp", 8472}, {"xi", 958}, {"yacute", 253},
    {"yen", 165}, {"yuml", 255}, {"zeta", 950}, {"zwj", 8205}, {"zwnj", 8204},
};

std::string utf8Of(char32_t code) { return QString::fromUcs4(&code, 1).toStdString(); }

// The character reference at `i` of `text` ("&amp;", "&#39;", "&#x2014;") as UTF-8, with its
// length; nullopt when none starts there (an unknown name or a missing ";" stays as written).
std::optional<std::pair<std::string, std::size_t>> entityAt(std::string_view text, std::size_t i) {
    // Only the next ";" is considered, and it must lie within 12 bytes of the "&". That leaves
    // room for the longest table name, "thetasym", and for "&#x10FFFF;", while an ampersand in
    // running text does not pair with a distant semicolon.
    const std::size_t end = text.find(';', i + 1);
    if (end == std::string_view::npos || end - i > 12) return std::nullopt;
    const std::string_view body = text.substr(i + 1, end - i - 1);
    if (body.size() >= 2 && body[0] == '#') {
        // from_chars does not accept an "x" prefix, so it is cut off here and the base is passed
        // separately: "#x2014" leaves the digits "2014" in base 16.
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // Every digit must be consumed and the value must fit in 32 bits. Otherwise, as with
        // "&#12a;" or "&#x;", the text stays as written.
        if (digits.empty() || error != std::errc{} || rest != digits.data() + digits.size()) return std::nullopt;
        // What the character cannot be (NUL, a surrogate, past Unicode) reads as the replacement character.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
        // The length covers both the "&" and the ";", so the caller can add it to its position:
        // "&#39;" gives 5.
        return std::pair{utf8Of(char32_t(code)), end - i + 1};
    }
    // The binary search relies on the table's byte order, where capitals sort before small
    // letters. A name added out of place could make itself or its neighbours impossible to find.
    const auto* hit = std::lower_bound(std::begin(kNamedEntities), std::end(kNamedEntities), body,
                                       [](const NamedEntity& e, std::string_view name) { return e.name < name; });
    // lower_bound gives the first name that is not smaller, which need not be equal, so the name
    // is compared again. Case counts: "Dagger" and "dagger" are different characters.
    if (hit == std::end(kNamedEntities) || hit->name != body) return std::nullopt;
    return std::pair{utf8Of(hit->code), end - i + 1};
}

}  // namespace

// One pass over the bytes: the read of every AniList description goes through it. Character
// references are decoded as text, so "&lt;b&gt;" stays the visible "<b>".
std::string cleanAniListHtml(const std::optional<std::string>& html) {
    if (!html || html->empty()) return {};
    const std::string_view text = *html;
    std::string out;
    out.reserve(text.size());
    // A blank is only noted here and written when more text follows. Runs of blanks therefore
    // shrink to one, and those at the start and end vanish: "  a &nbsp; b " becomes "a b".
    bool pendingSpace = false;
    auto append = [&](std::string_view piece) {
        if (pendingSpace && !out.empty()) out += ' ';
        pendingSpace = false;
        out += piece;
    };
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            const std::size_t close = text.find('>', i + 1);
            // A "<" with no ">" after it is no tag; it falls through and is kept as ordinary text.
            if (close != std::string_view::npos) {
                i = close + 1;
                continue;
            }
        }
        if (text[i] == '&') {
            // Decoded text goes straight to the output and is not scanned again, which is why a
            // decoded "<" cannot start a tag.
            if (auto entity = entityAt(text, i)) {
                if (spaceAt(entity->first, 0)) pendingSpace = true;  // "&nbsp;" is a blank like any other
                else append(entity->first);
                i += entity->second;
                continue;
            }
        }
        if (const std::size_t n = spaceAt(text, i)) {
            pendingSpace = true;
            i += n;
            continue;
        }
        // Copying byte by byte keeps multi-byte characters whole: their later bytes lie between
        // 0x80 and 0xBF and match no test above, so no blank can land inside one.
        append(text.substr(i++, 1));
    }
    return out;
}

// Maps the fields shared by cards, list entries, details, relations and recommendations. Missing
// fields get defaults, so even an empty object gives an item, with id 0 and the title "Unknown".
MediaItem aniListMediaToMediaItem(const json::object& media) {
    const json::value* title = member(media, "title");
    MediaItem item;
    item.id = intOf(member(media, "id")).value_or(0);
    // The title is the first present of English, romaji and native.
    item.title = either(either(textOf(member(title, "english")), textOf(member(title, "romaji"))),
                        textOf(member(title, "native")))
                     .value_or("Unknown");
    item.overview = cleanAniListHtml(textOf(member(media, "description")));
    const json::value* cover = member(media, "coverImage");
    item.posterPath = either(textOf(member(cover, "extraLarge")), textOf(member(cover, "large")));
    item.backdropPath = textOf(member(media, "bannerImage"));
    // Must follow the poster assignment, since a medium without a banner reuses its cover as
    // backdrop.
    if (!item.backdropPath) item.backdropPath = item.posterPath;
    // AniList's average is out of 100 and the item's vote is out of 10, so 84 becomes 8.4. A
    // missing average becomes 0.
    item.voteAverage = realOf(member(media, "averageScore")).value_or(0) / 10;
    // Only the year is used, so the date is set to its first day: 2023 gives "2023-01-01". Without
    // a year the date stays unset.
    if (const json::value* year = member(media, "seasonYear")) item.releaseDate = *textOf(year) + "-01-01";
    item.mediaType = "anilist";
    if (const json::array* genres = arrayOf(member(media, "genres")))
        for (const auto& g : *genres)
            if (auto name = textOf(&g)) item.genreNames.push_back(std::move(*name));
    item.runtime = intOf(member(media, "duration"));
    item.tagline = textOf(member(title, "romaji"));
    item.romajiTitle = item.tagline;
    return item;
}

std::optional<AniListMediaEntry> aniListEntryFromGraphQL(const json::object& entry) {
    const json::object* media = objectOf(member(entry, "media"));
    // An entry without a media object is dropped as a whole, since nothing could be shown for it.
    // The collection read skips it and the save treats it as an error.
    if (!media) return std::nullopt;
    AniListMediaEntry out;
    out.id = intOf(member(entry, "id")).value_or(0);
    // Falls back to the id inside the media object, and to 0 when neither is present.
    out.mediaId = either(intOf(member(entry, "mediaId")), intOf(member(*media, "id"))).value_or(0);
    const std::optional<std::string> status = textOf(member(entry, "status"));
    // The view points into the local `status` string, which therefore has to stay alive until the
    // call returns.
    out.status = anilistStatusFromGraphql(status ? std::optional<std::string_view>(*status) : std::nullopt);
    out.score = realOf(member(entry, "score"));
    out.progress = intOf(member(entry, "progress"));
    out.repeat = intOf(member(entry, "repeat"));
    out.updatedAt = intOf(member(entry, "updatedAt")).value_or(0);
    out.episodes = episodeCountOf(member(*media, "episodes"));
    out.nextAiringEpisode = intOf(path(member(entry, "media"), "nextAiringEpisode", "episode"));
    out.media = aniListMediaToMediaItem(*media);
    return out;
}

namespace {

// One GraphQL request: the reply's object, or none when it has no body. Rejected tokens become
// AniListUnauthorizedException; 429 is sent again at most twice within five seconds of waiting.
QCoro::Task<std::optional<json::object>> postGraphQL(SharedPtr shared, const char* document, json::object variables,
                                                     std::optional<std::string> token,
                                                     std::shared_ptr<CancelToken> cancelToken) {
    RequestOptions request;
    request.method = "POST";
    json::object payload;
    payload["query"] = document;
    payload["variables"] = std::move(variables);
    request.body = QByteArray::fromStdString(toJsonText(payload));
    // An empty token is treated like none, so no Authorization header with a bare "Bearer " goes
    // out.
    if (token && !token->empty())
        request.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *token));
    request.cancelToken = std::move(cancelToken);

    std::chrono::milliseconds waited{0};
    for (int retries = 0;; ++retries) {
        std::optional<ApiResponse> response;
        // C++ does not allow co_await inside a catch handler. The exception is copied out so that
        // the code after the handler can wait and send again.
        std::optional<ApiException> failure;
        try {
            auto sending = shared->client.fetch(request);
            response = co_await sending;
        } catch (const ApiException& e) {
            failure = e;
        }
        if (response) {
            // An empty body is not an error at this level; each caller decides what it means. Page
            // reads and list operations throw, the lookups return an empty result.
            if (response->body.isEmpty()) co_return std::nullopt;
            const QByteArray& bytes = response->body;
            // Malformed JSON in a successful reply makes this overload throw. Errors inside a
            // well-formed reply are not examined here, so callers have to look at the "errors" key
            // themselves.
            json::value body = json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            if (!body.is_object()) throw std::invalid_argument("AniList reply is not a JSON object");
            co_return std::move(body.get_object());
        }
        const std::optional<ApiResponse>& reply = failure->response();
        // No reply means the request failed before an answer arrived, so there is no status to
        // judge and the failure goes on unchanged.
        if (!reply) throw *failure;
        const std::optional<json::value> body = parseLenient(reply->body);
        // The body is checked as well as the status, so a reply such as 400 with "Invalid token"
        // also counts as a rejected token. This comes before the retry test, so a rejected token
        // is never sent again.
        if (reply->statusCode == 401 || hasUnauthorizedEntry(body))
            throw AniListUnauthorizedException(firstGraphQLErrorMessage(body).value_or(kTokenRejected));
        if (reply->statusCode != 429 || retries >= kMaxRateLimitRetries) throw *failure;
        const std::chrono::milliseconds delay = retryAfterDelay(*reply);
        // The delay is checked before it is spent. With "Retry-After: 3" the first wait brings the
        // total to 3 s; a second would make 6 s, so the failure is thrown without waiting.
        if (waited + delay > kMaxRateLimitWait) throw *failure;
        waited += delay;
        if (delay.count() > 0) {
            auto waiting = shared->wait(delay);
            co_await waiting;
        }
    }
}

QCoro::Task<std::vector<MediaItem>> readMediaPage(SharedPtr shared, const char* document, json::object variables,
                                                  std::shared_ptr<CancelToken> cancelToken, const char* invalid) {
    auto posting = postGraphQL(shared, document, std::move(variables), std::nullopt, std::move(cancelToken));
    // The reply is kept in a local because pageList returns pointers into it.
    const std::optional<json::object> body = co_await posting;
    std::vector<MediaItem> items;
    for (const json::object* media : pageList(body, "media", invalid)) items.push_back(aniListMediaToMediaItem(*media));
    co_return items;
}

QCoro::Task<std::vector<AniListAiringSlot>> readAiring(SharedPtr shared, json::object variables,
                                                        std::shared_ptr<CancelToken> cancelToken) {
    auto posting = postGraphQL(shared, kAiringDocument, std::move(variables), std::nullopt, std::move(cancelToken));
    const std::optional<json::object> body = co_await posting;
    std::vector<AniListAiringSlot> slots;
    for (const json::object* row :
         pageList(body, "airingSchedules", "AniList returned an invalid airing schedule response")) {
        const json::object* media = objectOf(member(*row, "media"));
        // Rows that fail a test are skipped one at a time, so one bad row does not lose the page.
        if (!media) continue;
        const json::value* type = member(*media, "type");
        // A missing type is accepted, but a type that is present has to be exactly "ANIME".
        if (type && !(type->is_string() && type->get_string() == "ANIME")) continue;
        const json::value* adult = member(*media, "isAdult");
        // Only an explicit true excludes the row; a missing or null flag lets it through.
        if (adult && adult->is_bool() && adult->get_bool()) continue;
        const json::value* episode = member(*row, "episode");
        const json::value* airingAt = member(*row, "airingAt");
        if (!episode || !episode->is_number() || !airingAt || !airingAt->is_number()) continue;
        slots.push_back(AniListAiringSlot{aniListMediaToMediaItem(*media)});
    }
    co_return slots;
}

std::optional<MediaDetails> detailsFrom(const json::object& media) {
    MediaDetails details;
    details.item = aniListMediaToMediaItem(media);
    const json::value* title = member(media, "title");
    details.romajiTitle = textOf(member(title, "romaji"));
    details.episodeCount = episodeCountOf(member(media, "episodes"));
    details.format = textOf(member(media, "format"));
    details.status = textOf(member(media, "status"));
    details.malId = intOf(member(media, "idMal"));
    if (auto season = textOf(member(media, "season"))) details.season = QString::fromStdString(*season).toUpper().toStdString();
    details.seasonYear = intOf(member(media, "seasonYear"));

    // A trailer needs at least an id. A missing site is taken to be YouTube.
    if (const json::value* trailer = member(media, "trailer"); trailer && trailer->is_object()) {
        if (const json::value* id = member(trailer, "id"))
            details.videos.push_back(VideoItem{*textOf(id), textOf(member(trailer, "site")).value_or("YouTube"), "Trailer"});
    }
    if (const json::array* nodes = arrayOf(path(media, "recommendations", "nodes"))) {
        for (const auto& node : *nodes) {
            const json::object* rec = objectOf(member(&node, "mediaRecommendation"));
            // The limit counts recommendations that were kept, so nodes without a medium do not
            // use up places.
            if (rec && details.recommendations.size() < 12) details.recommendations.push_back(aniListMediaToMediaItem(*rec));
        }
    }
    if (const json::array* edges = arrayOf(path(media, "characters", "edges"))) {
        for (const auto& edge : *edges) {
            const json::value* node = member(&edge, "node");
            if (!objectOf(node) || details.characters.size() >= 16) continue;
            AnimeCharacter character;
            character.name = textOf(path(node, "name", "full")).value_or("Unknown");
            character.imageUrl = either(textOf(path(node, "image", "large")), textOf(path(node, "image", "medium")));
            // Only the first listed voice actor is used. The query sorts them by relevance, so
            // that is the most relevant Japanese one.
            if (const json::array* actors = arrayOf(member(&edge, "voiceActors")); actors && !actors->empty() &&
                                                                                   actors->front().is_object())
                character.voiceActorName = textOf(path(&actors->front(), "name", "full"));
            details.characters.push_back(std::move(character));
        }
    }
    if (const json::array* edges = arrayOf(path(media, "relations", "edges"))) {
        for (const auto& edge : *edges) {
            const json::object* node = objectOf(member(&edge, "node"));
            if (!node) continue;
            const json::value* type = member(*node, "type");
            // Relations can also point to manga or novels. Only nodes marked as anime are kept,
            // and one without a type is dropped.
            if (!type || !type->is_string() || type->get_string() != "ANIME") continue;
            details.relations.push_back(
                AnimeRelation{textOf(member(&edge, "relationType")).value_or("RELATED"), aniListMediaToMediaItem(*node)});
        }
    }
    if (const json::array* nodes = arrayOf(path(media, "studios", "nodes"))) {
        for (const auto& node : *nodes)
            if (node.is_object())
                if (auto name = textOf(member(&node, "name"))) details.studios.push_back(std::move(*name));
    }
    const json::value* next = member(media, "nextAiringEpisode");
    const std::optional<std::int64_t> nextEpisode = episodeCountOf(member(next, "episode"));
    // Set only when both the episode and its time are known, since one without the other is of no
    // use.
    if (const auto airingAt = intOf(member(next, "airingAt")); nextEpisode && airingAt)
        details.nextAiring = AnimeNextAiring{*nextEpisode, *airingAt};

    // Episode count: AniList's, else the aired ones of a running series, else the streaming list,
    // else one for a film.
    const json::array* streaming = arrayOf(member(media, "streamingEpisodes"));
    // Each source is limited to kMaxEpisodes, which bounds the number of episode records built
    // below.
    std::int64_t count = 0;
    if (details.episodeCount && *details.episodeCount > 0) count = *details.episodeCount;
    else if (details.status == "RELEASING" && nextEpisode) count = std::max<std::int64_t>(*nextEpisode - 1, 0);
    if (count == 0 && streaming && !streaming->empty())
        count = std::min(static_cast<std::int64_t>(streaming->size()), kMaxEpisodes);
    if (count == 0 && details.format == "MOVIE") count = 1;

    // Finds the number in titles such as "Episode 5 - Name", in any case and anywhere in the
    // title. Being static, the pattern is built once.
    static const QRegularExpression numbered(QStringLiteral("Episode\\s+(\\d+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    auto numberIn = [](const json::object& o) -> std::optional<std::int64_t> {
        const std::optional<std::string> title = textOf(member(o, "title"));
        if (!title) return std::nullopt;
        const auto match = numbered.match(QString::fromStdString(*title));
        if (!match.hasMatch()) return std::nullopt;
        bool ok = false;
        const qlonglong n = match.captured(1).toLongLong(&ok);
        // A number too large for 64 bits gives -1 and not nullopt: it matches no real episode, yet
        // the title still counts as numbered and is not used by position.
        return ok ? std::optional<std::int64_t>(n) : std::optional<std::int64_t>(-1);
    };
    // Maps the number in a title to its streaming entry, as the list need not be in episode order.
    // emplace keeps the first entry when a number occurs twice.
    std::map<std::int64_t, const json::object*> byNumber;
    if (streaming)
        for (std::size_t k = 0; k < streaming->size() && k < std::size_t(kMaxEpisodes); ++k)
            if (const json::value& e = (*streaming)[k]; e.is_object())
                if (auto n = numberIn(e.get_object())) byNumber.emplace(*n, &e.get_object());
    for (std::int64_t i = 1; i <= count; ++i) {
        const json::object* source = nullptr;
        // A numbered title wins, then the entry at the same position if its title has no other
        // number. With the titles "Episode 3" and "Special" and a count of 3, episode 1 gets no
        // source, episode 2 takes "Special" and episode 3 takes the first entry.
        if (auto it = byNumber.find(i); it != byNumber.end()) source = it->second;
        else if (streaming && static_cast<std::size_t>(i - 1) < streaming->size() &&
                 (*streaming)[static_cast<std::size_t>(i - 1)].is_object()) {
            const json::object& candidate = (*streaming)[static_cast<std::size_t>(i - 1)].get_object();
            const auto n = numberIn(candidate);
            if (!n || *n == i) source = &candidate;
        }
        TvEpisode episode;
        episode.id = i;
        episode.episodeNumber = i;
        episode.seasonNumber = 1;
        const QString name = source ? trimmedText(textOf(member(*source, "title"))) : QString();
        // An episode without a source or with a blank title gets a generated name such as "Episode
        // 4". The picture likewise falls back to the show's backdrop.
        episode.name = name.isEmpty() ? "Episode " + std::to_string(i) : name.toStdString();
        const QString still = source ? trimmedText(textOf(member(*source, "thumbnail"))) : QString();
        episode.stillPath = still.isEmpty() ? details.item.backdropPath : std::optional<std::string>(still.toStdString());
        details.animeEpisodes.push_back(std::move(episode));
    }
    // All episodes go into a single season numbered 1, matching the seasonNumber set above. With
    // no episodes there is no season, and numberOfSeasons is 0.
    if (count > 0) details.seasons.push_back(TvSeasonInfo{1, details.format == "MOVIE" ? "Movie" : "Season 1", count});
    details.numberOfSeasons = static_cast<std::int64_t>(details.seasons.size());
    return details;
}

}  // namespace

AniListService::AniListService(AniListServiceOptions options) {
    ApiClientOptions client;
    client.baseUrl = options.endpoint.isEmpty() ? QString::fromLatin1(kDefaultEndpoint) : options.endpoint;
    client.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", kUserAgent}};
    client.retryHooks = std::move(options.retryHooks);
    auto wait = std::move(options.rateLimitWait);
    // The loop in postGraphQL awaits this function without testing it, so an empty option has to
    // be replaced here.
    if (!wait) wait = waitAtLeast;
    m_shared = std::make_shared<const Shared>(Shared{ApiClientFactory::create(std::move(client)), std::move(wait)});
}

QCoro::Task<std::vector<MediaItem>> AniListService::browseAnime(AniListBrowseQuery query) {
    json::object variables;
    variables["page"] = query.page;
    variables["perPage"] = 24;
    // The query declares $sort as a list, so even a single order is wrapped in an array.
    variables["sort"] = json::array{json::value(query.sort)};
    variables["isAdult"] = false;
    // "All" and an empty string both mean no filter, so the variable is left out and not sent as a
    // value.
    if (query.genre && !query.genre->empty() && *query.genre != "All") variables["genre"] = *query.genre;
    if (query.seasonYear) variables["seasonYear"] = *query.seasonYear;
    if (query.season && !query.season->empty() && *query.season != "All") {
        const std::string upper = QString::fromStdString(*query.season).toUpper().toStdString();
        // $season is an enum in the query, and an unknown name would fail the whole request. Input
        // is upper-cased, so "Fall" is sent as "FALL", and anything but the four seasons is
        // ignored.
        if (upper == "WINTER" || upper == "SPRING" || upper == "SUMMER" || upper == "FALL") variables["season"] = upper;
    }
    if (query.format && !query.format->empty()) variables["format"] = *query.format;
    return readMediaPage(m_shared, kBrowseDocument, std::move(variables), std::move(query.cancelToken),
                         "AniList returned an invalid browse response");
}

QCoro::Task<std::vector<MediaItem>> AniListService::searchAnime(std::string query, std::shared_ptr<CancelToken> cancelToken) {
    json::object variables;
    variables["search"] = std::move(query);
    // m_shared is copied into the reading coroutine's parameter, so the returned task no longer
    // needs this object.
    return readMediaPage(m_shared, kSearchDocument, std::move(variables), std::move(cancelToken),
                         "AniList returned an invalid search response");
}

QCoro::Task<std::vector<AniListAiringSlot>> AniListService::getAiringSchedule(std::int64_t start, std::int64_t end,
                                                                               int page,
                                                                               std::shared_ptr<CancelToken> cancelToken) {
    // Reads a single page, so a long period takes further calls with a higher page number. Rows
    // are filtered after they arrive, so fewer than 50 slots, or none, does not prove that this
    // was the last page.
    json::object variables;
    variables["page"] = page;
    variables["perPage"] = 50;
    variables["start"] = start;
    variables["end"] = end;
    return readAiring(m_shared, std::move(variables), std::move(cancelToken));
}

QCoro::Task<std::optional<MediaDetails>> AniListService::getAnimeDetails(std::int64_t id) {
    // The copy lives in the coroutine frame, and nothing after the await uses `this`, so the
    // service may be destroyed while the reply is pending.
    SharedPtr shared = m_shared;
    try {
        json::object variables;
        variables["id"] = id;
        auto posting = postGraphQL(shared, kDetailsDocument, std::move(variables), std::nullopt, nullptr);
        const std::optional<json::object> body = co_await posting;
        if (!body) co_return std::nullopt;
        const json::object* media = objectOf(path(*body, "data", "Media"));
        if (!media) co_return std::nullopt;
        co_return detailsFrom(*media);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[anilist] Details of" << id << "failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<AniListIds> AniListService::findAniListIdsByTitle(std::string title) {
    SharedPtr shared = m_shared;
    const QString trimmed = QString::fromStdString(title).trimmed();
    // A blank title could match nothing useful, so it is answered without a request.
    if (trimmed.isEmpty()) co_return AniListIds{};
    try {
        json::object variables;
        variables["search"] = trimmed.toStdString();
        auto posting = postGraphQL(shared, kIdsDocument, std::move(variables), std::nullopt, nullptr);
        const std::optional<json::object> body = co_await posting;
        if (!body) co_return AniListIds{};
        const json::value* media = path(*body, "data", "Media");
        // `media` may be null here; the lookups accept that and leave both ids empty. Either id
        // can also be missing alone, as not every title has a MAL id.
        co_return AniListIds{intOf(member(media, "id")), intOf(member(media, "idMal"))};
    } catch (const std::exception& e) {
        qDebug().noquote() << "[anilist] Id lookup failed:" << e.what();
    }
    co_return AniListIds{};
}

// Shares the id lookup above, so a failed request and a title without a MAL id both give nullopt.
QCoro::Task<std::optional<std::int64_t>> AniListService::findMalIdByTitle(std::string title) {
    auto finding = findAniListIdsByTitle(std::move(title));
    const AniListIds ids = co_await finding;
    co_return ids.malId;
}

QCoro::Task<AniListListCollection> AniListService::fetchUserAnimeListCollection(std::string accessToken,
                                                                                std::int64_t userId) {
    SharedPtr shared = m_shared;
    json::object variables;
    variables["userId"] = userId;
    auto posting = postGraphQL(shared, kCollectionDocument, std::move(variables), std::move(accessToken), nullptr);
    const std::optional<json::object> body = co_await posting;
    // Must run before the body is read: it throws when there is no body, which makes the
    // dereference below valid.
    checkGraphQLErrors(body, "AniList failed to load your anime lists");
    const json::value* collection = path(*body, "data", "MediaListCollection");
    AniListListCollection out;
    out.scoreFormat = textOf(path(collection, "user", "mediaListOptions", "scoreFormat"));
    if (const json::array* lists = arrayOf(member(collection, "lists"))) {
        for (const auto& list : *lists) {
            const json::array* entries = arrayOf(member(&list, "entries"));
            if (!entries) continue;
            // Entries from all lists are joined in reply order without removing duplicates, so one
            // that appears in several lists appears several times in the result.
            for (const auto& entry : *entries)
                if (entry.is_object())
                    if (auto read = aniListEntryFromGraphQL(entry.get_object())) out.entries.push_back(std::move(*read));
        }
    }
    co_return out;
}

QCoro::Task<AniListMediaEntry> AniListService::saveMediaListEntry(std::string accessToken, std::int64_t mediaId,
                                                                  std::int64_t progress, AniListListStatus status,
                                                                  std::optional<double> score, std::string scoreFormat) {
    SharedPtr shared = m_shared;
    json::object variables;
    variables["mediaId"] = mediaId;
    // The status text is sent as a string and has to be one of AniList's MediaListStatus names,
    // since the variable is an enum.
    variables["status"] = std::string(anilistStatusText(status));
    variables["progress"] = progress;
    // `score` is expected on the 0 to 10 scale and `scoreFormat` is the user's own format, as
    // returned with the list collection. Without a score the variable is left out, so the mutation
    // sets none.
    if (score) variables["score"] = static_cast<double>(scaleScoreForAnilistFormat(*score, scoreFormat));
    auto posting = postGraphQL(shared, kSaveDocument, std::move(variables), std::move(accessToken), nullptr);
    const std::optional<json::object> body = co_await posting;
    checkGraphQLErrors(body, "AniList failed to save the list entry");
    const json::object* saved = objectOf(path(*body, "data", "SaveMediaListEntry"));
    // A reply can be free of errors and still hold no entry, so success is reported only when the
    // saved entry is there and can be read.
    if (!saved) throw std::runtime_error("AniList failed to save the list entry");
    std::optional<AniListMediaEntry> entry = aniListEntryFromGraphQL(*saved);
    if (!entry) throw std::runtime_error("AniList returned an invalid saved entry");
    co_return std::move(*entry);
}

QCoro::Task<bool> AniListService::deleteMediaListEntry(std::string accessToken, std::int64_t entryId) {
    SharedPtr shared = m_shared;
    json::object variables;
    // This is the id of the list entry, AniListMediaEntry::id, not the id of the medium.
    variables["id"] = entryId;
    auto posting = postGraphQL(shared, kDeleteDocument, std::move(variables), std::move(accessToken), nullptr);
    const std::optional<json::object> body = co_await posting;
    checkGraphQLErrors(body, "AniList failed to delete the list entry");
    const json::value* deleted = path(*body, "data", "DeleteMediaListEntry", "deleted");
    // Only a literal JSON true counts as deleted; a missing, null or other value gives false
    // without throwing.
    co_return deleted && deleted->is_bool() && deleted->get_bool();
}

}  // namespace zelvik::app
