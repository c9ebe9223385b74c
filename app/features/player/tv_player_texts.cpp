/*
 * Looks up a text in a constant table, with the enum value as the row and the language as the
 * column. Rows must therefore stay in the order of TvPlayerText, and a new enumerator needs its
 * row at the same place.
 */
#include "features/player/tv_player_texts.hpp"

namespace zelvik::app {

QString tvPlayerText(TvPlayerText text, std::string_view locale) {
    struct Row {
        const char* en;
        const char* vi;
        const char* zh;
    };
    static constexpr Row rows[] = {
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
        {"Play", "Phát", "播放"},
        {"Cancel", "Hủy", "取消"},
        {"Season Completed", "Đã xem hết mùa này", "本季已完结"},
        {"Loading video...", "Đang tải video...", "视频加载中..."},
        {"Next Episode", "Tập tiếp theo", "下一集"},
        {"Back to Anime", "Quay lại anime", "返回动漫"},
        {"Back to Series", "Quay lại phim bộ", "返回剧集"},
    };
    // For example, skipped has the value 6 and so picks the seventh row, whose %1 is left for the
    // caller to fill.
    const Row& row = rows[static_cast<int>(text)];
    // Only the first two characters count, and case matters: "zh-CN" gives Chinese, while "ZH" or
    // an empty locale gives English.
    const char* chosen = locale.substr(0, 2) == "zh" ? row.zh : locale.substr(0, 2) == "vi" ? row.vi : row.en;
    return QString::fromUtf8(chosen);
}

}  // namespace zelvik::app
