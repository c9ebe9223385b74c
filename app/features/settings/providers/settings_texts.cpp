/*
 * Holds the settings screen's wording in one constant table and turns setting values into the
 * words shown for them. A label function picks a table key for its value, and textOf looks that
 * key up for the locale. The "next" functions take the current value and return the one after it,
 * so the position in a cycle lives with the caller and not here. Texts with a slot in braces come
 * out of the table unfilled: {time} is filled in here, while {name}, {alias} and {host} are still
 * in the text when it leaves. No function keeps state between calls.
 */
#include "features/settings/providers/settings_texts.hpp"

#include <QUrl>

namespace zelvik::app {

namespace {

// Each row is a key followed by the English, Vietnamese and Chinese wording, in that order. A slot
// such as {time} has to be spelled the same in all three columns, because the replacement searches
// for the literal characters and a translated slot would stay visible on the screen. The functions
// below name some of these keys again as plain strings ("compact", "thorough", "lastSynced"), so a
// key renamed here must be renamed there too.
constexpr KeyedText kTexts[] = {
    {"settings", "Settings", "Cài đặt", "设置"},
    {"accountSync", "Account & Sync", "Tài khoản & đồng bộ", "账号与同步"},
    {"appearance", "Appearance", "Giao diện", "外观设置"},
    {"playbackIntegration", "Playback & Integration", "Phát lại & tích hợp", "播放与拓展设置"},
    {"updates", "Updates", "Cập nhật", "版本更新"},
    {"communityShare", "Community & Share", "Cộng đồng & Chia sẻ", "社区与分享"},
    {"guest", "Guest", "Khách", "访客模式"},
    {"guestDescription", "Data stored locally only. Sign in to sync across TV, mobile, and web.",
     "Dữ liệu chỉ được lưu cục bộ. Đăng nhập để đồng bộ giữa TV, thiết bị di động và web.",
     "数据仅保存在本地。登录即可同步到电视、手机和网页端。"},
    {"signIn", "Sign In", "Đăng nhập", "登录"},
    {"notSyncedYet", "Not synced yet", "Chưa từng đồng bộ", "尚未同步"},
    {"lastSynced", "Last synced: {time}", "Đồng bộ lần cuối: {time}", "上次同步：{time}"},
    {"syncing", "Syncing...", "Đang đồng bộ...", "同步中..."},
    {"syncNow", "Sync Now", "Đồng bộ ngay", "立即同步"},
    {"signOut", "Sign Out", "Đăng xuất", "退出登录"},
    {"anilistDescription", "Sync your watch lists and progress across devices.",
     "Đồng bộ danh sách và tiến độ xem giữa các thiết bị.", "跨设备同步你的观看列表和进度。"},
    {"connectAnilist", "Connect AniList", "Kết nối AniList", "连接 AniList"},
    {"connectedAs", "Connected as {name}", "Đã kết nối với {name}", "已连接：{name}"},
    {"syncAnilist", "Sync AniList", "Đồng bộ AniList", "同步 AniList"},
    {"disconnect", "Disconnect", "Ngắt kết nối", "断开连接"},
    {"autoScrobble", "Auto-scrobble AniList progress", "Tự động đồng bộ tiến độ AniList", "自动同步 AniList 观看进度"},
    {"on", "ON", "BẬT", "开"},
    {"off", "OFF", "TẮT", "关"},
    {"theme", "Theme", "Giao diện", "主题风格"},
    {"themeDescription", "Choose the look and layout for this device", "Chọn giao diện và bố cục cho thiết bị này",
     "为此设备选择外观和布局"},
    {"navigationLayout", "Navigation Layout", "Bố cục điều hướng", "导航布局"},
    {"navigationLayoutDescription", "Follow the active theme or force compact/expanded tabs",
     "Theo giao diện hiện tại hoặc chọn gọn/mở rộng", "跟随当前主题或强制精简/展开导航"},
    {"auto", "Auto", "Tự động", "自动"},
    {"compact", "Compact", "Gọn", "精简"},
    {"expanded", "Expanded", "Mở rộng", "展开"},
    {"darkMode", "Dark Mode", "Chế độ tối", "深色模式"},
    {"darkModeDescription", "Toggle between dark and light themes", "Chuyển đổi giữa giao diện tối và sáng",
     "切换深色或浅色主题界面"},
    {"dark", "DARK", "TỐI", "深色"},
    {"light", "LIGHT", "SÁNG", "浅色"},
    {"language", "Language / 语言", "Ngôn ngữ", "语言 / Language"},
    {"languageDescription", "Choose display and content language", "Chọn ngôn ngữ hiển thị và nội dung",
     "选择界面显示及影视详情语言"},
    {"subtitles", "Subtitles", "Phụ đề", "字幕显示"},
    {"subtitlesDescription", "Enable subtitle tracks by default", "Bật phụ đề theo mặc định", "默认开启字幕显示"},
    {"autoNext", "Auto-Play Next Episode", "Tự động phát tập tiếp theo", "自动播放下一集"},
    {"autoNextDescription", "Automatically play the next episode when finished",
     "Tự động phát tập tiếp theo khi tập hiện tại kết thúc", "剧集播放完毕后自动连播下一集"},
    {"aniSkip", "AniSkip (Anime)", "AniSkip cho anime", "AniSkip 动漫片头片尾"},
    {"aniSkipDescription", "Skip anime opening and ending sequences automatically",
     "Tự động bỏ qua phần mở đầu và kết thúc của anime", "自动跳过动漫 OP 和 ED"},
    {"introDb", "IntroDB (Movies & TV)", "IntroDB (phim và chương trình TV)", "IntroDB 影视片头"},
    {"introDbDescription", "Skip TV and movie intros automatically",
     "Tự động bỏ qua phần mở đầu của chương trình TV và phim", "自动跳过电影和电视剧片头"},
    {"preferredServer", "Preferred Server", "Máy chủ ưu tiên", "首选视频源"},
    {"preferredServerSet", "Current preferred Zeus server: {alias}. Press to reset to auto.",
     "Máy chủ Zeus ưu tiên hiện tại: {alias}. Nhấn để đặt lại về chế độ tự động.",
     "当前首选 Zeus 服务器：{alias}。点按可重置为自动选择。"},
    {"preferredServerAuto", "Auto-detecting fastest server on each playback.",
     "Tự động phát hiện máy chủ nhanh nhất cho mỗi lần phát.", "每次播放时自动检测最快的服务器。"},
    {"autoUpper", "AUTO", "TỰ ĐỘNG", "自动"},
    {"preferredQuality", "Preferred Video Quality", "Chất lượng video ưu tiên", "首选画质"},
    {"preferredQualityDescription", "Prefer this resolution when a smooth stream is available",
     "Ưu tiên độ phân giải này khi có luồng phát mượt", "有流畅的流媒体时优先使用该分辨率"},
    {"autoSelectFastest", "Auto-Select Fastest Stream", "Tự động chọn luồng phát nhanh nhất", "自动选择最快服务器"},
    {"autoSelectFastestDescription", "Test available streams and play the smoothest one",
     "Kiểm tra các luồng phát khả dụng và phát luồng mượt nhất", "测试可用流媒体并播放最流畅的一个"},
    {"selectionSpeed", "Selection Speed", "Tốc độ chọn luồng phát", "选择速度"},
    {"selectionSpeedDescription", "How long the fastest-server check may run",
     "Thời gian tối đa để kiểm tra luồng phát nhanh nhất", "最快服务器检测的最长耗时"},
    {"fast", "Fast", "Nhanh", "快速"},
    {"balanced", "Balanced", "Cân bằng", "均衡"},
    {"thorough", "Thorough", "Kỹ", "彻底"},
    {"animeAudio", "Preferred Anime Audio", "Âm thanh anime ưu tiên", "首选动漫配音"},
    {"animeAudioDescription", "Default audio track for anime playback (Subtitled or Dubbed)",
     "Âm thanh mặc định khi phát anime (phụ đề hoặc lồng tiếng)", "动漫播放的默认音轨（原声字幕或配音）"},
    {"dub", "Dub", "Lồng tiếng", "配音"},
    {"sub", "Sub", "Phụ đề", "原声字幕"},
    {"currentVersion", "Current Version", "Phiên bản hiện tại", "当前版本"},
    {"loading", "Loading...", "Đang tải...", "加载中..."},
    {"autoCheckUpdates", "Auto-Check for Updates", "Tự động kiểm tra cập nhật", "自动检查更新"},
    {"autoCheckUpdatesDescription", "Automatically check for new versions on startup",
     "Tự động kiểm tra phiên bản mới khi khởi động", "应用启动时自动检测新版本"},
    {"checkForUpdates", "Check for Updates", "Kiểm tra cập nhật", "检查更新"},
    {"checkingForUpdates", "Checking for updates...", "Đang kiểm tra cập nhật...", "正在检查更新..."},
    {"checkForUpdatesDescription", "Check {host} for newer versions and changelog.",
     "Kiểm tra phiên bản mới và nhật ký thay đổi tại {host}.", "检查 {host} 上的新版本和更新日志。"},
    {"upToDate", "ZelvikTV is up to date", "Bạn đang dùng phiên bản ZelvikTV mới nhất", "ZelvikTV 已是最新版本"},
    {"updateCheckFailed", "Update check failed", "Không thể kiểm tra cập nhật", "更新检查失败"},
    {"shareApp", "Share ZelvikTV", "Chia sẻ ZelvikTV", "分享 ZelvikTV"},
    {"shareAppDescription", "Show QR code and short link to install ZelvikTV on another TV, phone, or computer",
     "Hiển thị mã QR và liên kết ngắn để cài đặt ZelvikTV trên TV, điện thoại hoặc máy tính khác",
     "显示二维码和短链接，以便在其他电视、手机或电脑上安装 ZelvikTV"},
    {"community", "Community & Stream Feedback", "Cộng đồng & Báo lỗi nguồn phát", "社区与片源反馈"},
    {"communityDescription", "Join Telegram or Discord to report broken streams, request features, and get updates",
     "Tham gia Telegram hoặc Discord để báo lỗi nguồn phát, yêu cầu tính năng và nhận cập nhật",
     "加入 Telegram 或 Discord 反馈失效片源、提交功能建议并获取更新"},
    {"shareTitle", "Share ZelvikTV with Friends", "Chia sẻ ZelvikTV với bạn bè", "与好友分享 ZelvikTV"},
    {"shareMessage", "Scan with a phone camera to download ZelvikTV for Android TV, Mobile, macOS, or Windows.",
     "Quét bằng camera điện thoại để tải ZelvikTV cho Android TV, điện thoại, macOS hoặc Windows.",
     "使用手机相机扫码，下载适用于 Android TV、手机、macOS 或 Windows 的 ZelvikTV。"},
    {"shortLinkHeading", "Android TV / Downloader short link", "Liên kết ngắn cho Android TV / Downloader",
     "Android TV / Downloader 短链接"},
    {"communityTitle", "Join the ZelvikTV Community", "Tham gia cộng đồng ZelvikTV", "加入 ZelvikTV 社区"},
    {"communityMessage",
     "Broken streams are fixed over-the-air via our resolver CDN. Scan or open a channel below to report issues or chat with us.",
     "Nguồn phát lỗi được sửa trực tuyến qua CDN. Quét mã hoặc mở kênh bên dưới để báo lỗi hoặc trò chuyện.",
     "失效片源会通过解析器 CDN 在线热修复。扫码或打开下方频道即可反馈问题或交流。"},
    {"cancel", "Cancel", "Hủy", "取消"},
    // The same in every language.
    {"separator", " • ", " • ", " • "},
    {"anilist", "AniList", "AniList", "AniList"},
    {"telegram", "Telegram", "Telegram", "Telegram"},
    {"discord", "Discord", "Discord", "Discord"},
    {"downloader", "Downloader: ", "Downloader: ", "Downloader: "},
};

// Ties the lookup to this file's table, so that a label function names just a key and a locale.
// The key is matched at run time, which means that a misspelt one still compiles.
QString textOf(std::string_view key, const QString& locale) { return localizedText(kTexts, key, locale); }

}  // namespace

// The span refers to the constant array itself, which lives as long as the program, so a caller
// may hold on to it.
std::span<const KeyedText> settingsTexts() { return kTexts; }

// Picks the key by mode and leaves the wording to the table. A value outside the listed modes
// takes the same way out as auto_ and reads "Auto", so the function returns a text for whatever
// number was cast to the enum.
QString navLayoutLabel(NavLayoutMode mode, const QString& locale) {
    switch (mode) {
    case NavLayoutMode::compact: return textOf("compact", locale);
    case NavLayoutMode::expanded: return textOf("expanded", locale);
    // The mode is listed although it just leaves the switch. Without a default case, a compiler
    // that warns about unhandled enumerators can point here when a mode is added.
    case NavLayoutMode::auto_: break;
    }
    return textOf("auto", locale);
}

// Works like navLayoutLabel, with balanced as the answer for a value that is not listed.
QString selectionSpeedLabel(StreamSelectionSpeed speed, const QString& locale) {
    switch (speed) {
    case StreamSelectionSpeed::fast: return textOf("fast", locale);
    case StreamSelectionSpeed::thorough: return textOf("thorough", locale);
    case StreamSelectionSpeed::balanced: break;
    }
    return textOf("balanced", locale);
}

// Expanded and unlisted values share the last return, so a bad value is back in the cycle after
// one step instead of sticking.
NavLayoutMode nextNavLayoutMode(NavLayoutMode mode) {
    switch (mode) {
    case NavLayoutMode::auto_: return NavLayoutMode::compact;
    case NavLayoutMode::compact: return NavLayoutMode::expanded;
    case NavLayoutMode::expanded: break;
    }
    return NavLayoutMode::auto_;
}

// The codes are compared exactly, case included, so "ZH" or "zh_CN" gives "EN". The badge names
// the language in a fixed form and does not depend on the locale the screen is shown in.
QString localeBadge(const QString& code) {
    if (code == QLatin1String("zh")) return QStringLiteral("中文");
    if (code == QLatin1String("vi")) return QStringLiteral("VI");
    return QStringLiteral("EN");
}

// "vi" needs no line of its own, because it goes back to "en" together with unknown codes. An
// empty code is shown as "EN" by localeBadge and steps to "en", so in that case the first step
// leaves the badge as it was and the second one moves on to "zh".
QString nextLocaleCode(const QString& code) {
    if (code == QLatin1String("en")) return QStringLiteral("zh");
    if (code == QLatin1String("zh")) return QStringLiteral("vi");
    return QStringLiteral("en");
}

// The upper case is made after the lookup because the table holds these words in mixed case: the
// Vietnamese "Lồng tiếng" becomes "LỒNG TIẾNG", while Chinese text has no case and stays the same.
// QString::toUpper does not follow the system's locale, so the result is the same on every device.
QString animeAudioLabel(const QString& audio, const QString& locale) {
    return textOf(audio == QLatin1String("dub") ? "dub" : "sub", locale).toUpper();
}

// Uses the same exact test for "dub" as animeAudioLabel, so the label and the step agree on odd
// values. An empty setting reads as "SUB" and steps to "dub", after which the label reads "DUB".
QString nextAnimeAudio(const QString& audio) {
    return audio == QLatin1String("dub") ? QStringLiteral("sub") : QStringLiteral("dub");
}

// Trimming serves the test alone; the stored string is not changed. A value of nothing but spaces
// therefore counts as unset.
bool isPreferredServerSet(const QString& server) { return !server.trimmed().isEmpty(); }

// Expects a valid time, since an invalid one would format to an empty string; the callers check
// isValid first. A time of 02:05 UTC reads "09:05" on a device seven hours ahead of UTC.
QString syncTimeText(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("HH:mm")); }

