#include "core/storage/hive_storage/storage_notice.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "l10n/text_table.hpp"

#include <QStringList>

#include <algorithm>

namespace zelvik::app {

namespace {

constexpr KeyedText kTexts[] = {
    {"notice", "Some saved data could not be read and was reset: {boxes}. The damaged file was kept.",
     "Không đọc được một số dữ liệu đã lưu nên đã đặt lại: {boxes}. Tệp bị hỏng vẫn được giữ lại.",
     "部分已保存的数据无法读取，已重置：{boxes}。损坏的文件已保留。"},
    {kSettingsBoxName, "settings", "cài đặt", "设置"},
    {kFavoritesBoxName, "My List", "Danh sách của tôi", "我的片单"},
    {kHistoryBoxName, "watch history", "lịch sử xem", "观看记录"},
    {kPlaybackBoxName, "playback positions", "vị trí phát", "播放进度"},
    {kHomeFeedBoxName, "home page cache", "bộ nhớ đệm trang chủ", "首页缓存"},
};

}  // namespace

QString storageResetNotice(const std::vector<std::string>& resetBoxes, const QString& locale) {
    if (resetBoxes.empty()) return {};
    // In the table's order, whatever order the boxes were found in.
    QStringList names;
    for (const KeyedText& row : kTexts)
        if (std::find(resetBoxes.begin(), resetBoxes.end(), row.key) != resetBoxes.end())
            names.append(localizedText(kTexts, row.key, locale));
    return localizedText(kTexts, "notice", locale).replace(QLatin1String("{boxes}"), names.join(QLatin1String(", ")));
}

}  // namespace zelvik::app
