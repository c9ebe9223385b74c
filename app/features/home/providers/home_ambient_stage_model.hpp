// The ambient stage's state: the selected category, the active title or live item of the
// preview, and the glow's tint taken from the active artwork through the palette service
// (cached colours at once; an answer for an address no longer active is dropped).
#pragma once

#include "core/theme/app_skin.hpp"
#include "features/home/providers/home_stage_model.hpp"

#include <QColor>
#include <qcoro/qcorotask.h>

#include <functional>

namespace zelvik::app {

// Where the tint comes from; the app's palette service unless a test gives another.
struct AmbientPalette {
    std::function<std::optional<Argb>(const std::string& url)> cached;
    std::function<QCoro::Task<Argb>(std::string url, Argb fallback)> resolve;
    static AmbientPalette service();
};

class AmbientStageModel : public HomeStageModel {
    Q_OBJECT
    QML_ELEMENT
    // The offered categories in order: "name", "label", "live".
    Q_PROPERTY(QVariantList categories READ categories NOTIFY changed)
    Q_PROPERTY(QString category READ category NOTIFY changed)
    // What the preview shows: "kind" ("media", "sports", "channel"; "" for nothing), "payload",
    // "key", "eyebrow", "title", "overview", "line2", "artUrl", "posterUrl".
    Q_PROPERTY(QVariantMap preview READ preview NOTIFY changed)
    // The key of the preview's title while no live item is active, else "".
    Q_PROPERTY(QString activeKey READ activeKey NOTIFY changed)
    // The shelf: "media" (cards "payload", "title", "posterUrl"), "live" (cards "payload",
    // "kind", "name", "subtitle", "artUrl"), "failed" or "empty".
    Q_PROPERTY(QString shelfState READ shelfState NOTIFY changed)
    Q_PROPERTY(QString shelfSection READ shelfSection NOTIFY changed)
    Q_PROPERTY(zelvik::app::StageListModel* shelf READ shelf CONSTANT)
    // The resolved accent of the active artwork; invalid while the skin's accent stands in.
    Q_PROPERTY(QColor tint READ tint NOTIFY tintChanged)
    Q_PROPERTY(bool hasTint READ hasTint NOTIFY tintChanged)
    // The skin's accent, the fallback of palette requests.
    Q_PROPERTY(QColor accent READ accent WRITE setAccent NOTIFY accentChanged)

public:
    explicit AmbientStageModel(QObject* parent = nullptr);

    void setPalette(AmbientPalette palette) { m_palette = std::move(palette); }

    QVariantList categories() const;
    QString category() const { return QString::fromLatin1(ambientCategoryName(m_category)); }
    QVariantMap preview() const;
    QString activeKey() const;
    QString shelfState() const;
    QString shelfSection() const;
    StageListModel* shelf() { return &m_shelf; }
    QColor tint() const { return m_tint ? QColor::fromRgba(*m_tint) : QColor(); }
    bool hasTint() const { return m_tint.has_value(); }
    QColor accent() const { return QColor::fromRgba(m_accent); }
    void setAccent(const QColor& accent);
    const std::string& paletteUrl() const { return m_paletteUrl; }
    std::optional<Argb> tintValue() const { return m_tint; }
    const std::optional<MediaItem>& activeItem() const { return m_activeItem; }

    Q_INVOKABLE void selectCategory(const QString& name);
    Q_INVOKABLE void focusMediaItem(const QVariant& item);
    // The live card at `index` of the live shelf.
    Q_INVOKABLE void focusLiveItem(int index);

Q_SIGNALS:
    void changed();
    void tintChanged();
    void accentChanged();

protected:
    void update(bool feedChanged) override;
    void refreshTexts() override { rebuild(); }

private:
    struct LiveItem {
        bool sports = true;
        int index = 0;  // in its input list
        std::string key;
    };
    std::vector<LiveItem> liveItems() const;
    std::optional<MediaItem> shownItem() const;
    void syncPalette(Argb fallback);
    void rebuild();

    AmbientPalette m_palette;
    AmbientCategory m_category = AmbientCategory::spotlight;
    std::optional<MediaItem> m_activeItem;
    std::optional<LiveItem> m_activeLive;
    std::optional<Argb> m_tint;
    std::string m_paletteUrl;
    std::optional<Argb> m_lastAccent;
    Argb m_accent = 0xFFE50914;
    bool m_started = false;
    bool m_shelfLive = false;  // the shelf's rows are live items (else titles)
    StageListModel m_shelf;
};

}  // namespace zelvik::app
