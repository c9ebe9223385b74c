/*
 * Builds the one-line messages about saved data that was reset or cannot be saved. One table holds
 * both the sentences and the display names of the boxes; boxesNotice collects the names of the
 * given boxes and puts them into the chosen sentence.
 */
#include "core/storage/hive_storage/storage_notice.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "l10n/text_table.hpp"

#include <QStringList>

#include <algorithm>

namespace zelvik::app {

namespace {

// Each row is a key followed by the English, Vietnamese and Chinese text. Every sentence must keep
// {boxes} exactly as written, since it is replaced as plain text. A box without a row here is left
// out of the message, so a new box needs one, and the place of its row decides where it is named.
constexpr KeyedText kTexts[] = {
    {"notice", "Some saved data could not be read and was reset: {boxes}. The damaged file was kept.",
     "Không đọc được một số dữ liệu đã lưu nên đã đặt lại: {boxes}. Tệp bị hỏng vẫn được giữ lại.",
     "部分已保存的数据无法读取，已重置：{boxes}。损坏的文件已保留。"},
    {"no-space",
     "Not enough space to save {boxes}. Changes made now will be lost when the app closes; free up some space "
     "and restart the app.",
     "Không đủ dung lượng để lưu {boxes}. Các thay đổi từ bây giờ sẽ mất khi đóng ứng dụng; hãy giải phóng "
     "dung lượng rồi khởi động lại ứng dụng.",
     "存储空间不足，无法保存{boxes}。现在所做的更改将在关闭应用后丢失；请释放一些空间后重新启动应用。"},
    {"unsaved", "Couldn't save {boxes}. Changes made now will be lost when the app closes.",
     "Không thể lưu {boxes}. Các thay đổi từ bây giờ sẽ mất khi đóng ứng dụng.",
     "无法保存{boxes}。现在所做的更改将在关闭应用后丢失。"},
    {kSettingsBoxName, "settings", "cài đặt", "设置"},
    {kFavoritesBoxName, "My List", "Danh sách của tôi", "我的片单"},
    {kHistoryBoxName, "watch history", "lịch sử xem", "观看记录"},
    {kPlaybackBoxName, "playback positions", "vị trí phát", "播放进度"},
    {kHomeFeedBoxName, "home page cache", "bộ nhớ đệm trang chủ", "首页缓存"},
};

// The notice `key` naming `boxes`; empty without boxes.
QString boxesNotice(const char* key, const std::vector<std::string>& boxes, const QString& locale) {
    if (boxes.empty()) return {};
    // In the table's order, whatever order the boxes were found in.
    QStringList names;
    // In English, the history and settings boxes give "settings, watch history", whichever was
    // found first.
    for (const KeyedText& row : kTexts)
        if (std::find(boxes.begin(), boxes.end(), row.key) != boxes.end())
            names.append(localizedText(kTexts, row.key, locale));
    // The names are joined with a comma and a space in every language.
    return localizedText(kTexts, key, locale).replace(QLatin1String("{boxes}"), names.join(QLatin1String(", ")));
}

}  // namespace

QString storageResetNotice(const std::vector<std::string>& resetBoxes, const QString& locale) {
    return boxesNotice("notice", resetBoxes, locale);
}

// The lack of space is said of all the boxes together; there is no separate reason for each.
QString storageUnsavedNotice(const std::vector<std::string>& unsavedBoxes, bool noSpace, const QString& locale) {
    return boxesNotice(noSpace ? "no-space" : "unsaved", unsavedBoxes, locale);
}

}  // namespace zelvik::app
