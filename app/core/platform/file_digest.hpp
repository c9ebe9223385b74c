// SHA-256 of a file, read in large blocks so that the digest, not the reads, sets the pace.
#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>

namespace zelvik::app {

class FileDigestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lower-case hex; throws FileDigestError when the file cannot be read.
std::string sha256FileHex(const QString& path);
// The same on a worker thread, so that a large package does not stall the UI.
QCoro::Task<std::string> sha256FileHexAsync(QString path);

}  // namespace zelvik::app
