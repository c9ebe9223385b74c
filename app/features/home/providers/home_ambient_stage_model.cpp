/*
 * Drives the home screen's ambient stage: a chosen category, the shelf of cards below it, the
 * title or live item shown, and a tint taken from that item's artwork. New inputs and the user's
 * choices first settle m_category, m_activeItem and m_activeLive, then call rebuild, which refills
 * the shelf and emits changed, and last syncPalette, which finds the tint. A live item covers the
 * title while it is set, and the title underneath is kept for later. The tint may arrive after the
 * call has returned, so it is matched against m_paletteUrl before it is used.
 */
#include "features/home/providers/home_ambient_stage_model.hpp"

#include "core/models/qml_values.hpp"
#include "core/theme/artwork_palette_service.hpp"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>

namespace zelvik::app {

// Both functions fetch the service when they are called, not when the palette is built.
AmbientPalette AmbientPalette::service() {
    return {[](const std::string& url) { return ArtworkPaletteService::instance().cachedColor(url); },
            [](std::string url, Argb fallback) {
                return ArtworkPaletteService::instance().resolveAccentColor(std::move(url), fallback);
            }};
}

AmbientStageModel::AmbientStageModel(QObject* parent) : HomeStageModel(parent), m_palette(AmbientPalette::service()) {
    // m_shelf is a member of this object, so the QML engine must not take ownership of it and
    // delete it.
    QQmlEngine::setObjectOwnership(&m_shelf, QQmlEngine::CppOwnership);
}

// Events come first, then channels, and `index` counts within the item's own list: with 3 events,
// entry 4 is channel 1. The position in the key, as in "channel_abc_1", keeps two entries with the
// same id apart.
std::vector<AmbientStageModel::LiveItem> AmbientStageModel::liveItems() const {
    std::vector<LiveItem> out;
    const HomeStageInputs& in = inputs();
    for (std::size_t i = 0; i < in.events.size(); ++i)
        out.push_back({true, int(i), "sports_" + in.events[i].id + "_" + std::to_string(i)});
    for (std::size_t i = 0; i < in.channels.size(); ++i)
        out.push_back({false, int(i), "channel_" + in.channels[i].id + "_" + std::to_string(i)});
    return out;
}

// Looks only at titles. Until one has been picked, the spotlight's initial item from the current
// inputs stands in.
std::optional<MediaItem> AmbientStageModel::shownItem() const {
    return m_activeItem ? m_activeItem : ambientInitialSpotlightItem(inputs());
}

void AmbientStageModel::setAccent(const QColor& accent) {
    const Argb value = accent.rgba();
    // m_lastAccent is empty until the first update, so before that even an unchanged accent is
    // announced.
    if (value == m_accent && m_lastAccent) return;
    m_accent = value;
    Q_EMIT accentChanged();
    // A dependency change: a new skin accent re-synchronises with it as the fallback.
    if (m_started && m_lastAccent != value) {
        m_lastAccent = value;
        syncPalette(value);
    }
}

void AmbientStageModel::update(bool) {
    const HomeStageInputs& in = inputs();
    // Runs once, on the first inputs, and sets the title and accent that later calls compare with.
    if (!m_started) {
        m_started = true;
        m_activeItem = ambientInitialSpotlightItem(in);
        m_lastAccent = m_accent;
    }
    const std::vector<AmbientCategory> offered = ambientAvailableCategories(in);
    // The chosen category can vanish with new inputs, for example when its list runs empty. The
    // stage then goes back to the spotlight and its initial item, and any live item is dropped.
    if (std::find(offered.begin(), offered.end(), m_category) == offered.end()) {
        m_category = AmbientCategory::spotlight;
        m_activeLive.reset();
        m_activeItem = ambientInitialSpotlightItem(in);
    } else if (m_category != AmbientCategory::live && !m_activeItem) {
        // Fills in a title only when none is set, so new inputs do not replace the one the user is
        // looking at.
        const std::vector<MediaItem>& items = ambientItemsFor(in, m_category);
        if (!items.empty()) m_activeItem = items.front();
    }
    // A live item whose list changed is found again by key; gone, the title shows again.
    if (m_activeLive) {
        // Has to happen before rebuild: preview and syncPalette use the stored index on the input
        // lists without a range check, so it must belong to the current lists when changed is
        // emitted.
        const std::vector<LiveItem> live = liveItems();
        auto it = std::find_if(live.begin(), live.end(), [&](const LiveItem& l) { return l.key == m_activeLive->key; });
        if (it == live.end()) m_activeLive.reset();
        else m_activeLive = *it;
    }
    rebuild();
    syncPalette(m_lastAccent.value_or(m_accent));
}

void AmbientStageModel::selectCategory(const QString& name) {
    const std::optional<AmbientCategory> category = ambientCategoryNamed(name.toStdString());
    // Choosing the current category again does nothing, so the focused item is kept.
    if (!category || *category == m_category) return;
    m_category = *category;
    if (m_category == AmbientCategory::live) {
        const std::vector<LiveItem> live = liveItems();
        // m_activeItem is left alone, so with no live items the last title stays on the stage.
        m_activeLive = live.empty() ? std::nullopt : std::optional<LiveItem>(live.front());
    } else {
        m_activeLive.reset();
        const std::vector<MediaItem>& items = ambientItemsFor(inputs(), m_category);
        // A category without items also keeps the previous title.
        if (!items.empty()) m_activeItem = items.front();
    }
    rebuild();
    syncPalette(m_accent);
}

void AmbientStageModel::focusMediaItem(const QVariant& value) {
    std::optional<MediaItem> item = mediaItemFromQml(value);
    if (!item) return;
    // The title already shown needs no work, but with a live item over it the same title is a real
    // change: the live item has to go.
    if (!m_activeLive && m_activeItem && homeItemKey(*m_activeItem) == homeItemKey(*item)) return;
    m_activeLive.reset();
    m_activeItem = std::move(item);
    rebuild();
    syncPalette(m_accent);
}

// The index is a shelf row. rebuild makes the live rows from the same liveItems order, so both
// count alike; an index outside the list is ignored.
void AmbientStageModel::focusLiveItem(int index) {
    const std::vector<LiveItem> live = liveItems();
    if (index < 0 || index >= int(live.size())) return;
    m_activeLive = live[std::size_t(index)];
    rebuild();
    syncPalette(m_accent);
}

// Picks the active artwork's address, then tries in order: tint already set, cached colour,
// asynchronous resolve. `fallback` is used only in the last case.
void AmbientStageModel::syncPalette(Argb fallback) {
    std::string url;
    if (m_activeLive) {
        const HomeStageInputs& in = inputs();
        url = m_activeLive->sports ? stageWebImage(in.events[std::size_t(m_activeLive->index)].thumbnailUrl)
                                   : stageWebImage(in.channels[std::size_t(m_activeLive->index)].logoUrl);
    } else if (std::optional<MediaItem> item = shownItem()) {
        url = stagePreviewArtUrl(*item);
    }
    // Without a tint the same address goes through again, so a colour cached in the meantime is
    // picked up.
    if (url == m_paletteUrl && m_tint) return;
    // Set before resolving starts, as the coroutine compares its own address with this one to see
    // whether its result still counts.
    m_paletteUrl = url;
    auto setTint = [this](std::optional<Argb> tint) {
        if (tint == m_tint) return;
        m_tint = tint;
        Q_EMIT tintChanged();
    };
    if (url.empty()) {
        setTint(std::nullopt);
        return;
    }
    if (std::optional<Argb> cached = m_palette.cached ? m_palette.cached(url) : std::nullopt) {
        setTint(cached);
        return;
    }
    // Clears the previous artwork's tint, so it does not stay on while the new colour is being
    // worked out.
    setTint(std::nullopt);
    if (!m_palette.resolve) return;
    // The lambda captures nothing and takes all it needs as parameters: those are copied into the
    // coroutine and outlive the first suspension, while captures would go with the temporary
    // lambda. The QPointer turns null if the model is destroyed while waiting.
    [](QPointer<AmbientStageModel> self, std::string url, QCoro::Task<Argb> resolving) -> QCoro::Task<> {
        const Argb colour = co_await resolving;
        // Dropped when the stage went away or another artwork became active meanwhile.
        if (!self || self->m_paletteUrl != url || self->m_tint == colour) co_return;
        self->m_tint = colour;
        Q_EMIT self->tintChanged();
    }(QPointer<AmbientStageModel>(this), url, m_palette.resolve(url, fallback));
}

QVariantList AmbientStageModel::categories() const {
    // Text keys indexed by the category's enum value, so they must stay in the order of
    // AmbientCategory, and a new category needs its key at the same place.
    static const char* labels[] = {"spotlight", "continue", "movies", "tvShows", "anime", "asianDrama", "liveCategory"};
    QVariantList out;
    const std::string locale = localeCode();
    for (AmbientCategory c : ambientAvailableCategories(inputs()))
        out.push_back(QVariantMap{{"name", QString::fromLatin1(ambientCategoryName(c))},
                                  {"label", qs(homeStageText(labels[std::size_t(c)], locale))},
                                  {"live", c == AmbientCategory::live}});
    return out;
}

QVariantMap AmbientStageModel::preview() const {
    QVariantMap out;
    const std::string locale = localeCode();
    const HomeStageInputs& in = inputs();
    // A live item goes before the title. The keys in the map depend on the kind: "line2" comes
    // with live items, "overview" and "posterUrl" with titles.
    if (m_activeLive) {
        if (m_activeLive->sports) {
            const SportsEvent& e = in.events[std::size_t(m_activeLive->index)];
            // "A vs B" needs both names to be present and not empty; otherwise the line falls back
            // to the on-air text.
            const bool teams = e.team1Name && !e.team1Name->empty() && e.team2Name && !e.team2Name->empty();
            out.insert("kind", "sports");
            out.insert("payload", eventAt(m_activeLive->index));
            out.insert("eyebrow", qs((e.league && !e.league->empty() ? *e.league : e.category) + " · " +
                                     homeStageText("live", locale)));
            out.insert("title", qs(e.name));
            out.insert("line2", qs(teams ? *e.team1Name + " vs " + *e.team2Name : homeStageText("onAirNow", locale)));
            out.insert("artUrl", qs(stageWebImage(e.thumbnailUrl)));
        } else {
            const IptvChannel& c = in.channels[std::size_t(m_activeLive->index)];
            out.insert("kind", "channel");
            out.insert("payload", channelAt(m_activeLive->index));
            // The number is added only when there is one: "News · #12", else "News".
            out.insert("eyebrow", qs(c.group + (c.channelNumber && !c.channelNumber->empty() ? " · #" + *c.channelNumber
                                                                                              : std::string())));
            out.insert("title", qs(c.name));
            out.insert("line2", qs(homeStageText("liveTvDial", locale)));
            out.insert("artUrl", qs(stageWebImage(c.logoUrl)));
        }
        out.insert("key", qs(m_activeLive->key));
        return out;
    }
    const std::optional<MediaItem> item = shownItem();
    if (!item) {
        // With nothing to show the map holds just an empty kind, so a reader has to check it
        // before the other keys.
        out.insert("kind", "");
        return out;
    }
    out.insert("kind", "media");
    out.insert("payload", mediaItemToQml(*item));
    out.insert("key", qs(homeItemKey(*item)));
    out.insert("eyebrow", qs(ambientMediaEyebrow(*item)));
    out.insert("title", qs(item->title));
    out.insert("overview", qs(item->overview));
    out.insert("artUrl", qs(stagePreviewArtUrl(*item)));
    out.insert("posterUrl", qs(stagePosterUrl(*item)));
    return out;
}

QString AmbientStageModel::activeKey() const {
    // Empty while a live item is shown, so the title kept underneath is not reported as active.
    if (m_activeLive) return {};
    const std::optional<MediaItem> item = shownItem();
    return item ? qs(homeItemKey(*item)) : QString();
}

QString AmbientStageModel::shelfState() const {
    if (m_category == AmbientCategory::live) return QStringLiteral("live");
    // Items go before errors: a section that failed but still has items reads "media". "failed"
    // needs an empty list and an error on the category's section.
    if (!ambientItemsFor(inputs(), m_category).empty()) return QStringLiteral("media");
    const std::optional<HomeFeedSection> section = ambientSectionFor(m_category);
    const bool failed = section && inputs().feed.sectionError(*section);
    return failed ? QStringLiteral("failed") : QStringLiteral("empty");
}

QString AmbientStageModel::shelfSection() const {
    const std::optional<HomeFeedSection> section = ambientSectionFor(m_category);
    // Empty for a category that has no feed section of its own.
    return section ? QString::fromLatin1(homeFeedSectionName(*section)) : QString();
}

// Emits changed, and readers such as preview may run during that call, so callers settle the
// category and the active item first. A change between live and media cards emits it twice: once
// with the shelf empty, once with it filled.
void AmbientStageModel::rebuild() {
    std::vector<StageListModel::Row> rows;
    const HomeStageInputs& in = inputs();
    const std::string locale = localeCode();
    // The shelf's cards differ by kind and the view picks them by the shelf state: a shelf that
    // changes kind empties before the state says so, so no card is made for the other kind's row.
    const bool live = m_category == AmbientCategory::live;
    if (live != m_shelfLive) {
        m_shelf.setRows({});
        m_shelfLive = live;
        Q_EMIT changed();
    }
    if (m_category == AmbientCategory::live) {
        for (const LiveItem& l : liveItems()) {
            QVariantMap map;
            if (l.sports) {
                const SportsEvent& e = in.events[std::size_t(l.index)];
                map = {{"payload", eventAt(l.index)},
                       {"kind", "sports"},
                       {"name", qs(e.name)},
                       {"subtitle", qs((e.league && !e.league->empty() ? *e.league : e.category) + " · " +
                                       homeStageText("live", locale))},
                       {"artUrl", qs(stageWebImage(e.thumbnailUrl))}};
            } else {
                const IptvChannel& c = in.channels[std::size_t(l.index)];
                map = {{"payload", channelAt(l.index)},
                       {"kind", "channel"},
                       {"name", qs(c.name)},
                       {"subtitle", qs(c.group)},
                       {"artUrl", qs(stageWebImage(c.logoUrl))}};
            }
            // The key is the one liveItems made, so a row and preview's "key" match for the same
            // live item.
            rows.emplace_back(qs(l.key), std::move(map));
        }
    } else {
        // Uses homeItemKey like activeKey, which lets the view find the active title among the
        // rows.
        for (const MediaItem& m : ambientItemsFor(in, m_category))
            rows.emplace_back(qs(homeItemKey(m)), QVariantMap{{"payload", mediaItemToQml(m)},
                                                              {"title", qs(m.title)},
                                                              {"posterUrl", qs(stagePosterUrl(m))}});
    }
    // The rows go in before the signal, so a reader woken by changed finds the shelf already
    // filled.
    m_shelf.setRows(std::move(rows));
    Q_EMIT changed();
}

}  // namespace zelvik::app
