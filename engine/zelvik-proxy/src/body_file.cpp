#include "body_file.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zelvik::proxy {

namespace {
std::atomic<int> live_files{0};
std::atomic<int> live_pipes{0};
}

void BodyFile::fill_pipe() {
  if (size_ > kMaxPipedSize) return;
  if (live_pipes.fetch_add(1) >= kMaxPiped) {
    --live_pipes;
    return;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    --live_pipes;
    return;
  }
  // The pipe takes references to the file's pages, not copies; the file is sealed, so they
  // never change. Its write end goes at once: nothing is added later.
  bool whole =
      ::fcntl(ends[0], F_SETPIPE_SZ, static_cast<int>(size_)) >= static_cast<int>(size_);
  loff_t offset = 0;
  while (whole && static_cast<std::size_t>(offset) < size_) {
    const ssize_t n = ::splice(fd_, &offset, ends[1], nullptr,
                               size_ - static_cast<std::size_t>(offset), SPLICE_F_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) whole = false;
  }
  ::close(ends[1]);
  if (!whole) {
    ::close(ends[0]);
    --live_pipes;
    return;
  }
  pipe_fd_ = ends[0];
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
  auto file = std::shared_ptr<BodyFile>(
      new BodyFile(fd, bytes.size(), std::string(bytes.substr(0, 16))));
  file->fill_pipe();
  return file;
}

BodyFile::~BodyFile() {
  if (pipe_fd_ >= 0) {
    ::close(pipe_fd_);
    --live_pipes;
  }
  ::close(fd_);
  --live_files;
}

}  // namespace zelvik::proxy
