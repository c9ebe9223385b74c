// A large warm body's bytes, held in a sealed in-memory file instead of the process's memory,
// which the connection hands to the kernel with sendfile (or, for a body that fits, from a pipe
// already holding the file's pages): the socket then refers to the file's pages instead of
// copying the body into its buffers on every hit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zelvik::proxy {

class BodyFile {
 public:
  // Bodies below this are sent by copying: a file would cost more than it saves.
  static constexpr std::size_t kMinSize = 64 * 1024;
  // Files alive at once, in the whole process: each holds a descriptor, and a host program's
  // descriptors are few. Bodies beyond it are copied.
  static constexpr int kMaxFiles = 64;

  // Bodies up to this also hold their pages in a pipe of their own, which a hit duplicates
  // (tee) instead of looking every page up in the file again: the system's largest pipe.
  static constexpr std::size_t kMaxPipedSize = 1024 * 1024;
  // Piped bodies alive at once: each pipe counts against the user's pipe pages.
  static constexpr int kMaxPiped = 16;

  // A sealed file holding `bytes`, or null when the system gives none or kMaxFiles are alive
  // (the body is then copied).
  static std::shared_ptr<const BodyFile> make(std::string_view bytes);

  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }
  // The first bytes (up to 16), for telling a segment's format.
  std::string_view prefix() const { return prefix_; }
  // A pipe's read end holding the whole body, to duplicate with tee and never read; -1 if none.
  int pipe_fd() const { return pipe_fd_; }

 private:
  BodyFile(int fd, std::size_t size, std::string prefix) : fd_(fd), size_(size), prefix_(std::move(prefix)) {}
  void fill_pipe();

  int fd_;
  int pipe_fd_ = -1;
  std::size_t size_;
  std::string prefix_;
};

}  // namespace zelvik::proxy
