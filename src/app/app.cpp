// The exporter's entry: start-up in a fixed order, then HTTP serving for the life of the
// process. Only wiring lives here; every step is a module's job.
#include "app/app.hpp"

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "buildinfo/buildinfo.hpp"
#include "config/command_line.hpp"
#include "config/settings.hpp"
#include "dotenv/dotenv.hpp"
#include "http/handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/web_config.hpp"
#include "inventory/allocator.hpp"
#include "inventory/estate.hpp"
#include "inventory/status_snapshot.hpp"
#include "log/log.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "sophos/client.hpp"
#include "status/handler.hpp"

namespace app {
namespace {

// The web configuration file, when one is named. Read before the login, so that a mistake in
// it shows at once, with nothing started.
std::shared_ptr<http::WebConfig> loadWebConfig(const config::ListenSettings& listen) {
  if (listen.webConfigFile.empty()) return nullptr;
  http::WebConfig::Loaded loaded = http::WebConfig::load(listen.webConfigFile);
  if (!loaded.config) logging::Fatal(loaded.error);
  return std::move(loaded.config);
}

// The extra sets named in EXTRA_METRICS go to the estate as the settings read them.
static_assert(std::is_same_v<config::ExtraMetrics, inventory::ExtraSetNames>);

inventory::EstateOptions estateOptions(const config::Settings& settings, const Timings& timings) {
  inventory::RefreshPeriods periods = timings.refresh;
  if (settings.onApiFailure == config::OnApiFailure::continueRunning)
    periods.tenantsAfterFailure = timings.tenantsRetry;
  return {
      .periods = periods,
      .sweepConcurrency = settings.sweepConcurrency,
      .extraMetrics = settings.extraMetrics,
      .unhealthyEndpointsPerTenant = settings.unhealthyEndpointsPerTenant,
      .shard = {settings.totalShards, settings.shard},
      .tenantFilter = {settings.tenantInclude, settings.tenantExclude.value_or(std::vector<std::string>{})}};
}

sophos::ClientConfig clientConfig(const config::Settings& settings, const Timings& timings,
                                  sophos::CallObserver observer) {
  sophos::ClientConfig clientConfig;
  clientConfig.ClientID = settings.ClientID;
  clientConfig.ClientSecret = settings.ClientSecret;
  clientConfig.TokenURL = settings.tokenURL;
  clientConfig.GlobalBaseURL = settings.apiURL;
  clientConfig.TenantName = settings.tenantName;
  clientConfig.timings = timings.client;
  clientConfig.onFailure = settings.onApiFailure == config::OnApiFailure::continueRunning
                               ? sophos::FailureMode::Continue
                               : sophos::FailureMode::Exit;
  clientConfig.observer = std::move(observer);
  return clientConfig;
}

// What the status page shows: the estate's part, the build, the login and the settings.
status::Snapshot statusSnapshot(const config::Settings& settings, const inventory::Estate& estate,
                                const sophos::Client& client, std::chrono::system_clock::time_point started) {
  status::Snapshot snapshot = inventory::statusSnapshot(estate, std::chrono::system_clock::now());
  status::Exporter& exporter = snapshot.exporter;
  exporter.version = buildinfo::version();
  exporter.revision = buildinfo::revision();
  const sophos::LoginStatus login = client.Status();
  exporter.accountKind = login.accountKind;
  exporter.accountId = login.accountID;
  exporter.login = {login.lastSuccess, login.failingSince, login.failure};
  exporter.startTime = started;
  exporter.failureMode = settings.onApiFailure == config::OnApiFailure::continueRunning ? "continue" : "exit";
  exporter.metricsPath = settings.metricsPath;
  return snapshot;
}

// The metrics page from the estate's collectors and the built-in ones, the index, the debug
// page, the probes and the status page.
void route(http::Router& router, const config::Settings& settings, const inventory::Estate& estate,
           const sophos::Client& client, std::chrono::system_clock::time_point started) {
  metrics::Registry& registry = metrics::DefaultRegistry();
  for (std::shared_ptr<metrics::Collector>& collector : estate.collectors()) {
    if (std::string error = registry.Register(std::move(collector)); !error.empty()) logging::Fatal(error);
  }
  router.add(settings.metricsPath, metrics::ExpositionHandler(registry));
  router.add("/", http::indexRedirectHandler(settings.metricsPath));
  router.add("/debug", http::debugHandler);
  // For supervisors; after the metrics path, which wins when it is one of them.
  router.add("/-/healthy", http::probeHandler([] {
               return http::ProbeState{true, "estate-exporter is healthy"};
             }));
  router.add("/-/ready", http::probeHandler([&estate] {
               const inventory::Readiness::State state = estate.readiness();
               return http::ProbeState{state.ready, state.line};
             }));
  router.add("/status", status::statusHandler([&settings, &estate, &client, started] {
               return statusSnapshot(settings, estate, client, started);
             }));
}

// Registers the collectors, routes the paths and serves HTTP for the life of the process.
[[noreturn]] void serve(const config::Settings& settings, const config::ListenSettings& listen,
                        const std::shared_ptr<http::WebConfig>& webConfig, const inventory::Estate& estate,
                        const sophos::Client& client, std::chrono::system_clock::time_point started) {
  http::Router router;
  route(router, settings, estate, client, started);
  // Written before the socket opens, so it appears even when listening then fails.
  logging::Info("Started successfully and listen on port " + settings.port + "...");
  std::string error = http::listenAndServe(
      http::joinHostPort(listen.host, settings.port),
      [&router](const http::Request& request, http::ResponseWriter& writer) {
        router.serve(request, writer);
      },
      webConfig);
  logging::Fatal(error);
}

}  // namespace

void run(const Timings& timings) {
  const auto started = std::chrono::system_clock::now();
  inventory::tuneAllocator();

  // Start-up: the .env file first, then every setting, then the first login.
  logging::SetLevel("info");
  const bool envFileLoaded = dotenv::Load({}).empty();
  // The format applies to the notice too; a value it does not know is told by readSettings.
  if (const auto format = config::readLogFormat()) logging::SetFormat(*format);
  if (!envFileLoaded) logging::Info("No '.env' file to load, getting global environment variable");
  const config::Settings settings = config::readSettings(inventory::extraSetNames());
  const config::ListenSettings listen = config::readListenSettings();
  const std::shared_ptr<http::WebConfig> webConfig = loadWebConfig(listen);

  // The estate and the client live as long as the process, since this function never returns,
  // so the estate's tasks never outlive the client they list through. Every call to the API
  // counts on the page, the first login's too.
  inventory::Estate estate(estateOptions(settings, timings));
  sophos::Client client(clientConfig(settings, timings, estate.callObserver()));
  client.Login();

  // The background tasks start before the server listens, and run for the life of the
  // process: it serves until it is killed or a fatal line ends it.
  estate.start(client);

  // An unexpected failure from here on ends the process at once, as before the tasks started:
  // it is caught before it could leave this function and wait for the tasks to stop.
  logging::RunTask("exporter", [&] { serve(settings, listen, webConfig, estate, client, started); });
}

int runCommandLine(int argc, char** argv, const Timings& timings) {
  if (argc > 1) {
    const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    return config::printCommandLineAnswer(config::answerCommandLine(arguments, buildinfo::versionLine()));
  }
  logging::RunTask("exporter", [&timings] { run(timings); });
  return 0;  // not reached: the exporter serves until the process ends
}

}  // namespace app
