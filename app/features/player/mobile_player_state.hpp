// The touch layout's player state: the TV state's start, recovery, progress and subtitle logic in
// its mobile form (no runtime check, snack bars instead of the toast line, saves every 10 s, the
// countdown started near the end), plus the HUD sheet that gathers every option, the upward
// fling that opens it, the controls' auto-hide and the skip button's interval.
#pragma once

#include "features/player/tv_player_state.hpp"

#include <QPointer>
#include <QQuickItem>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

// One row of the HUD sheet; `choose` runs on a tap.
struct MobileSheetRow {
    QString key;     // element key ("mobile_hud_server_auto", ...), empty for rows without one
    QString kind;    // "off", "language", "allLanguages", "track", "auto", "source", "quality",
                     // "mode", "rendition", "divider", "episode"
    QString label;
    QString detail;  // second line: overview, language, "Fastest (Auto-detected)"
    QString badge;
    int number = 0;  // episode rows: the episode number
    bool marked = false;
    std::function<void()> choose;
};

class MobileVideoPlayerState : public TvVideoPlayerState {
    Q_OBJECT
    Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY changed)
    Q_PROPERTY(QString sheetSection READ sheetSectionName NOTIFY changed)
    // [{name, label, icon, current}] in the offered order.
    Q_PROPERTY(QVariantList sheetTabs READ sheetTabList NOTIFY changed)
    // [{key, kind, label, detail, badge, number, marked}]
    Q_PROPERTY(QVariantList sheetRows READ sheetRowList NOTIFY changed)
    Q_PROPERTY(QString sheetSearch READ sheetSearch WRITE setSheetSearch NOTIFY changed)
    Q_PROPERTY(bool languageExpanded READ languageExpanded NOTIFY changed)
    // The subtitle delay row: shown only while a subtitle is active.
    Q_PROPERTY(bool delayRowShown READ delayRowShown NOTIFY changed)
    Q_PROPERTY(QString delayText READ delayText NOTIFY changed)
    Q_PROPERTY(bool delayResetEnabled READ delayResetEnabled NOTIFY changed)
    // The interval the skip button offers; empty without one.
    Q_PROPERTY(QString skipLabel READ skipLabel NOTIFY changed)
    Q_PROPERTY(QVariantMap mobileTexts READ mobileTexts NOTIFY changed)
    // Where snack bars show; none: no snack bars.
    Q_PROPERTY(QQuickItem* snackBarContext READ snackBarContext WRITE setSnackBarContext NOTIFY changed)

public:
    MobileVideoPlayerState(TvPlayerParams params, std::shared_ptr<TvPlayerEnvironment> environment,
                           QObject* parent = nullptr);

    // End of a pan on the video with its velocity (logical px/s): an upward fling (faster than
    // 250 px/s up, at most 150 px/s sideways) pauses and opens the sheet on the subtitles.
    Q_INVOKABLE void handleScaleEnd(double velocityX, double velocityY);
    // Opens the sheet on `section` (a PlayerHudSection), else the first offered; nothing when no
    // section is offered.
    Q_INVOKABLE void showUnifiedHudSheet(int section = 0);
    // Pauses a playing video (saving first) and shows the controls.
    Q_INVOKABLE void pauseAndShowHudBar();
    // Restarts the 4 s hide timer of the controls.
    Q_INVOKABLE void scheduleControlsAutoHide();
    // A floating snack bar of 2 s; nothing without a snack-bar context.
    void showPlayerToast(const QString& text);
    std::chrono::milliseconds currentPlaybackPosition() const;

    // The sheet: a tab, the search text, a row, closing (true: the video plays again).
    Q_INVOKABLE void chooseSheetSection(const QString& name);
    Q_INVOKABLE void chooseSheetRow(int index);
    Q_INVOKABLE void closeSheet(bool resume = false);
    Q_INVOKABLE void nudgeDelay(int steps) { nudgeSubtitleOffset(steps); }
    Q_INVOKABLE void resetDelay() { nudgeSubtitleOffset(int(-subtitleOffset().count() / 500)); }
    // Skips the interval the skip button offers.
    Q_INVOKABLE void skipActiveInterval();
    Q_INVOKABLE void togglePlay();
    // A tap on the video: hidden controls show (and hide again after 4 s of playing); shown
    // controls play or pause.
    Q_INVOKABLE void tapVideo();
    // The error view's Retry: a fresh start at the position playback failed at.
    Q_INVOKABLE void retry();
    // The Up Next card's Cancel: no countdown again for this episode.
    Q_INVOKABLE void cancelUpNext();

    // The mobile switches.
    Q_INVOKABLE void playEpisode(int index);
    Q_INVOKABLE void selectSource(int index);
    QCoro::Task<> switchResolution(int height);
    Q_INVOKABLE void switchHlsAudioTrack(int index);
    Q_INVOKABLE void setAnimeAudioMode(const QString& mode);
    // The sheet's AUTO row: a fresh measured selection at the current position.
    QCoro::Task<> reselectFastestStream();

    bool sheetOpen() const { return m_sheetOpen; }
    PlayerHudSection sheetSection() const { return m_sheetSection; }
    QString sheetSectionName() const { return QString::fromLatin1(hudSectionName(m_sheetSection)); }
    QVariantList sheetTabList() const;
    std::vector<MobileSheetRow> sheetRows();
    QVariantList sheetRowList();
    QString sheetSearch() const { return m_sheetSearch; }
    void setSheetSearch(const QString& text);
    bool languageExpanded() const { return m_expandedLanguage.has_value(); }
    bool delayRowShown() const { return m_sheetOpen && activeSubtitle().has_value() && !m_expandedLanguage; }
    QString delayText() const;
    bool delayResetEnabled() const { return subtitleOffset().count() != 0; }
    QString skipLabel() const;
    const std::optional<SkipInterval>& activeSkipInterval() const { return m_activeSkipInterval; }
    bool autoplayCancelled() const { return m_autoplayCancelled; }
    QVariantMap mobileTexts() const;
    QQuickItem* snackBarContext() const { return m_snackBarContext; }
    void setSnackBarContext(QQuickItem* item);
    // Snack bars shown, oldest first (for tests).
    const std::vector<QString>& snackBars() const { return m_snackBars; }

protected:
    void afterHandOver() override;
    void showSlowConnectionNotice() override;
    void videoPlayerListener() override;
    void savePlaybackProgress(bool forceClear = false) override;
    void playNextEpisode() override;
    void handleRuntimeFailure() override;

private:
    void startAutoplayCountdown();
    void updateActiveSkipInterval(std::chrono::milliseconds position);
    void showSnackBar(const QString& text, std::chrono::milliseconds duration, bool slowNotice);
    void closeSheetQuietly();

    bool m_sheetOpen = false;
    PlayerHudSection m_sheetSection = PlayerHudSection::subtitles;
    QString m_sheetSearch;
    std::optional<std::string> m_expandedLanguage;
    std::vector<MobileSheetRow> m_rows;
    QPointer<QQuickItem> m_snackBarContext;
    std::vector<QString> m_snackBars;
    std::optional<std::chrono::steady_clock::time_point> m_lastMobileSave;
};

}  // namespace zelvik::app
