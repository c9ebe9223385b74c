/*
 * Answers QML's questions about hubs, chrome sizes and exit texts by turning names and numbers
 * into enum values, reading the shell's tables and packing the result as strings or variant maps.
 * Hub names pass through parseAppHubId first; an unknown one gives back the input from
 * normalizeHub and an empty map from the two lookups. Texts are resolved from the locale given
 * with the call, so a language change needs a new call.
 */
#include "features/shell/providers/tv_shell_support.hpp"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QUrl>

#include <algorithm>

#include "features/shell/providers/shell_hubs.hpp"
#include "l10n/app_localizations.hpp"
#include "l10n/text_table.hpp"

namespace zelvik::app {

namespace {

// The length is passed because a string_view need not end in a null byte. The result owns its
// characters, so the source may die afterwards.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// QML passes a plain int, so it is clamped before the cast: -1 becomes preset 0, and a number
// above kineticHub becomes kineticHub. A preset declared after kineticHub would be unreachable
// until this bound moves.
AppThemePreset presetOf(int preset) {
    return static_cast<AppThemePreset>(std::clamp(preset, 0, static_cast<int>(AppThemePreset::kineticHub)));
}

// An unsupported code falls back to English. Callers use the result as a temporary, which works
// because text() copies the label before the statement ends.
std::unique_ptr<AppLocalizations> l10nFor(const QString& locale) {
    const std::string code = locale.toStdString();
    return lookupAppLocalizations(isSupportedLocale(code) ? code : "en");
}

// Columns run key, English, Vietnamese, Chinese. A swapped column still compiles and shows the
// wrong language.
constexpr KeyedText kExitTexts[] = {
    {"title", "Leaving ZelvikTV?", "Thoát khỏi ZelvikTV?", "确定要退出 ZelvikTV 吗？"},
    {"message", "Your watchlist and playback progress are saved automatically.",
     "Danh sách xem và tiến độ phát của bạn đã được tự động lưu.", "您的片单和观看进度已自动保存。"},
    {"keepWatching", "Keep Watching", "Tiếp tục xem", "继续观看"},
    {"exitApp", "Exit App", "Thoát ứng dụng", "退出应用"},
    {"hint", "D-Pad: ←/→ Select • OK Confirm • Back Stay",
     "D-Pad: ←/→ Chọn • OK Xác nhận • Quay lại Ở lại", "方向键：←/→ 选择 • 确定键确认 • 返回键取消"},
};

}  // namespace

QStringList TvShellSupport::hubs() const {
    QStringList out;
    // Relies on the hubs being numbered without gaps from 0 and on settings being the last; a hub
    // declared after it would be left out.
    for (int i = 0; i <= static_cast<int>(AppHubId::settings); ++i) out << text(nameOf(static_cast<AppHubId>(i)));
    return out;
}

QString TvShellSupport::normalizeHub(const QString& hub, const QString& density) const {
    const auto id = parseAppHubId(hub.toStdString());
    if (!id) return hub;
    // Any density but "compact" counts as expanded, an empty string included.
    const auto d = density == QLatin1String("compact") ? ResolvedNavDensity::compact : ResolvedNavDensity::expanded;
    return text(nameOf(normalizeTvHubId(*id, d)));
}

QVariantMap TvShellSupport::hubScreen(const QString& hub, const QString& locale) const {
    const auto id = parseAppHubId(hub.toStdString());
    if (!id) return {};
    const ShellHubScreen& screen = shellHubScreen(*id);
    QVariantMap properties;
    // A media type marks a filtered browse screen, and title and icon are sent only along with it.
    if (!screen.mediaType.empty()) {
        properties["mediaType"] = text(screen.mediaType);
        properties["title"] = text(l10nFor(locale)->hubLabel(*id));
        properties["icon"] = text(screen.icon);
    }
    if (screen.hasAutofocusFirst) properties["autofocusFirst"] = true;
    return {{"type", text(screen.type)},
            {"key", text(screen.key)},
            {"label", text(l10nFor(locale)->hubLabel(*id))},
            {"properties", properties}};
}

QVariantMap TvShellSupport::hubSegments(const QString& hub, const QString& locale) const {
    const auto id = parseAppHubId(hub.toStdString());
    // The qualified name is needed: inside this method a bare hubSegments means the local variable
    // or the method itself, not the table lookup.
    const auto hubSegments = id ? zelvik::app::hubSegments(*id) : std::nullopt;
    if (!hubSegments) return {};
    // Taken from the resolved localisation rather than from the argument, so an unsupported code
    // has already fallen back when the label is chosen.
    const std::string code = l10nFor(locale)->localeName();
    QVariantList segments;
    for (const HubSegmentPage& page : hubSegments->pages) {
        const QString label = text(code == "zh" ? page.zh : code == "vi" ? page.vi : page.en);
        QVariantMap properties;
        if (!page.mediaType.empty()) {
            properties["mediaType"] = text(page.mediaType);
            properties["title"] = label;
            properties["icon"] = text(page.icon);
        }
        // Sent as an explicit false, where hubScreen sends true; a page that does not take the
        // argument gets no entry.
        if (page.hasAutofocusFirst) properties["autofocusFirst"] = false;
        segments.push_back(QVariantMap{{"label", label},
                                       {"icon", text(page.icon)},
                                       {"type", text(page.type)},
                                       {"key", text(page.key)},
                                       {"arrowUpToSegment", page.arrowUpToSegment},
                                       {"properties", properties}});
    }
    return {{"nodePrefix", text(hubSegments->nodePrefix)},
            {"tabKeyPrefix", text(hubSegments->tabKeyPrefix)},
            {"segments", segments}};
}

QQmlComponent* TvShellSupport::screenComponent(const QString& type) {
    return m_components.component(type, "[shell] hub screen");
}

double TvShellSupport::railCollapsedWidth(int preset) const { return tvNavRailCollapsedWidth(presetOf(preset)); }
double TvShellSupport::railExpandedWidth(int preset) const { return tvNavRailExpandedWidth(presetOf(preset)); }
double TvShellSupport::topBarHeight(int preset) const { return tvNavTopBarHeight(presetOf(preset)); }

QVariantMap TvShellSupport::exitTexts(const QString& locale) const { return localizedTexts(kExitTexts, locale); }

}  // namespace zelvik::app
