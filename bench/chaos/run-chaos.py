#!/usr/bin/env python3
"""A sweep of a large estate with and without passing faults of the service, side by side.

  bench/chaos/run-chaos.py            (or: make bench-chaos)
  CHAOS=0.01 DELAY=0.25 CONCURRENCY=16 bench/chaos/run-chaos.py

Runs the built exporter twice against the stand-in service, on the same estate (by default
1,000 tenants on 4 hosts, 100,000 endpoints, 20,000 firewalls, EXTRA_METRICS=posture,alerts,
SWEEP_CONCURRENCY=16, 250 ms per call): once without faults, once with a share CHAOS of the
calls failing as a passing fault would (408, 429, 500, 502, 503, 504, a dropped connection, a
body cut short; each call at most CHAOS_IN_A_ROW times in a row). For each run it waits for
the first complete sweep (/-/ready), then reads the page. It prints the wall time of each
sweep (estate_exporter_last_sweep_duration_seconds), their ratio, the calls the stand-in
failed, and whether the vendor's families (every sophos_ sample but the sum of the endpoints'
last-seen ages, which moves with the clock) are identical; it exits 1 when the faulty run's
exporter ended or its families differ.

Settings through the environment: BUILD (default build), EXPORTER, TENANTS, HOSTS, ENDPOINTS,
FIREWALLS, DELAY, CONCURRENCY, CHAOS (default 0.01), CHAOS_IN_A_ROW (default 2), SEED.
"""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("BUILD", "build")
EXPORTER = os.environ.get("EXPORTER", os.path.join(BUILD, "estate-exporter"))
SETTINGS = {
    "tenants": os.environ.get("TENANTS", "1000"),
    "hosts": os.environ.get("HOSTS", "4"),
    "endpoints": os.environ.get("ENDPOINTS", "100000"),
    "firewalls": os.environ.get("FIREWALLS", "20000"),
    "delay": os.environ.get("DELAY", "0.25"),
}
CONCURRENCY = os.environ.get("CONCURRENCY", "16")
CHAOS = float(os.environ.get("CHAOS", "0.01"))
IN_A_ROW = int(os.environ.get("CHAOS_IN_A_ROW", "2"))
SEED = int(os.environ.get("SEED", "7"))
CLIENT_ID, CLIENT_SECRET = "bench-client", "bench-secret"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(port, path):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=30) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, ""
    except OSError:
        return 0, ""


def vendor_lines(page):
    return [l for l in page.splitlines()
            if l.startswith("sophos_") and not l.startswith("sophos_endpoints_last_seen_age_seconds_sum")]


def run(scenario_path, work, label):
    ready_file = os.path.join(work, f"{label}.ready.json")
    record = os.path.join(work, f"{label}.record.jsonl")
    server = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "tests/fake_api/server.py"), "--scenario", scenario_path, "--certs",
         os.path.join(work, "certs"), "--ready", ready_file, "--record", record, "--no-stdin-watch"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    exporter = None
    try:
        for _ in range(2400):
            if os.path.exists(ready_file):
                break
            time.sleep(0.25)
        ready = json.load(open(ready_file))
        port = free_port()
        log = open(os.path.join(work, f"{label}.exporter.log"), "w")
        environment = dict(os.environ, SOPHOS_ID=CLIENT_ID, SOPHOS_SECRET=CLIENT_SECRET,
                           SOPHOS_TOKEN_URL=ready["token_url"], SOPHOS_API_URL=ready["global_url"],
                           SSL_CERT_FILE=os.path.join(work, "certs", "ca.pem"), APP_PORT=str(port),
                           LOG_LEVEL="info", SWEEP_CONCURRENCY=CONCURRENCY, EXTRA_METRICS="posture,alerts")
        exporter = subprocess.Popen([EXPORTER], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    env=environment)
        print(f"{label}: waiting for the first complete sweep...", flush=True)
        while get(port, "/-/ready")[0] != 200:
            if exporter.poll() is not None:
                return {"ended": exporter.returncode}
            time.sleep(0.5)
        status, page = get(port, "/metrics")
        duration = float(re.search(r"^estate_exporter_last_sweep_duration_seconds (\S+)$", page, re.M).group(1))
        calls = sum(float(m.group(1)) for m in
                    re.finditer(r"^estate_exporter_api_requests_total\{[^}]*\} (\S+)$", page, re.M))
        failed = sum(1 for line in open(record) if '"event": "chaos"' in line)
        return {"ended": exporter.poll(), "duration": duration, "calls": calls, "failed": failed,
                "lines": vendor_lines(page)}
    finally:
        if exporter:
            exporter.kill()
            exporter.wait()
        server.kill()
        server.wait()


def main():
    work = tempfile.mkdtemp(prefix="bench-chaos-")
    subprocess.run([os.path.join(ROOT, "tests/fake_api/make_certs.sh"), os.path.join(work, "certs")], check=True,
                   stdout=subprocess.DEVNULL)
    arguments = ["--scale", "--page-size", "500", "--client-id", CLIENT_ID, "--client-secret", CLIENT_SECRET,
                 "--seed", str(SEED)]
    for name, value in SETTINGS.items():
        arguments += [f"--{name}", value]
    print("generating the estate (" + " ".join(arguments) + ")...", flush=True)
    clean = os.path.join(work, "clean.json")
    subprocess.run([sys.executable, os.path.join(ROOT, "tests/fake_api/make_scenario.py"), *arguments, "-o", clean],
                   check=True)
    scenario = json.load(open(clean))
    scenario["chaos"] = {"seed": SEED, "fraction": CHAOS, "max_in_a_row": IN_A_ROW}
    faulty = os.path.join(work, "faulty.json")
    json.dump(scenario, open(faulty, "w"), separators=(",", ":"))
    del scenario

    without = run(clean, work, "fault-free")
    with_faults = run(faulty, work, "faulty")
    if with_faults.get("ended") is not None or without.get("ended") is not None:
        print(f"an exporter ended: fault-free {without.get('ended')}, faulty {with_faults.get('ended')}; "
              f"logs in {work}")
        return 1
    same = with_faults["lines"] == without["lines"]
    ratio = with_faults["duration"] / without["duration"]
    print(f"estate: {SETTINGS['tenants']} tenants, {SETTINGS['endpoints']} endpoints, {SETTINGS['firewalls']} "
          f"firewalls, {SETTINGS['delay']} s per call, SWEEP_CONCURRENCY={CONCURRENCY}, posture and alerts")
    print(f"fault-free sweep: {without['duration']:.1f} s, {without['calls']:.0f} calls")
    print(f"faulty sweep:     {with_faults['duration']:.1f} s, {with_faults['calls']:.0f} calls, "
          f"{with_faults['failed']} failed by the stand-in ({CHAOS:.1%} asked, at most {IN_A_ROW} in a row)")
    print(f"wall time ratio:  {ratio:.2f}")
    print(f"sophos_ families: {len(without['lines'])} samples, {'identical' if same else 'DIFFERENT'}")
    subprocess.run(["rm", "-rf", work])
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
