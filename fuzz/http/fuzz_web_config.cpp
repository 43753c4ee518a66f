// Feeds arbitrary bytes to the reading of a web configuration file (YAML) and to the reading
// of a basic-auth Authorization header. Neither may crash, hang or leak; a file that reads
// without error turns TLS on only with a certificate and a key, and has only bcrypt hashes
// and headers the server lets it set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/basic_auth.hpp"
#include "internal/web_config_file.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  http::ParsedWebConfig parsed = http::parseWebConfig(text, "/etc/estate-exporter");
  if (parsed.error.empty()) {
    const http::WebConfigFile& config = parsed.config;
    check(!config.tlsEnabled || (config.tls.certificate.given() && config.tls.key.given()));
    check(!config.tlsEnabled || config.tls.minVersion <= config.tls.maxVersion);
    check(!config.tlsEnabled || !http::verifies(config.tls.clientAuth) || config.tls.clientCA.given());
    for (const auto& [user, hash] : config.users) check(hash.size() == 60 && hash.rfind("$2", 0) == 0);
    for (const auto& [name, value] : config.headers) check(!http::isReservedHeader(name) && !value.empty());
  } else {
    check(!parsed.config.tlsEnabled && parsed.config.users.empty());
  }
  if (auto credentials = http::parseBasicAuthorization(text)) {
    check(credentials->user.find(':') == std::string::npos);
  }
  return 0;
}