QString lastSyncedDescription(const std::optional<QDateTime>& lastSyncedAt, const QString& locale) {
    // A missing time and an invalid one both count as never synchronised. This test has to come
    // before the next line, which dereferences the optional.
    if (!lastSyncedAt || !lastSyncedAt->isValid()) return textOf("notSyncedYet", locale);
    // The sentence is chosen first and the slot filled afterwards, so each language can put the
    // time where its wording needs it: "Đồng bộ lần cuối: {time}" becomes "Đồng bộ lần cuối:
    // 09:05". The replacement works on the returned string and leaves the table alone.
    return textOf("lastSynced", locale).replace(QLatin1String("{time}"), syncTimeText(*lastSyncedAt));
}

QString versionLabel(const std::optional<QString>& version, const std::optional<QString>& buildNumber) {
    // Both parts are required. A version without a build number gives the fixed fallback too, not
    // half a label.
    if (!version || !buildNumber) return QString::fromLatin1(kFallbackVersionLabel);
    return QLatin1Char('v') + *version + QLatin1String(" (") + *buildNumber + QLatin1Char(')');
}

// Only an empty name gives way to the e-mail; a name made of spaces is kept. With both empty the
// title is empty as well.
QString accountTitle(const QString& name, const QString& email) { return name.isEmpty() ? email : name; }

QString withoutScheme(const QString& address) {
    const qsizetype at = address.indexOf(QLatin1String("://"));
    return at < 0 ? address : address.mid(at + 3);
}

// Drops the scheme, port and path. The address needs its scheme: without one QUrl reads the text
// as a path, and the host comes out empty.
QString hostOf(const QString& address) { return QUrl(address).host(); }

}  // namespace zelvik::app
