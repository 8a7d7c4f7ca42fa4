/*
 * Writes the new text to a uniquely named sibling file, flushes and closes it, then renames it
 * over the target. The order matters: renaming before the flush could leave incomplete data under
 * the final name after a power cut. Once the temporary file exists, two guards clean up on an
 * early return, one closing the descriptor and the other unlinking the name.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "services/window_state/file_replace.h"

namespace brevanto::window_state {
namespace {

Error errno_error(const std::string& what, int code) {
  return make_error(what + ": " + std::generic_category().message(code), code);
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the result (a delayed write error can show up here).
  [[nodiscard]] int close() {
    const int rc = ::close(fd_);
    // Cleared even when close fails: Linux has released the number by then, and a second close
    // could hit a descriptor opened elsewhere meanwhile.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryPath {
 public:
  explicit TemporaryPath(std::string path) : path_(std::move(path)) {}
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath() {
    if (!committed_) ::unlink(path_.c_str());
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

Result<void> write_all(int fd, std::string_view contents) {
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string(), errno};
    }
    // A write may take only part of the data: if 4 of 10 bytes go out, the next round starts at
    // the fifth with 6 left.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The same folder keeps both names on one file system, which rename needs. mkostemp overwrites
  // the six X's in place, so the string then holds the real name.
  std::string pattern = (folder / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errno_error("cannot create a temporary file in " + folder.string(), errno);
  UniqueFd file(fd);
  TemporaryPath temporary(pattern);

  const std::string target = path.string();
  if (auto written = write_all(file.get(), contents); !written) {
    return errno_error("cannot write " + temporary.path(), static_cast<int>(written.error().code));
  }
  if (::fsync(file.get()) != 0) return errno_error("cannot flush " + temporary.path(), errno);
  // Closed before the rename, so that a late write error still leaves the old file in place.
  if (file.close() != 0) return errno_error("cannot write " + temporary.path(), errno);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    return errno_error("cannot replace " + target, errno);
  }
  temporary.commit();

  // Make the rename itself durable; the new contents are already in place, so a failure here
  // is not the caller's concern.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    UniqueFd directory(dir);
    (void)::fsync(directory.get());
  }
  return {};
}

}  // namespace brevanto::window_state
