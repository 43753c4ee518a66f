// The web configuration file that protects the port: TLS with its certificate and key,
// client certificates, basic authentication and headers added to every answer.
//
// The file and the files it names are read at start, where any problem is an error that
// names the file. While serving, they are looked at again when a connection arrives, at most
// once a second; when one of them changed they are read again, and the next connection is
// served with the new certificate, users and headers. A reload that fails keeps the last good
// configuration and logs one error line naming the file (once per change). Whether the port
// speaks TLS, and whether it asks for a password at all, are fixed at start: a reload that
// would turn either off is refused the same way.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace http {

// What one connection is served with (protection.hpp).
struct Protection;

class WebConfig {
 public:
  struct Loaded {
    std::shared_ptr<WebConfig> config;  // null on failure
    std::string error;                  // what is wrong, naming the file
  };

  // Reads the file at `path` and every file it names.
  static Loaded load(const std::string& path,
                     std::chrono::milliseconds checkInterval = std::chrono::seconds(1));

  // The protection for a connection that arrives now, after reloading when a file changed.
  std::shared_ptr<const Protection> current();

  const std::string& path() const { return path_; }

  // One file read for the configuration, as it was just before it was read.
  struct FileState {
    std::string path;
    int error = 0;  // errno of stat; 0 when the file was there
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileState&) const = default;
  };

 private:
  WebConfig(std::string path, std::chrono::milliseconds checkInterval)
      : path_(std::move(path)), interval_(checkInterval) {}
  void reloadIfChanged();

  std::string path_;
  std::chrono::milliseconds interval_;
  std::mutex checking_;  // held by the one connection that looks at the files
  std::chrono::steady_clock::time_point lastCheck_;
  std::vector<FileState> seen_;  // as read by the last attempt, good or not

  std::mutex currentMutex_;
  std::shared_ptr<const Protection> current_;
};

}  // namespace http
