// Test builds with the app only: the program's own requests (Qt's) trust the test CA as well.
#include "test_process_network.hpp"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace zelvik::ffi {

void trust_roots_in_qt(const std::string& roots_pem) {
  const QList<QSslCertificate> roots = QSslCertificate::fromData(QByteArray::fromStdString(roots_pem), QSsl::Pem);
  if (roots.isEmpty()) return;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // Adding to the list alone would end the on-demand loading of the system's roots.
  configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + roots);
  QSslConfiguration::setDefaultConfiguration(configuration);
}

}  // namespace zelvik::ffi
