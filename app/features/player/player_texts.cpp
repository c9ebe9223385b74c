/*
 * Keeps the playback wording in one table, a row per text and a column per language, and finds a
 * row by using the enum value as its index. That link is purely positional, so the enum and the
 * table have to be edited together and in the same order. Placeholders such as %1 come back
 * unfilled, for the caller to replace. The audio mode label is put together from table entries, so
 * it follows the language in the same way.
 */
#include "features/player/player_texts.hpp"

#include "l10n/app_localizations.hpp"

namespace zelvik::app {

namespace {

// Columns: English, Vietnamese, Chinese; in PlayerText order.
constexpr LocalizedText kTexts[] = {
    {"No playback sources available. Please try again later.",
     "Không có nguồn phát nào khả dụng. Vui lòng thử lại sau.", "暂无可用播放源，请稍后重试。"},
    {"Getting the fastest server...", "Đang tìm máy chủ nhanh nhất...", "正在获取最快的服务器..."},
    {"Trying %1 of %2 sources", "Đang thử nguồn %1 trong tổng số %2", "正在测试第 %1 / %2 个来源"},
    {"Discovering servers...", "Đang tìm máy chủ...", "正在发现服务器..."},
    {"Testing stream speeds...", "Đang kiểm tra tốc độ luồng phát...", "正在测试播放速度..."},
    {"Selecting best quality...", "Đang chọn chất lượng tốt nhất...", "正在选择最佳画质..."},
    {"Discover", "Tìm nguồn", "发现"},
    {"Speed Test", "Đo tốc độ", "测速"},
    {"Verify", "Xác minh", "优选"},
    {"%1p Target", "Mục tiêu %1p", "%1p 目标画质"},
    {"Queued", "Đang chờ", "等待中"},
    {"Testing", "Đang thử", "测速中"},
    {"Ready", "Sẵn sàng", "可用"},
    {"Unavailable", "Không khả dụng", "不可用"},
    {"Cancel", "Hủy", "取消"},
    {"Default", "Mặc định", "默认"},
    {"English", "English", "English"},
    {"No streams available", "Không có luồng phát khả dụng", "暂无可播源"},
    {"Fallback to next source...", "Đang chuyển sang nguồn tiếp theo...", "正在切换到下一个来源..."},
    {"Slow connection - playing the best available stream", "Kết nối chậm - đang phát luồng khả dụng tốt nhất",
     "网络较慢 — 正在播放当前可用的最佳流"},
    {"Video playback failed. Try again.", "Phát lại thất bại. Vui lòng thử lại.", "视频播放失败，请重试。"},
    {"Playback failed. Tap Retry to reconnect.", "Không thể phát nội dung. Nhấn Thử lại để kết nối lại.",
     "播放失败，点击重试重新连接。"},
    {"Re-selecting the fastest server...", "Đang chọn lại máy chủ nhanh nhất...", "正在重新选择最快服务器..."},
    {"Skipped %1", "Đã bỏ qua %1", "已跳过%1"},
    {"Retry", "Thử lại", "重试"},
    {"Up Next", "Tiếp theo", "即将播放"},
    {"Playing in %1 seconds...", "Sẽ phát sau %1 giây...", "将在 %1 秒后播放..."},
    {"Playing in %1 second...", "Sẽ phát sau %1 giây...", "将在 %1 秒后播放..."},
    {"Play", "Phát", "播放"},
    {"Season Completed", "Đã xem hết mùa này", "本季已完结"},
    {"Loading video...", "Đang tải video...", "视频加载中..."},
    {"Next Episode", "Tập tiếp theo", "下一集"},
    {"Back to Anime", "Quay lại anime", "返回动漫"},
    {"Back to Series", "Quay lại phim bộ", "返回剧集"},
    {"LIVE", "TRỰC TIẾP", "直播中"},
    {"Subtitles", "Phụ đề", "字幕"},
    {"Select Source", "Chọn nguồn", "选择片源"},
    {"Server: %1", "Máy chủ: %1", "服务器：%1"},
    {"Source: %1", "Nguồn: %1", "来源：%1"},
    {"Audio:", "Âm thanh:", "音频："},
    {"SUB", "SUB", "字幕"},
    {"DUB", "DUB", "配音"},
    {"Audio", "Âm thanh", "音轨"},
    {"Episodes (%1)", "Các tập (%1)", "剧集（%1）"},
    {"Next Ep", "Tập tiếp", "下一集"},
    {"D-Pad: ←/→ Category • ↑/↓ Select • OK Apply • Back Close",
     "D-Pad: ←/→ Danh mục • ↑/↓ Chọn • OK Áp dụng • Quay lại Đóng",
     "方向键: ←/→ 切换分类 • ↑/↓ 选择 • OK 应用 • 返回 关闭"},
    {"Select Server", "Chọn máy chủ", "选择服务器"},
    {"Quality", "Chất lượng", "画质"},
    {"%1 available", "%1 mục khả dụng", "%1 个可用"},
    {"%1 track", "%1 rãnh phụ đề", "%1 条轨道"},
    {"%1 tracks", "%1 rãnh phụ đề", "%1 条轨道"},
    {"Off", "Tắt", "关闭"},
    {"Subtitle delay", "Độ trễ phụ đề", "字幕延迟"},
    {"All Languages", "Tất cả ngôn ngữ", "所有语言"},
    {"AUTO", "TỰ ĐỘNG", "自动"},
    {"Fastest (Auto-detected)", "Nhanh nhất (tự động phát hiện)", "最快源（自动测速）"},
    {"PLAYING", "ĐANG PHÁT", "播放中"},
    {"Switched to %1", "Đã chuyển sang %1", "已切换至 %1"},
    {"Quality set to %1p", "Đã chuyển chất lượng sang %1p", "已切换至 %1p 画质"},
    {"Audio switched to %1", "Đã chuyển âm thanh sang %1", "音轨已切换至 %1"},
    {"Switched to Dubbed (DUB)", "Đã chuyển sang bản lồng tiếng (DUB)", "已切换为配音 (DUB)"},
    {"Switched to Subtitled (SUB)", "Đã chuyển sang bản phụ đề (SUB)", "已切换为原声字幕 (SUB)"},
    {"Back", "Quay lại", "返回"},
    {"OK play/pause · ←/→ seek · Back exit", "OK để phát/tạm dừng · ←/→ để tua · Quay lại để thoát",
     "确定键播放/暂停 · ←/→ 快退/快进 · 返回键退出"},
    {"Close", "Đóng", "关闭"},
    {"Servers", "Máy chủ", "服务器"},
    {"Episodes", "Các tập", "剧集"},
    {"Search language...", "Tìm kiếm ngôn ngữ...", "搜索语言..."},
    {"Subtitles earlier (-0.5s)", "Phụ đề sớm hơn (-0,5 giây)", "字幕提前 0.5 秒"},
    {"Subtitles later (+0.5s)", "Phụ đề muộn hơn (+0,5 giây)", "字幕延后 0.5 秒"},
    {"Reset subtitle delay", "Đặt lại độ trễ phụ đề", "重置字幕延迟"},
    {"Episode %1", "Tập %1", "第 %1 集"},
    {"Skip %1", "Bỏ qua %1", "跳过%1"},
    {"This stream can't be played: its format (DASH) isn't supported.",
     "Không thể phát luồng này: định dạng của nó (DASH) không được hỗ trợ.", "无法播放此视频流：不支持其格式（DASH）。"},
    {"This stream was blocked: it leads to a local, private or insecure address.",
     "Luồng này đã bị chặn: nó dẫn đến một địa chỉ cục bộ, riêng tư hoặc không an toàn.",
     "此视频流已被阻止：它指向本地、私有或不安全的地址。"},
    {"This stream was blocked: it can't be played safely.", "Luồng này đã bị chặn: không thể phát nó một cách an toàn.",
     "此视频流已被阻止：无法安全地播放。"},
};

// Compares the number of rows with the last enumerator's value plus one. An enumerator inserted in
// the middle without its row raises the last value by one and stops the build, as does a row too
// many. Two swapped rows keep the count and are not noticed. When a text is added at the very end,
// its enumerator has to be named here in place of the current one, or the check no longer covers
// the whole enum.
static_assert(std::size(kTexts) == static_cast<std::size_t>(PlayerText::streamRefusedUnsafe) + 1);

}  // namespace

// The result is a fresh QString on each call, so callers can fill its placeholders without
// touching the table.
QString playerText(PlayerText text, std::string_view locale) {
    // The index is not checked at run time; it relies on the assertion above and on callers
    // passing a declared enumerator.
    const std::string_view value = localized(kTexts[static_cast<int>(text)], locale);
    // The length is passed along because a string_view need not end in a null character. The
    // Vietnamese and Chinese columns need a UTF-8 conversion, as a Latin-1 one would garble them.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString animeAudioModeLabel(std::string_view mode, std::string_view locale) {
    // The comparison is exact and case-sensitive, so "DUB" or an empty mode gets the "sub" label.
    const bool dub = mode == "dub";
    const QString word = playerText(dub ? PlayerText::modeDub : PlayerText::modeSub, locale);
    // The code is the same in each language, unlike the word looked up above.
    const QString code = dub ? QStringLiteral("DUB") : QStringLiteral("SUB");
    // The prefix text brings its own colon, so only a space is added between it and the word.
    QString label = playerText(PlayerText::audioPrefix, locale) + QLatin1Char(' ') + word;
    // The texts are compared, not the locale: the English and Vietnamese words are the codes
    // themselves, so "SUB" stays alone, while the Chinese word differs and gets " (SUB)" after it.
    // Changing a mode word in the table therefore changes whether the code is shown.
    if (word != code) label += QStringLiteral(" (") + code + QLatin1Char(')');
    return label;
}

}  // namespace zelvik::app
