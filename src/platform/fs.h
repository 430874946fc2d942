#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace platform {

struct DirEntry {
  std::string name;
  bool is_dir;
};

// The file operations the agent needs. Default() is the real file system;
// tests pass their own implementation to inject faults. Implementations are
// safe to call from several threads. Errors carry the system's message.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  static FileSystem* Default();

  // The whole content, or nullopt when the file does not exist.
  virtual Result<std::optional<std::string>> readFile(const std::string& path) = 0;
  // Creates or truncates `path` with permission bits `mode`, writes `data`
  // and, with `durable`, flushes it to the disk before returning.
  virtual Status writeFile(const std::string& path, std::string_view data, unsigned mode,
                           bool durable) = 0;
  // Replaces `to` in one step.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status remove(const std::string& path) = 0;
  // Flushes the directory's entries (creations, renames) to the disk.
  virtual Status syncDir(const std::string& dir) = 0;
  virtual Result<std::vector<DirEntry>> listDir(const std::string& dir) = 0;
  // Creates `dir` and its missing parents with `mode`; an existing directory is fine.
  virtual Status createDirs(const std::string& dir, unsigned mode) = 0;
};

// Path text operations with the platform's separators.
std::string joinPath(std::string_view dir, std::string_view name);
// The directory part of `path`: "." when it has none.
std::string dirName(std::string_view path);

}  // namespace platform
