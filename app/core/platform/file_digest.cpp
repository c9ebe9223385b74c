/*
 * Streams a file through OpenSSL's SHA-256 in fixed blocks, so memory use does not grow with the
 * file. The async form runs the same function on a worker thread and brings a failure back as
 * text, to be thrown again where the task is awaited.
 */
#include "core/platform/file_digest.hpp"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zelvik::app {

std::string sha256FileHex(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileDigestError("cannot open " + path.toStdString());
    // Closes the descriptor on every way out, the throws below included.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw FileDigestError("SHA-256 unavailable");
    // One MiB, too large to put on a worker's stack without care, so it lives on the heap.
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte arrived; try again.
            if (errno == EINTR) continue;
            throw FileDigestError("cannot read " + path.toStdString());
        }
        // A read may return less than a block, so only the n bytes just read are hashed.
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 gives "a7", and the 32 digest bytes give 64 characters.
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

QCoro::Task<std::string> sha256FileHexAsync(QString path) {
    // The worker hands back the error text: QtConcurrent wraps other exceptions.
    auto future = QtConcurrent::run([path]() -> std::pair<std::string, std::string> {
        try {
            return {sha256FileHex(path), {}};
        } catch (const std::exception& e) {
            return {{}, e.what()};
        }
    });
    auto [hex, error] = co_await future;
    // Empty text means success; on failure the hex is empty.
    if (!error.empty()) throw FileDigestError(error);
    co_return hex;
}

}  // namespace zelvik::app
