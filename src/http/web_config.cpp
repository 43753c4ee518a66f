/*
 * Loads the exporter's web configuration with the TLS and password material it names, and replaces
 * it at run time when a file behind it changes. A reading pass fills an Attempt: a complete
 * Protection or an error, plus the states of the files it reached. load() makes the first pass and
 * hands back an error if it fails. After that current() compares those states with the disk at
 * most once per interval, and swaps in a new Protection if the pass succeeded and refusedChange()
 * has no objection. checking_ covers the check and the reload, currentMutex_ just the pointer.
 */
#include "http/web_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/protection.hpp"
#include "internal/tls_context.hpp"
#include "log/log.hpp"

namespace http {
namespace {

// Certificates, keys and the configuration itself are small; anything larger is a mistake.
constexpr size_t kFileLimit = 1 << 20;

// A failed stat yields a state as well, holding the path and errno, so a missing file can be
// compared with later looks.
WebConfig::FileState stateOf(const std::string& path) {
  WebConfig::FileState state;
  state.path = path;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    state.error = errno;
    return state;
  }
  state.device = status.st_dev;
  state.inode = status.st_ino;
  state.size = static_cast<unsigned long long>(status.st_size);
  // Both times become one count of nanoseconds: 5 s and 7 ns give 5'000'000'007. The change time
  // is kept too, because setting the modification time back by hand still moves it.
  state.modified = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
  state.changed = status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
  return state;
}

// The whole file, or the reason it cannot be read.
std::string readFile(const std::string& path, std::string& content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot read: ") + std::strerror(errno);
  content.clear();
  char chunk[16384];
  while (true) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may overwrite errno, so the reason is saved first.
      int error = errno;
      close(fd);
      return std::string("cannot read: ") + std::strerror(error);
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so an endless file is given up at most one chunk past the limit.
    // Exactly 1 MiB still passes.
    if (content.size() > kFileLimit) {
      close(fd);
      return "cannot read: larger than 1 MiB";
    }
  }
  close(fd);
  return "";
}

// "/etc/web.yml" gives "/etc", "/web.yml" gives "/", and a bare "web.yml" gives "", which leaves
// relative names as they are.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct Attempt {
  std::shared_ptr<const Protection> protection;
  std::vector<WebConfig::FileState> files;  // each as it was before it was read
  std::string error;
};

// The PEM text of one item, from the configuration itself or from the file it names.
bool readPem(const PemSource& source, const std::string& name, std::string& pem, Attempt& attempt) {
  if (source.file.empty()) {
    pem = source.text;
    return true;
  }
  // The state is taken before the read: if the file is written in between, the recorded state is
  // the older one and the next check sees a difference. It is recorded even when the read fails,
  // so a repaired file is noticed.
  attempt.files.push_back(stateOf(source.file));
  std::string error = readFile(source.file, pem);
  if (!error.empty()) attempt.error = name + ": " + error;
  return error.empty();
}

// Stops at the first error and leaves protection null, so callers must test error before using it.
// The files reached up to then stay listed, and the one that failed is among them.
Attempt readConfiguration(const std::string& path) {
  Attempt attempt;
  attempt.files.push_back(stateOf(path));
  std::string text;
  if (attempt.error = readFile(path, text); !attempt.error.empty()) return attempt;
  ParsedWebConfig parsed = parseWebConfig(text, directoryOf(path));
  if (!parsed.error.empty()) {
    attempt.error = std::move(parsed.error);
    return attempt;
  }
  const WebConfigFile& file = parsed.config;
  auto protection = std::make_shared<Protection>();
  if (file.tlsEnabled) {
    const TlsSettings& settings = file.tls;
    TlsPems pems;
    if (!readPem(settings.certificate, describePem(settings.certificate, "cert_file", "cert"),
                 pems.certificate, attempt) ||
        !readPem(settings.key, describePem(settings.key, "key_file", "key"), pems.key, attempt) ||
        !readPem(settings.clientCA, describePem(settings.clientCA, "client_ca_file", "client_ca"),
                 pems.clientCA, attempt)) {
      return attempt;
    }
    TlsContext tls = makeTlsContext(settings, pems);
    std::fill(pems.key.begin(), pems.key.end(), '\0');
    if (!tls.error.empty()) {
      attempt.error = std::move(tls.error);
      return attempt;
    }
    protection->tls = std::move(tls.context);
  }
  // An empty list leaves users null rather than pointing to an empty set; refusedChange() relies
  // on null to tell that no password is asked for.
  if (!file.users.empty()) protection->users = std::make_shared<const BasicAuth>(file.users);
  protection->headers = file.headers;
  attempt.protection = std::move(protection);
  return attempt;
}

// A reload may change certificates, users and headers, but not whether the port speaks TLS
// or asks for a password: a file caught half-written must not open the port.
std::string refusedChange(const Protection& last, const Protection& next) {
  if (last.tls && !next.tls) return "TLS cannot be turned off while the exporter runs; restart it to do so";
  if (!last.tls && next.tls) return "TLS cannot be turned on while the exporter runs; restart it to do so";
  if (last.users && !next.users) {
    return "basic_auth_users cannot be removed while the exporter runs; restart it to do so";
  }
  return "";
}

}  // namespace

WebConfig::Loaded WebConfig::load(const std::string& path, std::chrono::milliseconds checkInterval) {
  Attempt attempt = readConfiguration(path);
  if (!attempt.error.empty())
    return {nullptr, "Failed loading web configuration file '" + path + "': " + attempt.error};
  std::shared_ptr<WebConfig> config(new WebConfig(path, checkInterval));
  config->seen_ = std::move(attempt.files);
  config->current_ = std::move(attempt.protection);
  // The files have just been read, so the first check waits a full interval.
  config->lastCheck_ = std::chrono::steady_clock::now();
  return {std::move(config), ""};
}

std::shared_ptr<const Protection> WebConfig::current() {
  {
    // One connection looks at the files; the others meanwhile take what is in force.
    std::unique_lock checking(checking_, std::try_to_lock);
    if (checking.owns_lock()) reloadIfChanged();
  }
  // Held just long enough to copy the pointer. A caller keeps its copy alive through a later swap,
  // so one connection sees one consistent set of settings.
  std::lock_guard guard(currentMutex_);
  return current_;
}

// Runs with checking_ held, which is what guards seen_ and lastCheck_ here.
void WebConfig::reloadIfChanged() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCheck_ < interval_) return;
  lastCheck_ = now;
  const bool changed = std::any_of(seen_.begin(), seen_.end(),
                                   [](const FileState& seen) { return stateOf(seen.path) != seen; });
  if (!changed) return;

  Attempt attempt = readConfiguration(path_);
  // Replaced even when the attempt failed; otherwise the same broken file would be read and logged
  // again at every interval. The next edit differs from this state and triggers a new try.
  seen_ = std::move(attempt.files);
  std::shared_ptr<const Protection> last;
  {
    std::lock_guard guard(currentMutex_);
    last = current_;
  }
  // attempt.protection is null after an error, so it is looked at only when there is none.
  if (attempt.error.empty()) attempt.error = refusedChange(*last, *attempt.protection);
  if (!attempt.error.empty()) {
    logging::Errorf("Failed reloading web configuration file '%s', keeping the last good one: %s", path_,
                    attempt.error);
    return;
  }
  {
    std::lock_guard guard(currentMutex_);
    current_ = std::move(attempt.protection);
  }
  logging::Infof("Reloaded web configuration file '%s'", path_);
}

}  // namespace http
