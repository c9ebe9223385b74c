// The browse page's view of its media type's holder: the state as properties, the filter rows
// with their selection, and the holder's operations. The holder comes from the provider that
// start-up hands to the QML engine; it is shared by every page of the media type.
#pragma once

#include "core/models/media_item_list_model.hpp"
#include "features/browse/providers/browse_filter_rows.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class FilteredBrowseModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString mediaType READ mediaType WRITE setMediaType NOTIFY mediaTypeChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY changed)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY changed)
    Q_PROPERTY(zelvik::app::MediaItemListModel* items READ items CONSTANT)
    // [{ id, label, holdsLastRight, shown, chips: [{ label, selected, decade }] }], decade being
    // { label, first, last } on a decade chip and null elsewhere; a media type's rows keep their
    // number and places.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // { year, originCountry, genreIds, animeGenre, originalLanguage, sortBy, animeSeason,
    //   animeFormat, animeAiringSchedule }; absent values are null.
    Q_PROPERTY(QVariantMap filter READ filter NOTIFY changed)
    // The page's own texts in the present language (see browseText).
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)

public:
    explicit FilteredBrowseModel(QObject* parent = nullptr);
    ~FilteredBrowseModel() override;

    // For tests and hosts without an engine property.
    void setProvider(FilteredBrowseProvider* provider);

    QString mediaType() const { return m_mediaType; }
    void setMediaType(const QString& mediaType);
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);

    bool available() const { return m_notifier != nullptr; }
    bool isLoading() const;
    bool isLoadingMore() const;
    bool hasMore() const;
    QString error() const;
    int currentPage() const;
    MediaItemListModel* items() const { return m_items; }
    QVariantList rows() const { return m_rows; }
    QVariantMap filter() const;
    QVariantMap texts() const;

    // Activates chip `chip` of row `row`; false for a decade chip (the page opens its picker).
    Q_INVOKABLE bool activateChip(int row, int chip);
    Q_INVOKABLE void setYear(const QVariant& year);
    Q_INVOKABLE void resetFilters();
    Q_INVOKABLE void loadNextPage();
    // A fresh first load that keeps the items shown (the error view's Retry).
    Q_INVOKABLE void retry();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void mediaTypeChanged();
    void localeChanged();
    void changed();
    void rowsChanged();

private:
    void attach();
    void stateChanged();
    void rebuildRows();

    QPointer<FilteredBrowseProvider> m_provider;
    QPointer<FilteredBrowseNotifier> m_notifier;
    QMetaObject::Connection m_stateConnection;
    MediaItemListModel* m_items;
    QString m_mediaType;
    QString m_locale = QStringLiteral("en");
    bool m_complete = false;
    std::vector<FilterRow> m_filterRows;
    QVariantList m_rows;
};

}  // namespace zelvik::app
