/*
 * Builds each process-wide map on the first call, once even when several threads make it together.
 */
#include "inventory/maps.hpp"

namespace inventory {

TenantsMap& tenantsMap() {
  static TenantsMap* const map = new TenantsMap;
  return *map;
}

FirewallsMap& firewallsMap() {
  static FirewallsMap* const map = new FirewallsMap;
  return *map;
}

EndpointsMap& enpointsMap() {
  static EndpointsMap* const map = new EndpointsMap;
  return *map;
}

}  // namespace inventory
