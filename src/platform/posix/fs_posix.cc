/*
 * Implements the FileSystem interface on POSIX calls, along with the '/'-based path helpers it
 * uses. Each operation opens what it needs through UniqueFd or a DIR handle. Reads and writes
 * interrupted by a signal are retried. A failing errno becomes a Status through posixError, with
 * the operation and path as context. Default hands out one function-local static instance shared
 * by every caller.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/posix/posix_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::optional<std::string>> readFile(const std::string& path) override {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      // A missing file is a value rather than an error: the caller gets an empty optional.
      if (errno == ENOENT) return std::optional<std::string>();
      return posixError("open " + path, errno);
    }
    std::string content;
    char buffer[16384];
    for (;;) {
      // Reads in 16 KiB chunks until read returns 0 at end of file.
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return posixError("read " + path, errno);
      }
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
    return std::optional<std::string>(std::move(content));
  }

  Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                   bool durable) override {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return posixError("open " + path, errno);
    while (!data.empty()) {
      // write may take fewer bytes than asked; the loop drops what was written and sends the rest.
      ssize_t n = ::write(fd.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return posixError("write " + path, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    // The fsync comes before close, so a durable write reports a disk failure instead of returning
    // success.
    if (durable && ::fsync(fd.get()) != 0) return posixError("sync " + path, errno);
    // A failed close is reported too, because it can carry a deferred write error.
    if (fd.close() != 0) return posixError("close " + path, errno);
    return Status();
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return posixError("rename " + from + " " + to, errno);
    return Status();
  }

  Status remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return posixError("remove " + path, errno);
    return Status();
  }

  Status syncDir(const std::string& dir) override {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return posixError("open " + dir, errno);
    if (::fsync(fd.get()) != 0) return posixError("sync " + dir, errno);
    return Status();
  }

  Result<std::vector<DirEntry>> listDir(const std::string& dir) override {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return posixError("open " + dir, errno);
    std::vector<DirEntry> entries;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      // Some file systems leave d_type unknown, and a symlink's d_type describes the link itself.
      // In both cases stat, which follows links, decides: a link to a directory counts as a
      // directory, and a broken link does not.
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st;
        is_dir = ::stat(joinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back({std::move(name), is_dir});
    }
    ::closedir(d);
    return entries;
  }

  Status createDirs(const std::string& dir, unsigned mode) override {
    struct stat st;
    // An existing path ends the recursion: a directory means success, and anything else fails with
    // ENOTDIR.
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Status();
      return posixError("mkdir " + dir, ENOTDIR);
    }
    std::string parent = dirName(dir);
    // Parents are created first, stopping at the root (dirName("/") is "/") or at a relative
    // path's "."; for example, "a/b/c" creates "a", then "a/b", then "a/b/c".
    if (parent != dir && parent != ".") {
      Status s = createDirs(parent, mode);
      if (!s.ok()) return s;
    }
    // EEXIST is accepted because the directory can appear between the stat and the mkdir.
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return posixError("mkdir " + dir, errno);
    return Status();
  }
};

}  // namespace

FileSystem* FileSystem::Default() {
  static PosixFileSystem instance;
  return &instance;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // An empty dir gives just the name, and a dir that already ends in '/' gets no second one, so
  // joinPath("/", "x") is "/x".
  if (dir.empty()) return std::string(name);
  std::string path(dir);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string dirName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace platform
