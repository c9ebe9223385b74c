// The settings screen's texts in three languages and the small rules that pick its labels.
#pragma once

#include "core/storage/hive_storage/app_settings.hpp"
#include "l10n/text_table.hpp"

#include <QDateTime>
#include <QString>

#include <optional>
#include <span>
#include <string_view>

namespace zelvik::app {

// Every text the screen and its four dialogs define, by key.
std::span<const KeyedText> settingsTexts();

// "Auto", "Compact" or "Expanded" in the language of `locale`.
QString navLayoutLabel(NavLayoutMode mode, const QString& locale);
// "Fast", "Balanced" or "Thorough".
QString selectionSpeedLabel(StreamSelectionSpeed speed, const QString& locale);
// The navigation layout after `mode`: auto, compact, expanded, then auto again.
NavLayoutMode nextNavLayoutMode(NavLayoutMode mode);

// The language card's value: "中文" for "zh", "VI" for "vi", else "EN".
QString localeBadge(const QString& code);
// "en" gives "zh", "zh" gives "vi", any other code "en".
QString nextLocaleCode(const QString& code);

// "DUB" for "dub", else "SUB", in the language of `locale` and upper case.
QString animeAudioLabel(const QString& audio, const QString& locale);
// "sub" for "dub", else "dub".
QString nextAnimeAudio(const QString& audio);

// A stored server counts when it is not blank.
bool isPreferredServerSet(const QString& server);

// "09:05": hours and minutes of the local time, two digits each, 24-hour.
QString syncTimeText(const QDateTime& at);
// "Last synced: 09:05" (local time, 24-hour), or "Not synced yet" without a time.
QString lastSyncedDescription(const std::optional<QDateTime>& lastSyncedAt, const QString& locale);

// "v1.4.0 (27)"; "v1.0.2" when the version could not be read.
QString versionLabel(const std::optional<QString>& version, const std::optional<QString>& buildNumber);
inline constexpr const char* kFallbackVersionLabel = "v1.0.2";

// The account card's title: the user's name, or the e-mail when the name is empty.
QString accountTitle(const QString& name, const QString& email);

// An address without its scheme ("t.me/zelviktv"), and its host name.
QString withoutScheme(const QString& address);
QString hostOf(const QString& address);

}  // namespace zelvik::app
