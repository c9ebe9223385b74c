// File operations of the store: whole-file reads and the crash-safe write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zelvik/ota/store.hpp"

namespace zelvik::ota {
namespace {

// Reads errno when called, so it must run before another call can overwrite it.
OtaError errno_error() { return OtaError::io(std::error_code(errno, std::system_category())); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership, leaving -1 behind so that the destructor does not close the descriptor
  // again.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

OtaResult<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_error();
  std::string bytes;
  struct stat st {};
  // The size is just a hint for reserving memory; the loop reads until end of file, whatever fstat
  // reported.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

OtaStatus atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return OtaError::io(ec);
  }
  // The temporary file sits beside the target, keeping the rename within one directory.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return errno_error();
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at done.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error();
      }
      done += static_cast<std::size_t>(n);
    }
    // Data is flushed before the rename, so the final name is not switched to contents still
    // waiting to be written.
    if (::fsync(fd.get()) != 0) return errno_error();
    if (::close(fd.release()) != 0) return errno_error();
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // The error is captured before unlink, which may change errno.
    const auto err = errno_error();
    ::unlink(tmp.c_str());
    return err;
  }
  return std::nullopt;
}

}  // namespace zelvik::ota
