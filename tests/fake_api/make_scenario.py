#!/usr/bin/env python3
"""Writes a scenario for the stand-in API service: N tenants spread over M regional hosts,
each with firewalls and endpoints of every kind (connected or not, server or workstation,
every health status including a missing one).

The last --forbidden tenants refuse their firewall and endpoint calls (403).

Example:
  make_scenario.py --tenants 50 --hosts 3 --firewalls 4 --endpoints 12 -o scenario.json

The output is deterministic for a given set of arguments (--seed changes it).
"""

import argparse
import json
import random
import sys

HEALTH = ["good", "bad", "suspicious", "unknown", None]
ENDPOINT_TYPES = ["server", "computer", "securityVm"]


def firewall(rng, tenant, index):
    serial = f"C{tenant['index']:03d}{index:04d}{rng.randrange(16**6):06X}"
    return {
        "id": f"fw-{tenant['index']}-{index}",
        "tenant": {"id": tenant["id"]},
        "serialNumber": serial,
        "hostname": f"fw{index}.{tenant['slug']}.example",
        "name": f"{tenant['name']} firewall {index}",
        "firmwareVersion": rng.choice(["SFOS 19.5.3 MR-3-Build652", "SFOS 20.0.0 GA-Build222"]),
        "model": rng.choice(["XGS2100", "XGS3300", "SG230"]),
        "status": {
            "managing": "approved",
            "reporting": "approved",
            "connected": index % 3 != 2,
            "suspended": False,
        },
        "externalIpv4Addresses": [f"203.0.113.{(tenant['index'] * 7 + index) % 250 + 1}"],
        "capabilities": ["firmwareUpgrade"],
        "statusChangedAt": "2024-05-01T10:00:00.000Z",
        "createdAt": "2023-01-10T08:30:00Z",
        "updatedAt": "2024-05-01T10:00:00+02:00",
    }


def endpoint(rng, tenant, index):
    kind = ENDPOINT_TYPES[index % len(ENDPOINT_TYPES)]
    health = HEALTH[(index // len(ENDPOINT_TYPES)) % len(HEALTH)]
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
        "tamperProtectionEnabled": rng.random() < 0.9,
        "assignedProducts": [{"code": "endpointProtection", "version": "2024.1", "status": "installed"}],
        "lastSeenAt": "2024-05-02T12:34:56.789Z",
    }
    if health is not None:
        record["health"] = {
            "overall": health,
            "threats": {"status": "good"},
            "services": {"status": health, "serviceDetails": [{"name": "Sophos MCS Agent", "status": "running"}]},
        }
    return record


def build(args):
    rng = random.Random(args.seed)
    hosts = [f"region{i + 1}" for i in range(args.hosts)]
    tenants = []
    for i in range(args.tenants):
        tenant = {
            "index": i,
            "id": f"{i:08d}-0000-4000-8000-{rng.randrange(16**12):012x}",
            "name": f"Tenant {i:03d}",
            "slug": f"tenant{i}",
            "host": hosts[i % len(hosts)] if hosts else "global",
        }
        tenant["firewalls"] = [firewall(rng, tenant, j) for j in range(args.firewalls)]
        tenant["endpoints"] = [endpoint(rng, tenant, j) for j in range(args.endpoints)]
        if i >= args.tenants - args.forbidden:
            tenant["forbidden"] = True
        del tenant["index"], tenant["slug"]
        tenants.append(tenant)
    return {
        "client_id": args.client_id,
        "client_secret": args.client_secret,
        "partner_id": args.partner_id,
        "hosts": hosts,
        "tenant_page_size": args.page_size,
        "firewall_page_size": args.page_size,
        "endpoint_page_size": args.page_size,
        "tenants": tenants,
        "faults": [],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tenants", type=int, default=10)
    parser.add_argument("--hosts", type=int, default=2, help="regional hosts; 0 puts every tenant on the global host")
    parser.add_argument("--firewalls", type=int, default=3, help="firewalls per tenant")
    parser.add_argument("--endpoints", type=int, default=15, help="endpoints per tenant")
    parser.add_argument("--forbidden", type=int, default=0, help="the last N tenants answer 403")
    parser.add_argument("--page-size", type=int, default=100)
    parser.add_argument("--client-id", default="demo-client")
    parser.add_argument("--client-secret", default="demo-secret")
    parser.add_argument("--partner-id", default="partner-0001")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", default="-")
    args = parser.parse_args()
    scenario = build(args)
    text = json.dumps(scenario, indent=1)
    if args.output == "-":
        sys.stdout.write(text + "\n")
    else:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
