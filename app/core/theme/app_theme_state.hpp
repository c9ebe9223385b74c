// The theme in force, as QML reads it: the root application keeps it current (blended during
// a change), and every control that is not handed a skin of its own reads it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class AppThemeState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppTheme)
    QML_SINGLETON
    Q_PROPERTY(QVariantMap skin MEMBER m_skin NOTIFY skinChanged)
    Q_PROPERTY(QVariantMap data MEMBER m_data NOTIFY dataChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)

public:
    explicit AppThemeState(QObject* parent = nullptr);

    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QVariantMap texts() const;

Q_SIGNALS:
    void skinChanged();
    void dataChanged();
    void localeChanged();

private:
    QVariantMap m_skin, m_data;
    QString m_locale = QStringLiteral("en");
};

}  // namespace zelvik::app
