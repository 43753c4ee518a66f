// The value of a firewall's sample of sophos_firewall_up, for the collector and its tests.
#pragma once

namespace inventory {

// 1 when the firewall is connected, else 0.
double metricValue(bool connected);

}  // namespace inventory
