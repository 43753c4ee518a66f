// The exporter's entry: start-up in a fixed order, then HTTP serving for the life of the
// process. Only wiring lives here; every step is a module's job.
#include <malloc.h>

#include <algorithm>
#include <span>
#include <string>
#include <thread>

#include "buildinfo/buildinfo.hpp"
#include "config/command_line.hpp"
#include "config/settings.hpp"
#include "dotenv/dotenv.hpp"
#include "http/handlers.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/web_config.hpp"
#include "inventory/alerts.hpp"
#include "inventory/alerts_collector.hpp"
#include "inventory/api_calls.hpp"
#include "inventory/collector.hpp"
#include "inventory/health_collector.hpp"
#include "inventory/posture_collector.hpp"
#include "inventory/readiness.hpp"
#include "inventory/routines.hpp"
#include "inventory/shard.hpp"
#include "log/log.hpp"
#include "metrics/exposition.hpp"
#include "metrics/registry.hpp"
#include "sophos/client.hpp"
#include "timings.hpp"

namespace {

// The allocator gives threads arenas of their own, up to eight per core, and each arena keeps
// its own scraps between the records it holds. With many tenants swept at once, many arenas
// would each hold a share of the stored estate, which would then take about a fifth more
// memory; one arena per core keeps it as with one tenant at a time.
void limitAllocatorArenas() {
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
}

// Registers the collectors, routes the paths and serves HTTP for the life of the process.
[[noreturn]] void serve(const config::Settings& settings, const config::ListenSettings& listen,
                        const std::shared_ptr<http::WebConfig>& webConfig) {
  http::Router router;
  metrics::Registry& registry = metrics::DefaultRegistry();
  auto registerCollector = [&registry](std::shared_ptr<metrics::Collector> collector) {
    if (std::string error = registry.Register(std::move(collector)); !error.empty()) logging::Fatal(error);
  };
  registerCollector(inventory::newSophosCollector());
  registerCollector(inventory::newHealthCollector());
  registerCollector(inventory::newApiCallsCollector());
  if (settings.extraMetrics.posture) {
    registerCollector(inventory::newEndpointPostureCollector());
    registerCollector(inventory::newFirewallPostureCollector());
  }
  if (settings.extraMetrics.alerts) registerCollector(inventory::newAlertsCollector());
  router.add(settings.metricsPath, metrics::ExpositionHandler(registry));
  router.add("/", http::indexRedirectHandler(settings.metricsPath));
  router.add("/debug", http::debugHandler);
  // For supervisors; after the metrics path, which wins when it is one of them.
  router.add("/-/healthy", http::probeHandler([] {
               return http::ProbeState{true, "estate-exporter is healthy"};
             }));
  router.add("/-/ready", http::probeHandler([] {
               const inventory::Readiness::State state = inventory::processReadiness().state();
               return http::ProbeState{state.ready, state.line};
             }));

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

void run() {
  limitAllocatorArenas();
  const Timings timings = processTimings();

  // Start-up: the .env file first, then every setting, then the first login.
  logging::SetLevel("info");
  const bool envFileLoaded = dotenv::Load({}).empty();
  // The format applies to the notice too; a value it does not know is told by readSettings.
  if (const auto format = config::readLogFormat()) logging::SetFormat(*format);
  if (!envFileLoaded) logging::Info("No '.env' file to load, getting global environment variable");
  const config::Settings settings = config::readSettings();
  const config::ListenSettings listen = config::readListenSettings();
  // Read before the login, so that a mistake in it shows at once, with nothing started.
  std::shared_ptr<http::WebConfig> webConfig;
  if (!listen.webConfigFile.empty()) {
    http::WebConfig::Loaded loaded = http::WebConfig::load(listen.webConfigFile);
    if (!loaded.config) logging::Fatal(loaded.error);
    webConfig = std::move(loaded.config);
  }
  sophos::ClientConfig clientConfig;
  clientConfig.ClientID = settings.ClientID;
  clientConfig.ClientSecret = settings.ClientSecret;
  clientConfig.TokenURL = settings.tokenURL;
  clientConfig.GlobalBaseURL = settings.apiURL;
  clientConfig.TenantName = settings.tenantName;
  clientConfig.timings = timings.client;
  // Every call counts on the page, the first login's too.
  clientConfig.observer = [](const sophos::CallReport& report) {
    inventory::processApiCalls().record(report);
  };
  sophos::Client client(std::move(clientConfig));
  client.Login();

  // The background tasks start before the server listens, and run for the life of the
  // process: it serves until it is killed or a fatal line ends it.
  inventory::Inventory estate = inventory::processInventory();
  estate.posture = settings.extraMetrics.posture;
  inventory::Listings listings = inventory::apiListings(client);
  // Of the listed tenants, only this process's shard is kept, swept and shown.
  listings.tenants =
      inventory::ownTenants(std::move(listings.tenants), {settings.totalShards, settings.shard});
  if (settings.extraMetrics.alerts) {
    estate.alerts = &inventory::processOpenAlerts();
    listings.alerts = inventory::apiAlertsListing(client);
  }
  const inventory::RefreshTasks refresh =
      inventory::startRefreshTasks(estate, listings, timings.refresh, settings.sweepConcurrency);

  // An unexpected failure from here on ends the process at once, as before the tasks started:
  // it is caught before it could leave this function and wait for the tasks to stop.
  logging::RunTask("exporter", [&] { serve(settings, listen, webConfig); });
}

}  // namespace

// Arguments only ask for the version or the usage. Without any, the exporter starts; an
// unexpected failure anywhere on the main thread is then a fatal line, like every other one.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    return config::printCommandLineAnswer(config::answerCommandLine(arguments, buildinfo::versionLine()));
  }
  logging::RunTask("exporter", run);
}
