#!/usr/bin/env python3
"""Writes a scenario for the stand-in API service: N tenants spread over M regional hosts,
each with firewalls and endpoints of every kind (connected or not, server or workstation,
every health status including a missing one), in every state that the posture families
tell apart (suspended firewalls, clusters, missing texts; tamper protection off, isolated
endpoints, last seen within the hour to months ago, ahead of time or never, products with
missing versions), and with open alerts of several severities, categories and products.

The last --forbidden tenants refuse their firewall and endpoint calls (403).

Example:
  make_scenario.py --tenants 50 --hosts 3 --firewalls 4 --endpoints 12 -o scenario.json

With --scale, the counts are totals over the whole estate, spread unevenly over the tenants
(a few large ones, many small ones), and every record carries every field as the service
writes it (about 2 KB of JSON per endpoint); one endpoint in five is not in good health, or the
share --unhealthy gives:
  make_scenario.py --scale --tenants 1000 --hosts 4 --firewalls 20000 --endpoints 100000 \
      --page-size 500 --delay 0.02 -o scale.json

With --chaos 0.01, one call in a hundred fails as a passing fault of the service would (each at
most --chaos-in-a-row times in a row, 2 by default).

The output is deterministic for a given set of arguments (--seed changes it); the endpoints'
last-seen times count back from --now (a Unix time), by default the current time.
"""

import argparse
import json
import random
import sys
import time

HEALTH = ["good", "bad", "suspicious", "unknown", None]
ENDPOINT_TYPES = ["server", "computer", "securityVm"]


