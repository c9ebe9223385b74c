/*
 * Builds the service settings in two layers: compiled-in values first, then texts from the
 * settings box laid over them. Addresses and labels are taken as they are when not empty, while
 * the read token must also pass a shape check in both layers. The update key stays outside this
 * scheme and comes from the build alone.
 */
#include "core/constants/service_config.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QByteArray>

#include <boost/json/value.hpp>

// The build supplies these (cmake -DZELVIK_TMDB_READ_TOKEN=...); the repository holds no token.
#include "service_defaults.h"

namespace zelvik::app {

// Counts dots while checking characters, so three parts mean two dots plus a non-empty last part.
// "ab.cd.ef" passes; "ab..ef" fails at the second dot, "ab.cd." at the end, and "=" padding is
// refused. This checks the form only, not whether the service accepts the token.
bool isReadTokenShaped(std::string_view token) {
    int parts = 0;
    std::size_t partLength = 0;
    for (char c : token) {
        if (c == '.') {
            if (partLength == 0) return false;
            ++parts;
            partLength = 0;
            continue;
        }
        const bool base64url = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '-' || c == '_';
        if (!base64url) return false;
        ++partLength;
    }
    return partLength > 0 && parts == 2;
}

std::string pinnedUpdatePublicKey() {
    // A stray character makes decoding fail instead of being skipped, so a mistyped key cannot
    // turn into a different one.
    const auto key = QByteArray::fromBase64Encoding(QByteArray(ZELVIK_UPDATE_PUBLIC_KEY),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    // An empty result means there is no usable key: the text was not base64 or did not decode to
    // exactly 32 bytes.
    if (!key || key.decoded.size() != 32) return {};
    return key.decoded.toStdString();
}

std::array<std::string, 3> splitSiteWords(std::string_view text) {
    std::array<std::string, 3> words;
    std::size_t index = 0;
    std::size_t start = 0;
    // Allowing start to equal the length lets a trailing comma end in an empty word. Empty words
    // keep their place, so "a, ,c" gives "a", "", "c", and "a,b,c,d" stops after "c".
    while (index < words.size() && start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view word = text.substr(start, comma - start);
        while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        words[index++] = std::string(word);
        start = comma + 1;
    }
    return words;
}

// Maintained by hand: a new setting needs its key here as well as an override in read.
std::vector<std::string> ServiceConfig::keys() {
    return {kTmdbApiUrlKey,         kTmdbImageBaseUrlKey,         kPlaceholderImageUrlKey, kTmdbReadTokenKey,
            kIntroDbUrlKey,         kAniSkipUrlKey,               kSubtitleDatabaseUrlKey, kSubtitleArchiveApiUrlKey,
            kSubtitleArchiveStorageUrlKey, kUpdateManifestUrlKey, kDramaSiteWordsKey,      kAnimeDefaultRefererKey,
            kDownloadPageUrlKey,    kDownloaderCodeKey,           kTelegramUrlKey,         kDiscordUrlKey,
            kAnilistApiUrlKey,      kTrailerEmbedUrlKey,          kEdgeBaseUrlKey};
}

ServiceConfig ServiceConfig::buildDefaults() {
    // These values are matched to the fields by position. Reordering the struct's string fields
    // would still compile but would put addresses in the wrong places; the three assigned by name
    // below do not depend on order.
    ServiceConfig config{ZELVIK_TMDB_API_URL,        ZELVIK_TMDB_IMAGE_BASE_URL,       ZELVIK_PLACEHOLDER_IMAGE_URL,
                         ZELVIK_TMDB_READ_TOKEN,     ZELVIK_INTRO_DB_URL,              ZELVIK_ANISKIP_URL,
                         ZELVIK_SUBTITLE_DATABASE_URL, ZELVIK_SUBTITLE_ARCHIVE_API_URL, ZELVIK_SUBTITLE_ARCHIVE_STORAGE_URL,
                         ZELVIK_UPDATE_MANIFEST_URL,
                         splitSiteWords(ZELVIK_DRAMA_SITE_WORDS), ZELVIK_ANIME_DEFAULT_REFERER,
                         ZELVIK_DOWNLOAD_PAGE_URL,   ZELVIK_DOWNLOADER_CODE,
                         ZELVIK_TELEGRAM_URL,        ZELVIK_DISCORD_URL};
    config.anilistApiUrl = ZELVIK_ANILIST_API_URL;
    config.trailerEmbedUrl = ZELVIK_TRAILER_EMBED_URL;
    config.edgeBaseUrl = ZELVIK_EDGE_BASE_URL;
    // Leaves either a well-formed token or an empty one, so users of the config need to test only
    // for empty.
    if (!isReadTokenShaped(config.tmdbReadToken)) config.tmdbReadToken.clear();
    return config;
}

ServiceConfig ServiceConfig::read(const HiveStorageService& storage) {
    ServiceConfig config = buildDefaults();
    const Box* box = storage.settingsListenable();
    if (!box) return config;
    // A missing key, a value that is not text and an empty text all leave the field as it was, so
    // clearing a setting brings back the build's value.
    auto override = [box](const char* key, std::string& field) {
        const boost::json::value* value = box->get(std::string(key));
        if (value && value->is_string() && !value->get_string().empty()) field = std::string(value->get_string());
    };
    override(kTmdbApiUrlKey, config.tmdbApiUrl);
    override(kTmdbImageBaseUrlKey, config.tmdbImageBaseUrl);
    override(kPlaceholderImageUrlKey, config.placeholderImageUrl);
    override(kIntroDbUrlKey, config.introDbUrl);
    override(kAniSkipUrlKey, config.aniSkipUrl);
    override(kSubtitleDatabaseUrlKey, config.subtitleDatabaseUrl);
    override(kSubtitleArchiveApiUrlKey, config.subtitleArchiveApiUrl);
    override(kSubtitleArchiveStorageUrlKey, config.subtitleArchiveStorageUrl);
    override(kUpdateManifestUrlKey, config.updateManifestUrl);
    // The setting is one text but the field holds three words, so it is read into a temporary and
    // split. The stored list replaces all three words together: "a,b" leaves the third empty.
    std::string words;
    override(kDramaSiteWordsKey, words);
    if (!words.empty()) config.dramaSiteWords = splitSiteWords(words);
    override(kAnimeDefaultRefererKey, config.animeDefaultReferer);
    override(kDownloadPageUrlKey, config.downloadPageUrl);
    override(kDownloaderCodeKey, config.downloaderCode);
    override(kTelegramUrlKey, config.telegramUrl);
    override(kDiscordUrlKey, config.discordUrl);
    override(kAnilistApiUrlKey, config.anilistApiUrl);
    override(kTrailerEmbedUrlKey, config.trailerEmbedUrl);
    override(kEdgeBaseUrlKey, config.edgeBaseUrl);
    // Read into a temporary so that the shape is checked before the build's token is overwritten.
    std::string token;
    override(kTmdbReadTokenKey, token);
    if (isReadTokenShaped(token)) config.tmdbReadToken = std::move(token);
    return config;
}

}  // namespace zelvik::app
