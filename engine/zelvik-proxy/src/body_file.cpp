#include "body_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zelvik::proxy {

namespace {
std::atomic<int> live_files{0};
}

std::shared_ptr<const BodyFile> BodyFile::make(std::string_view bytes) {
  if (live_files.fetch_add(1) >= kMaxFiles) {
    --live_files;
    return nullptr;
  }
  const int fd = ::memfd_create("zelvik-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  auto fail = [fd]() -> std::shared_ptr<const BodyFile> {
    if (fd >= 0) ::close(fd);
    --live_files;
    return nullptr;
  };
  if (fd < 0) return fail();
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    written += static_cast<std::size_t>(n);
  }
  // Sealed, so that the bytes a socket still refers to can never change.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return fail();
  }
  return std::shared_ptr<const BodyFile>(new BodyFile(fd, bytes.size(), std::string(bytes.substr(0, 16))));
}

BodyFile::~BodyFile() {
  ::close(fd_);
  --live_files;
}

}  // namespace zelvik::proxy