def firewall(rng, tenant, index):
    serial = f"C{tenant['index']:03d}{index:04d}{rng.randrange(16**6):06X}"
    firmware = rng.choice(["SFOS 19.5.3 MR-3-Build652", "SFOS 20.0.0 GA-Build222"])
    model = rng.choice(["XGS2100", "XGS3300", "SG230"])
    # Every state the posture families tell apart, cycling over the estate's firewalls.
    n = tenant["index"] + index
    record = {
        "id": f"fw-{tenant['index']}-{index}",
        "tenant": {"id": tenant["id"]},
        "serialNumber": serial,
        "hostname": f"fw{index}.{tenant['slug']}.example",
        "name": f"{tenant['name']} firewall {index}",
        "firmwareVersion": firmware,
        "model": model,
        "status": {
            "managing": "approved",
            "reporting": "approved",
            "connected": index % 3 != 2,
            "suspended": n % 4 == 3,
        },
        "externalIpv4Addresses": [f"203.0.113.{(tenant['index'] * 7 + index) % 250 + 1}"],
        "capabilities": ["firmwareUpgrade"],
        "statusChangedAt": "2024-05-01T10:00:00.000Z",
        "createdAt": "2023-01-10T08:30:00Z",
        "updatedAt": "2024-05-01T10:00:00+02:00",
    }
    cluster = [None, ("activePassive", "primary"), ("activePassive", "auxiliary"), ("activeActive", "faulty")][n % 4]
    if cluster:
        record["cluster"] = {"id": f"cluster-{tenant['index']}", "mode": cluster[0], "status": cluster[1]}
    managing, reporting = [("approved", "approved"), ("pending", "approved"), ("approved", "rejected"),
                           (None, None)][n // 2 % 4]
    for key, value in (("managing", managing), ("reporting", reporting)):
        if value is None:
            del record["status"][key]
        else:
            record["status"][key] = value
    if n % 5 == 4:
        del record["model"]
    if n % 5 == 2:
        record["statusChangedAt"] = None
    elif n % 5 == 3:
        del record["statusChangedAt"]
    return record


def rfc3339(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + ".%03dZ" % (int(seconds * 1000) % 1000)


# Ages of the endpoints' last-seen times, from the scenario's moment: within the hour, the
# day, the week, the 30 days, older, ahead of it (a clock ahead), and none (missing or null).
LAST_SEEN_AGES = [120, 2 * 3600, 2 * 86400, 10 * 86400, 60 * 86400, -300, "missing", None]
# What the endpoints' threat health says: the values told apart, another, and none.
THREATS = ["good", "bad", "suspicious", "unknown", "missing"]
PRODUCT_SETS = [
    [{"code": "endpointProtection", "version": "2024.1.0.62", "status": "installed"},
     {"code": "interceptX", "version": "2024.1.2.1", "status": "installed"}],
    [{"code": "endpointProtection", "version": "10.8.11.7", "status": "installed"}],
    [{"code": "interceptX", "version": "", "status": "notInstalled"}],
    [],
    [{"code": "xdr"}],
]


def endpoint(rng, tenant, index, now):
    kind = ENDPOINT_TYPES[index % len(ENDPOINT_TYPES)]
    health = HEALTH[(index // len(ENDPOINT_TYPES)) % len(HEALTH)]
    rng.random()  # drawn as before, so that the rest of the estate stays as it was
    record = {
        "id": f"ep-{tenant['index']}-{index}",
        "type": kind,
        "tenant": {"id": tenant["id"]},
        "hostname": f"host{index}.{tenant['slug']}.example",
        "os": {
            "isServer": kind == "server",
            "platform": "windows",
            "name": "Windows Server 2022" if kind == "server" else "Windows 11",
            "majorVersion": 10,
            "minorVersion": 0,
            "build": 20348,
        },
        "ipv4Addresses": [f"10.{tenant['index'] % 250}.{index // 250}.{index % 250 + 1}"],
        "macAddresses": [f"02:00:00:{tenant['index'] % 256:02x}:{index // 256 % 256:02x}:{index % 256:02x}"],
        # Every state the posture families tell apart, cycling over each tenant's endpoints.
        "tamperProtectionEnabled": [True, False, True, None][index % 4],
        "assignedProducts": PRODUCT_SETS[index % len(PRODUCT_SETS)],
    }
    if record["tamperProtectionEnabled"] is None:
        del record["tamperProtectionEnabled"]
    isolation = [None, "isolated", "notIsolated"][index % 3]
    if isolation:
        record["isolation"] = {"status": isolation, "adminIsolated": isolation == "isolated", "selfIsolated": False}
    age = LAST_SEEN_AGES[index % len(LAST_SEEN_AGES)]
    if age is None:
        record["lastSeenAt"] = None
    elif age != "missing":
        record["lastSeenAt"] = rfc3339(now - age)
    if health is not None:
        threats = THREATS[index % len(THREATS)]
        record["health"] = {
            "overall": health,
            "services": {"status": health, "serviceDetails": [{"name": "Sophos MCS Agent", "status": "running"}]},
        }
        if threats != "missing":
            record["health"]["threats"] = {"status": threats}
    return record


SERVICES = [
    "HitmanPro.Alert service",
    "Sophos Endpoint Defense",
    "Sophos File Scanner",
    "Sophos Health Service",
    "Sophos MCS Agent",
    "Sophos MCS Client",
    "Sophos Network Threat Protection",
    "Sophos System Protection",
]
PRODUCTS = [("coreAgent", ["2023.2.0.41", "2024.1.1.3"]), ("endpointProtection", ["10.8.11.7", "2024.1.0.62"]),
            ("interceptX", ["2023.2.1.5", "2024.1.2.1"]), ("xdr", ["2023.2.1.5", "2024.1.2.1"])]
FIRST_NAMES = ["Jean", "Marie", "Ahmed", "Olga", "Kenji", "Lucia", "Peter", "Fatima", "Tomas", "Ines"]
LAST_NAMES = ["Dupont", "Schmidt", "Rossi", "Nowak", "Tanaka", "Garcia", "Jansen", "Haddad", "Novak", "Silva"]


def uuid(rng):
    return "%08x-%04x-4%03x-%04x-%012x" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                                           0x8000 | rng.getrandbits(14), rng.getrandbits(48))


def spread(rng, total, buckets):
    """Splits total over buckets unevenly (a long tail of small ones), every bucket getting one."""
    if buckets == 0:
        return []
    weights = [rng.paretovariate(1.2) for _ in range(buckets)]
    scale = (total - buckets) / sum(weights) if total > buckets else 0
    counts = [1 + int(w * scale) for w in weights] if total >= buckets else [0] * buckets
    counts[0] += total - sum(counts)
    if counts[0] < 0:  # rounding overshoot: take it back from the largest
        largest = max(range(buckets), key=counts.__getitem__)
        counts[largest] += counts[0]
        counts[0] = 0
    return counts


def full_firewall(rng, tenant, index):
    connected = rng.random() < 0.8
    return {
        "id": uuid(rng),
        "cluster": {"id": uuid(rng), "mode": "activePassive", "status": "primary",
                    "peers": [{"id": uuid(rng), "serialNumber": "X21%011d" % rng.randrange(10**11)}]},
        "tenant": {"id": tenant["id"]},
        "serialNumber": "X21%011d" % rng.randrange(10**11),
        "group": {"id": uuid(rng), "name": f"{tenant['name']} sites"},
        "hostname": f"fw{index}.{tenant['slug']}.example",
        "name": f"{tenant['name']} firewall {index}",
        "externalIpv4Addresses": [f"203.0.113.{rng.randrange(1, 255)}", f"198.51.100.{rng.randrange(1, 255)}"],
        "firmwareVersion": rng.choice(["SFOS 19.5.3 MR-3-Build652", "SFOS 20.0.0 GA-Build222"]),
        "model": rng.choice(["XGS2100", "XGS3300", "SG230"]),
        "status": {"managing": "approved", "reporting": "approved", "connected": connected, "suspended": False},
        "statusChangedAt": "2024-05-01T10:00:%02d.000Z" % rng.randrange(60),
        "capabilities": ["firmwareUpgrade", "centralReporting"],
        "geoLocation": {"latitude": "%.4f" % rng.uniform(-60, 60), "longitude": "%.4f" % rng.uniform(-180, 180)},
        "createdBy": {"id": uuid(rng), "type": "user", "name": "Admin", "accountType": "tenant",
                      "accountId": tenant["id"]},
        "createdAt": "2023-01-10T08:30:00Z",
        "updatedAt": "2024-05-01T10:00:00+02:00",
        "updatedBy": {"id": uuid(rng), "type": "user", "name": "Admin", "accountType": "tenant",
                      "accountId": tenant["id"]},
    }


# The overall health of the --scale endpoints: one in five not good, bad, suspicious and unknown
# in these proportions, unless --unhealthy gives another share.
SCALE_HEALTH = ["good", "bad", "suspicious", "unknown"]
SCALE_UNHEALTHY = [8, 7, 5]


def scale_health_weights(unhealthy):
    if unhealthy is None:
        return [80] + SCALE_UNHEALTHY
    share = [w / sum(SCALE_UNHEALTHY) * unhealthy for w in SCALE_UNHEALTHY]
    return [1 - unhealthy] + share


def full_endpoint(rng, tenant, index, health_weights):
    server = rng.random() < 0.15
    # One draw whatever the weights, so that only the health values change with them.
    health = rng.choices(SCALE_HEALTH, health_weights)[0]
    first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
    release = rng.randrange(2)
    stopped = rng.randrange(len(SERVICES) * 4)  # now and then one service is not running
    return {
        "id": uuid(rng),
        "type": "server" if server else "computer",
        "tenant": {"id": tenant["id"], "name": tenant["name"]},
        "hostname": ("SRV-%s-%04d" if server else "LAPTOP-%s-%04d") % (tenant["slug"][-4:].upper(), index),
        "health": {
            "overall": health,
            "threats": {"status": "good" if health != "bad" else "bad"},
            "services": {
                "status": health,
                "serviceDetails": [{"name": name, "status": "stopped" if k == stopped else "running"}
                                   for k, name in enumerate(SERVICES)],
            },
        },
        "os": {
            "isServer": server,
            "platform": "windows",
            "name": "Windows Server 2022 Standard" if server else "Windows 11 Enterprise",
            "majorVersion": 10,
            "minorVersion": 0,
            "build": 20348 if server else rng.choice([22621, 22631]),
        },
        "ipv4Addresses": ["10.%d.%d.%d" % (rng.randrange(256), rng.randrange(256), rng.randrange(1, 255)),
                          "192.168.%d.%d" % (rng.randrange(256), rng.randrange(1, 255))],
        "macAddresses": ["00:1A:2B:%02X:%02X:%02X" % tuple(rng.randrange(256) for _ in range(3)),
                         "00:1A:2B:%02X:%02X:%02X" % tuple(rng.randrange(256) for _ in range(3))],
        "associatedPerson": {"name": f"{first} {last}", "viaLogin": f"CORP\\{first[0].lower()}{last.lower()}{index}",
                             "id": uuid(rng)},
        "tamperProtectionEnabled": rng.random() < 0.95,
        "assignedProducts": [{"code": code, "version": versions[release], "status": "installed"}
                             for code, versions in PRODUCTS],
        "lastSeenAt": "2024-06-01T%02d:%02d:%02d.%03dZ" % (rng.randrange(24), rng.randrange(60), rng.randrange(60),
                                                          rng.randrange(1000)),
        "isolation": {"status": "notIsolated", "adminIsolated": False, "selfIsolated": False},
        "encryption": {"volumes": [{"volumeId": uuid(rng), "status": "encrypted"}]},
        "lockdown": {"status": "notInstalled", "updateStatus": "notInstalled"},
        "ipv6Addresses": ["fe80::%x:%x:%x:%x" % tuple(rng.getrandbits(16) for _ in range(4)),
                          "2001:db8::%x:%x" % (rng.getrandbits(16), rng.getrandbits(16))],
    }


ALERT_SEVERITIES = ["high", "medium", "low"]
ALERT_KINDS = [  # category, product, type
    ("malware", "endpoint", "Event::Endpoint::Threat::CleanupFailed"),
    ("policy", "endpoint", "Event::Endpoint::NonCompliant"),
    ("runtimeDetections", "server", "Event::Endpoint::Threat::HmpaExploitDetected"),
    ("updating", "server", "Event::Endpoint::UpdateFailure"),
    ("connectivity", "firewall", "Event::Firewall::FirewallGatewayDown"),
    ("protection", None, "Event::Endpoint::ServiceNotRunning"),
]


def alert(tenant, index):
    """The tenant's index-th open alert: every few alerts of another severity and kind, one
    kind without a product, raised minutes to days before a fixed moment."""
    category, product, kind = ALERT_KINDS[(tenant["index"] + index) % len(ALERT_KINDS)]
    minutes = (index * 97 + tenant["index"] * 13) % (3 * 24 * 60)
    raised = 1717225200 - minutes * 60  # before 2024-06-01T07:00:00Z
    record = {
        "id": f"al-{tenant['index']}-{index}",
        "allowedActions": ["acknowledge"],
        "category": category,
        "description": f"{kind.rsplit('::', 1)[-1]} on host{index}.{tenant['slug']}.example",
        "groupKey": f"{category}-{tenant['index']}-{index % 3}",
        "managedAgent": {"id": f"ep-{tenant['index']}-{index}", "type": "computer",
                         "name": f"host{index}.{tenant['slug']}.example"},
        "person": {"id": f"person-{index}", "name": f"CORP\\user{index}"},
        "raisedAt": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(raised)),
        "severity": ALERT_SEVERITIES[index % len(ALERT_SEVERITIES)],
        "tenant": {"id": tenant["id"], "name": tenant["name"]},
        "type": kind,
    }
    if product is not None:
        record["product"] = product
    return record


def build_scale(args, rng, hosts):
    firewall_counts = spread(rng, args.firewalls, args.tenants)
    endpoint_counts = spread(rng, args.endpoints, args.tenants)
    health_weights = scale_health_weights(args.unhealthy)
    tenants = []
    for i in range(args.tenants):
        tenant = {
            "id": uuid(rng),
            "name": f"Customer {i:04d} Ltd",
            "slug": f"customer{i:04d}",
            "host": hosts[i % len(hosts)] if hosts else "global",
        }
        tenant["firewalls"] = [full_firewall(rng, tenant, j) for j in range(firewall_counts[i])]
        tenant["endpoints"] = [full_endpoint(rng, tenant, j, health_weights) for j in range(endpoint_counts[i])]
        del tenant["slug"]
        tenants.append(tenant)
    return tenants


def build(args):
    rng = random.Random(args.seed)
    hosts = [f"region{i + 1}" for i in range(args.hosts)]
    tenants = []
    for i in range(0 if args.scale else args.tenants):
        tenant = {
            "index": i,
            "id": f"{i:08d}-0000-4000-8000-{rng.randrange(16**12):012x}",
            "name": f"Tenant {i:03d}",
            "slug": f"tenant{i}",
            "host": hosts[i % len(hosts)] if hosts else "global",
        }
        tenant["firewalls"] = [firewall(rng, tenant, j) for j in range(args.firewalls)]
        tenant["endpoints"] = [endpoint(rng, tenant, j, args.now) for j in range(args.endpoints)]
        tenant["alerts"] = [alert(tenant, j) for j in range(args.alerts)]
        if i >= args.tenants - args.forbidden:
            tenant["forbidden"] = True
        del tenant["index"], tenant["slug"]
        tenants.append(tenant)
    if args.scale:
        tenants = build_scale(args, rng, hosts)
    scenario = {
        "client_id": args.client_id,
        "client_secret": args.client_secret,
        "partner_id": args.partner_id,
        "hosts": hosts,
        "tenant_page_size": args.page_size,
        "firewall_page_size": args.page_size,
        "endpoint_page_size": args.page_size,
        "alert_page_size": args.page_size,
        "tenants": tenants,
        "faults": [],
    }
    if args.account == "organization":
        # An enterprise's own tenants, listed by the organization listing.
        scenario["id_type"] = "organization"
        scenario["organization_id"] = args.organization_id
        for tenant in tenants:
            tenant["organization"] = args.organization_id
    elif args.account == "tenant":
        # One company's credentials reach that company only: the estate is its one tenant.
        scenario["id_type"] = "tenant"
        scenario["tenants"] = tenants[:1]
        scenario["tenant_id"] = tenants[0]["id"] if tenants else ""
    if args.delay:
        # Every call waits this long before it is answered, as a distant service would.
        scenario["faults"].append({"delay": args.delay})
    if args.chaos:
        # A share of the calls fails the way a passing fault of the service does.
        scenario["chaos"] = {"seed": args.seed, "fraction": args.chaos, "max_in_a_row": args.chaos_in_a_row}
    return scenario


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tenants", type=int, default=10)
    parser.add_argument("--hosts", type=int, default=2, help="regional hosts; 0 puts every tenant on the global host")
    parser.add_argument("--firewalls", type=int, default=3, help="firewalls per tenant")
    parser.add_argument("--endpoints", type=int, default=15, help="endpoints per tenant")
    parser.add_argument("--alerts", type=int, default=4,
                        help="open alerts per tenant (none with --scale, which ignores it)")
    parser.add_argument("--forbidden", type=int, default=0, help="the last N tenants answer 403")
    parser.add_argument("--page-size", type=int, default=100)
    parser.add_argument("--client-id", default="demo-client")
    parser.add_argument("--client-secret", default="demo-secret")
    parser.add_argument("--partner-id", default="partner-0001")
    parser.add_argument("--account", choices=["partner", "organization", "tenant"], default="partner",
                        help="whose credentials whoami describes; a tenant's keeps the first tenant only")
    parser.add_argument("--organization-id", default="org-0001")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scale", action="store_true",
                        help="counts are estate totals spread unevenly; records carry every field")
    parser.add_argument("--unhealthy", type=float, default=None,
                        help="with --scale, the share (0 to 1) of endpoints whose overall health is not good "
                        "(default 0.2)")
    parser.add_argument("--delay", type=float, default=0, help="seconds every call waits before its answer")
    parser.add_argument("--now", type=float, default=None,
                        help="Unix time the endpoints' last-seen times are counted back from (default: now)")
    parser.add_argument("--chaos", type=float, default=0,
                        help="share of the calls (0 to 1) that fail as a passing fault would (500, 502, 503, 504, "
                        "408, 429, a dropped connection, a body cut short)")
    parser.add_argument("--chaos-in-a-row", type=int, default=2,
                        help="the most times in a row one call fails under --chaos")
    parser.add_argument("-o", "--output", default="-")
    args = parser.parse_args()
    if args.now is None:
        args.now = time.time()
    if args.unhealthy is not None and not 0 <= args.unhealthy <= 1:
        parser.error("--unhealthy must be from 0 to 1")
    scenario = build(args)
    # A large scenario is written compactly; the others keep their readable form.
    text = json.dumps(scenario, separators=(",", ":")) if args.scale else json.dumps(scenario, indent=1)
    if args.output == "-":
        sys.stdout.write(text + "\n")
    else:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
