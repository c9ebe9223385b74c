#include "core/auth/auth_config.hpp"

#include <QString>

namespace zelvik::app {

std::string AuthConfig::sanitizeUrl(std::string_view address) {
    // Unicode white space, as the settings value may hold any.
    QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())).trimmed();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text.toStdString();
}

}  // namespace zelvik::app
