/*
 * Holds the translated texts as constant tables with one column per language and answers lookups
 * from them. Record is a class template whose argument names the column, so the three language
 * classes differ only in that column and their locale name. Every locale string first goes through
 * languageCode, which cuts it down to a lower-case code; for an unknown language localized then
 * falls back to English, while lookupAppLocalizations throws. The views a record returns point at
 * string literals and stay valid for the whole run.
 */
#include "l10n/app_localizations.hpp"

#include <stdexcept>

#include "core/navigation/app_destinations.hpp"

namespace zelvik::app {

namespace {

// Columns: English, Vietnamese, Chinese.
struct Text {
    std::string_view en, vi, zh;
};

// The row number is the numeric value of AppThemePreset, here and in kPresetTaglines, so a change
// to the enum's order or length has to be made in both tables as well.
constexpr Text kPresetNames[] = {
    {"Classic", "Cổ điển", "经典"},
    {"Cinema Program", "Tạp chí Điện ảnh", "影院剧目"},
    {"Broadcast Deck", "Bảng phát sóng", "广播控制台"},
    {"Ambient Stage", "Sân khấu Ánh sáng", "光影舞台"},
    {"Kinetic Hub", "Trung tâm Năng động", "动感中心"},
};

constexpr Text kPresetTaglines[] = {
    {"Original cinema dark & red", "Phong cách rạp chiếu nguyên bản", "经典深色影院风格"},
    {"Warm editorial print & serif", "Phong cách biên tập ấm áp", "温暖杂志排版风格"},
    {"Tactile hardware & split monitor", "Thiết kế phần cứng & chia đôi màn hình",
     "精密硬件与分屏预览"},
    {"Frameless art & dynamic glow", "Nghệ thuật tràn viền & ánh sáng động",
     "无框海报与动态氛围光"},
    {"Format-native Bento & Zelvik Cobalt", "Bento đa định dạng & xanh Cobalt",
     "多格式卡片与钴蓝主题"},
};

// In AppHubId order.
constexpr Text kHubLabels[] = {
    {"Search", "Tìm kiếm", "搜索"},
    {"Home", "Trang chủ", "首页"},
    {"Movies", "Phim", "电影"},
    {"TV Shows", "Chương trình TV", "剧集"},
    {"Anime", "Anime", "动漫"},
    {"Asian Drama", "Phim châu Á", "亚洲剧"},
    {"Catalog", "Danh mục", "片库"},
    {"Sports", "Thể thao", "体育赛事"},
    {"Live TV", "Truyền hình trực tiếp", "电视直播"},
    {"Live", "Trực tiếp", "直播"},
    {"My List", "Danh sách của tôi", "我的收藏"},
    {"History", "Lịch sử", "观看记录"},
    {"Library", "Thư viện", "片单"},
    {"Settings", "Cài đặt", "设置"},
};

constexpr Text kPromptTitle{"Pick a Look for ZelvikTV", "Chọn giao diện cho ZelvikTV",
                            "为 ZelvikTV 选择主题"};
constexpr Text kPromptSubtitle{"You can switch themes or brightness anytime in Settings.",
                               "Bạn có thể đổi giao diện bất kỳ lúc nào trong Cài đặt.",
                               "您可以随时在设置中切换主题或明暗模式。"};
constexpr Text kKeepClassic{"Keep Classic", "Giữ Cổ điển", "保持经典"};
constexpr Text kUseSelected{"Use Selected Theme", "Áp dụng giao diện", "应用所选主题"};
// signInQuestion puts the name in %1 and the e-mail in %2; a translation may place them where its
// grammar wants, but has to keep both markers.
constexpr Text kLinkSignInQuestion{"Sign in as %1 (%2)?", "Đăng nhập với tài khoản %1 (%2)?",
                                   "以 %1（%2）的身份登录？"};
constexpr Text kLinkSignInConfirm{"Sign In", "Đăng nhập", "登录"};
constexpr Text kPromptCancel{"Cancel", "Hủy", "取消"};
constexpr Text kAnilistLinkQuestion{"Link the AniList account %1 to ZelvikTV?",
                                    "Liên kết tài khoản AniList %1 với ZelvikTV?",
                                    "将 AniList 账号 %1 关联到 ZelvikTV？"};
constexpr Text kAnilistLinkConfirm{"Link", "Liên kết", "关联"};

// One class per language; the column is fixed by the template argument.
template <std::string_view Text::*Column>
class Record : public AppLocalizations {
public:
    explicit Record(std::string name) : AppLocalizations(std::move(name)) {}
    std::string_view themePromptTitle() const override { return kPromptTitle.*Column; }
    std::string_view themePromptSubtitle() const override { return kPromptSubtitle.*Column; }
    std::string_view themePromptKeepClassic() const override { return kKeepClassic.*Column; }
    std::string_view themePromptUseSelected() const override { return kUseSelected.*Column; }
    std::string_view themePresetName(AppThemePreset p) const override {
        return kPresetNames[static_cast<int>(p)].*Column;
    }
    std::string_view themePresetTagline(AppThemePreset p) const override {
        return kPresetTaglines[static_cast<int>(p)].*Column;
    }
    std::string_view hubLabel(AppHubId hub) const override {
        // The enum value is used as the row without a range check, so it has to lie between 0 and
        // 13, the rows of kHubLabels.
        return kHubLabels[static_cast<int>(hub)].*Column;
    }
    std::string_view linkSignInQuestion() const override { return kLinkSignInQuestion.*Column; }
    std::string_view linkSignInConfirm() const override { return kLinkSignInConfirm.*Column; }
    std::string_view promptCancel() const override { return kPromptCancel.*Column; }
    std::string_view anilistLinkQuestion() const override { return kAnilistLinkQuestion.*Column; }
    std::string_view anilistLinkConfirm() const override { return kAnilistLinkConfirm.*Column; }
};

// Cuts the locale at the first separator and lowers ASCII letters only: "zh_Hant_TW" is cut at
// position 2 and gives "zh", "VI-vn" gives "vi". Without a separator the whole string is kept, and
// an empty locale gives an empty code, which matches no language.
std::string languageCode(std::string_view locale) {
    const auto end = locale.find_first_of("-_.@");
    std::string code(locale.substr(0, end));
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return code;
}

}  // namespace

// Stands outside the unnamed namespace because the header declares this name; inside it, it would
// be a different class.
class AppLocalizationsEn final : public Record<&Text::en> {
public:
    AppLocalizationsEn() : Record("en") {}
};
class AppLocalizationsVi final : public Record<&Text::vi> {
public:
    AppLocalizationsVi() : Record("vi") {}
};
class AppLocalizationsZh final : public Record<&Text::zh> {
public:
    AppLocalizationsZh() : Record("zh") {}
};

std::string_view localized(const LocalizedText& text, std::string_view locale) {
    const auto code = languageCode(locale);
    return code == "zh" ? text.zh : code == "vi" ? text.vi : text.en;
}

// Has to accept the same codes that lookupAppLocalizations has a branch for, since a caller can
// test here first to avoid its exception. A new language needs both places and a column in Text.
bool isSupportedLocale(std::string_view locale) {
    const auto code = languageCode(locale);
    return code == "en" || code == "vi" || code == "zh";
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(std::string_view locale) {
    const auto code = languageCode(locale);
    if (code == "en") return std::make_unique<AppLocalizationsEn>();
    if (code == "vi") return std::make_unique<AppLocalizationsVi>();
    if (code == "zh") return std::make_unique<AppLocalizationsZh>();
    // The message carries the locale as it was passed in, not the shortened code.
    throw std::invalid_argument(
        "AppLocalizations.delegate failed to load unsupported locale \"" + std::string(locale) +
        "\"");
}

}  // namespace zelvik::app
