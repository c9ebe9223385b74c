// The search page's view of its holder: the state as properties, the page's texts and
// suggestions, and the holder's operations. The page owns the holder; a new TMDB service (the
// language changed) gives it a new, empty one.
#pragma once

#include "core/models/media_item_list_model.hpp"
#include "features/search/providers/search_provider.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <string_view>

namespace zelvik::app {

// The search page's text `key` in `language` ("en", "vi", "zh"): "hint.moviesAndTv",
// "hint.anime", "clear", "chip.moviesAndTv", "chip.anime", "prompt.moviesAndTv", "prompt.anime",
// "promptHint", "retry".
std::string_view searchText(std::string_view key, std::string_view language);
// "No results for "<query>"" in `language`, the query as typed.
QString noResultsText(const QString& query, std::string_view language);
// The suggested queries of a scope ("moviesAndTv" or "anime").
QStringList searchSuggestions(std::string_view scope);

class SearchModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(QString query READ query NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString scope READ scope NOTIFY changed)  // "moviesAndTv" or "anime"
    Q_PROPERTY(zelvik::app::MediaItemListModel* results READ results CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
    Q_PROPERTY(QString noResults READ noResults NOTIFY textsChanged)
    Q_PROPERTY(QStringList suggestions READ suggestions NOTIFY changed)
    // Bumped whenever the page gets a new holder.
    Q_PROPERTY(int holderSerial READ holderSerial NOTIFY holderReplaced)

public:
    explicit SearchModel(QObject* parent = nullptr);
    ~SearchModel() override;

    // For tests and hosts without an engine property.
    void setProvider(SearchProvider* provider);
    SearchNotifier* notifier() const { return m_notifier.get(); }

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    bool available() const { return m_notifier != nullptr; }
    QString query() const;
    bool isLoading() const;
    QString error() const;
    QString scope() const;
    MediaItemListModel* results() const { return m_results; }
    QVariantMap texts() const;
    QString noResults() const;
    QStringList suggestions() const;
    int holderSerial() const { return m_serial; }

    // Every change of the input's text.
    Q_INVOKABLE void changeQuery(const QString& text);
    // Enter, or a suggestion: searches at once.
    Q_INVOKABLE void executeSearch(const QString& text);
    // A scope chip: stores the scope in the settings, then searches the query there; the scope
    // already chosen does nothing.
    Q_INVOKABLE void selectScope(const QString& scope);
    Q_INVOKABLE void clear();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void localeChanged();
    void changed();
    void textsChanged();
    void holderReplaced();

private:
    void makeHolder();
    void stateChanged();

    QPointer<SearchProvider> m_provider;
    std::unique_ptr<SearchNotifier> m_notifier;
    MediaItemListModel* m_results;
    QString m_locale = QStringLiteral("en");
    int m_serial = 0;
};

}  // namespace zelvik::app
