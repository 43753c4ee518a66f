// The exporter's entry: start-up in a fixed order, then HTTP serving for the life of the
// process. Only wiring lives here; every step is a module's job.
#include <string>

#include "config/settings.hpp"
#include "http/handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/log.hpp"

namespace {

// Copies the pairs of the ".env" file of the working directory into the environment without
// replacing variables already set; false when there is no file to load. The loader is not
// part of the build yet, so start-up goes on as when the file is absent.
bool loadEnvFile() { return false; }

// Stands on the metrics path until the metrics page is served there: an empty 200 page.
void metricsPlaceholder(const http::Request&, http::ResponseWriter& writer) { writer.writeHeader(200); }

}  // namespace

int main() {
  logging::SetLevel("info");
  if (!loadEnvFile()) logging::Info("No '.env' file to load, getting global environment variable");
  const config::Settings settings = config::readSettings();

  http::Router router;
  router.add(settings.metricsPath, metricsPlaceholder);
  router.add("/", http::indexRedirectHandler(settings.metricsPath));
  router.add("/debug", http::debugHandler);

  // Written before the socket opens, so it appears even when listening then fails.
  logging::Info("Started successfully and listen on port " + settings.port + "...");
  std::string error = http::listenAndServe(
      ":" + settings.port, [&router](const http::Request& request, http::ResponseWriter& writer) {
        router.serve(request, writer);
      });
  logging::Fatal(error);
}
