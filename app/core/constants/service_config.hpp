// Where the app's outside services are, and the catalogue's read token: the build's values,
// each replaced by a non-empty text under its settings-box key. Read-only for the app.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

class HiveStorageService;

struct ServiceConfig {
    static constexpr const char* kTmdbApiUrlKey = "tmdb_api_url";
    static constexpr const char* kTmdbImageBaseUrlKey = "tmdb_image_base_url";
    static constexpr const char* kPlaceholderImageUrlKey = "placeholder_image_url";
    static constexpr const char* kTmdbReadTokenKey = "tmdb_read_token";
    static constexpr const char* kIntroDbUrlKey = "intro_db_url";
    static constexpr const char* kAniSkipUrlKey = "aniskip_url";
    static constexpr const char* kSubtitleDatabaseUrlKey = "subtitle_database_url";
    static constexpr const char* kSubtitleArchiveApiUrlKey = "subtitle_archive_api_url";
    static constexpr const char* kSubtitleArchiveStorageUrlKey = "subtitle_archive_storage_url";
    static constexpr const char* kUpdateManifestUrlKey = "update_manifest_url";
    static constexpr const char* kDramaSiteWordsKey = "drama_site_words";
    static constexpr const char* kAnimeDefaultRefererKey = "anime_default_referer";
    static constexpr const char* kDownloadPageUrlKey = "download_page_url";
    static constexpr const char* kDownloaderCodeKey = "downloader_code";
    static constexpr const char* kTelegramUrlKey = "telegram_url";
    static constexpr const char* kDiscordUrlKey = "discord_url";
    static constexpr const char* kAnilistApiUrlKey = "anilist_api_url";
    static constexpr const char* kTrailerEmbedUrlKey = "trailer_embed_url";
    static constexpr const char* kEdgeBaseUrlKey = "edge_base_url";

    std::string tmdbApiUrl;           // TMDB REST version 3 root
    std::string tmdbImageBaseUrl;     // TMDB image host; sizes and paths are appended
    std::string placeholderImageUrl;  // placeholder-image service; "/WxH/bg/fg?text=" appended
    // Three base64url parts joined by dots, or empty when none valid is configured. A secret:
    // never logged or shown.
    std::string tmdbReadToken;
    std::string introDbUrl;                // skip times of films and series; "/v2/media" appended
    std::string aniSkipUrl;                // skip times of anime; "/v2/skip-times/..." appended
    std::string subtitleDatabaseUrl;       // TMDB-keyed subtitles; "/v1/by-tmdb/..." appended
    std::string subtitleArchiveApiUrl;     // anime subtitle archive; "/v1/..." appended
    std::string subtitleArchiveStorageUrl;  // its attachment files; "attach/..." appended
    std::string updateManifestUrl;  // the update feed's "version.json"
    // Words of the preferred drama source sites' host names, most preferred first; stored as
    // one text, the three words separated by commas.
    std::array<std::string, 3> dramaSiteWords;
    // The anime catalogue site's root, sent as "Referer" when a resolved stream names none.
    std::string animeDefaultReferer;
    // Shown by the settings screen as text and QR codes, never opened: the download page (its
    // host followed by "/apk" is the short link), the Downloader app's numeric short code, and
    // the two community channels.
    std::string downloadPageUrl;
    std::string downloaderCode;
    std::string telegramUrl;
    std::string discordUrl;
    std::string anilistApiUrl;  // AniList's GraphQL endpoint
    // The embedded YouTube player's address; the percent-encoded video key is appended.
    std::string trailerEmbedUrl;
    // The edge content service: resolver trees for the engine's synchronisation, the drama
    // catalogue, the sports feed and the IPTV playlist.
    std::string edgeBaseUrl;

    // Every settings-box key above.
    static std::vector<std::string> keys();

    static ServiceConfig buildDefaults();
    // The build defaults under the settings box's values; the defaults alone while the box is
    // closed. A malformed read token in the box leaves the build's.
    static ServiceConfig read(const HiveStorageService& storage);
};

// The raw 32 bytes of the Ed25519 key that update manifests must be signed with. A build value
// only: nothing the program reads at run time may make it trust another key.
std::string pinnedUpdatePublicKey();

// Up to three comma-separated words, trimmed; missing ones empty.
std::array<std::string, 3> splitSiteWords(std::string_view text);

// Three non-empty base64url parts joined by dots.
bool isReadTokenShaped(std::string_view token);

}  // namespace zelvik::app
