// The AniList entry dialog's state: the status, progress and score being edited for one anime,
// and Save and Remove through the app's AniList list (which updates its own entries first, so
// every screen following the list moves at once). Both end with `finished`, whatever AniList
// answered.
//
//   TvAnilistEntryEditor { id: editor; locale: AppTheme.locale; onFinished: dialog.close() }
//   Component.onCompleted: editor.open(dialog, item, totalEpisodes, withExisting)
#pragma once

#include "features/detail/shared/anilist_entry_edit.hpp"

#include "core/models/media_item.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvik::app {

class AppContainer;

class TvAnilistEntryEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY changed)
    // {label, selected} in AniList's order: current, planning, completed, paused, dropped, repeating
    Q_PROPERTY(QVariantList statuses READ statuses NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString scoreText READ scoreText NOTIFY changed)
    Q_PROPERTY(bool canDecreaseProgress READ canDecreaseProgress NOTIFY changed)
    Q_PROPERTY(bool canIncreaseProgress READ canIncreaseProgress NOTIFY changed)
    Q_PROPERTY(bool canDecreaseScore READ canDecreaseScore NOTIFY changed)
    Q_PROPERTY(bool canIncreaseScore READ canIncreaseScore NOTIFY changed)
    // True when the dialog was opened with an existing entry ("Remove from list" shown).
    Q_PROPERTY(bool hasExisting READ hasExisting NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)

public:
    explicit TvAnilistEntryEditor(QObject* parent = nullptr);
    ~TvAnilistEntryEditor() override;

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QVariantList statuses() const;
    QString progressText() const { return QString::fromStdString(m_edit.progressText()); }
    QString scoreText() const { return QString::fromStdString(m_edit.scoreText()); }
    bool canDecreaseProgress() const { return !m_saving && m_edit.canDecreaseProgress(); }
    bool canIncreaseProgress() const { return !m_saving && m_edit.canIncreaseProgress(); }
    bool canDecreaseScore() const { return !m_saving && m_edit.canDecreaseScore(); }
    bool canIncreaseScore() const { return !m_saving && m_edit.canIncreaseScore(); }
    bool hasExisting() const { return m_hasExisting; }
    bool saving() const { return m_saving; }
    QVariantMap texts() const;

    // Starts editing the anime `item`: from its current list entry when `withExisting`, with
    // `totalEpisodes` (below 1: unknown). `context` finds the app's providers.
    Q_INVOKABLE void open(QQuickItem* context, const QVariantMap& item, int totalEpisodes, bool withExisting);
    Q_INVOKABLE void selectStatus(int index);
    Q_INVOKABLE void adjustProgress(int step);
    Q_INVOKABLE void adjustScore(double step);
    Q_INVOKABLE void save();
    Q_INVOKABLE void remove();

    // For tests: the same editor over a container.
    void openWith(AppContainer& app, MediaItem item, std::optional<std::int64_t> totalEpisodes, bool withExisting);
    const AnilistEntryEdit& edit() const { return m_edit; }

Q_SIGNALS:
    void changed();
    // Save or Remove has finished (the result is not shown).
    void finished();

private:
    QCoro::Task<> write(bool removing);

    AppContainer* m_app = nullptr;
    MediaItem m_item;
    AnilistEntryEdit m_edit;
    bool m_hasExisting = false;
    bool m_saving = false;
    QString m_locale = QStringLiteral("en");
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app
