#!/usr/bin/env python3
"""Watches a running exporter through one sweep and scrapes its page; prints the figures.

  measure.py --pid PID --log FILE --port PORT [--path /metrics] [--scrapes 100] [--record FILE]

Memory and CPU come from /proc/PID (VmRSS, VmHWM, utime+stime); the sweep's start and end
from the exporter's debug log; the connections the exporter opened to each host, by the end
of the sweep, from the stand-in's record file. The scrapes use one keep-alive connection
(Python's http.client) and time each request from sending it to the last byte of the body.
"""

import argparse
import collections
import gzip
import json
import http.client
import os
import re
import statistics
import sys
import time

TICKS = os.sysconf("SC_CLK_TCK")
SWEEP_START = "Start processing Firewalls and Endpoints"
SWEEP_END = "Routine firewalls and endpoints took"


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} missing")


def cpu_times(pid):
    """User and system CPU seconds of the process so far, and its minor page faults."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / TICKS, int(fields[12]) / TICKS, int(fields[7])  # utime, stime, minflt



def log_has(path, text):
    with open(path, errors="replace") as f:
        return text in f.read()


def wait_for(pid, log, text, timeout, on_sample=None):
    deadline = time.monotonic() + timeout
    while not log_has(log, text):
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for '{text}' in {log}")
        os.kill(pid, 0)  # raises when the exporter is gone
        if on_sample:
            on_sample()
        time.sleep(0.05)


def connections_by_host(record):
    """The TLS connections the stand-in accepted, by host, and the requests it served."""
    connections, requests = collections.Counter(), collections.Counter()
    with open(record, encoding="utf-8") as f:
        for line in f:
            entry = json.loads(line)
            if entry["event"] == "connect":
                connections[entry["host"]] += 1
            elif entry["event"] == "request":
                requests[entry["host"]] += 1
    return connections, requests


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def scrape_times(port, path, count, gzipped):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Accept-Encoding": "gzip"} if gzipped else {}
    times, size, body = [], 0, b""
    for _ in range(count):
        start = time.perf_counter()
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        body = answer.read()
        times.append(time.perf_counter() - start)
        if answer.status != 200:
            sys.exit(f"scrape answered {answer.status}")
        if gzipped and answer.getheader("Content-Encoding") != "gzip":
            sys.exit("the gzip scrape was not compressed")
        size = len(body)
    connection.close()
    text = gzip.decompress(body) if gzipped else body
    return times, size, text.decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", default="/metrics")
    parser.add_argument("--scrapes", type=int, default=100)
    parser.add_argument("--timeout", type=float, default=1800)
    parser.add_argument("--record", help="the stand-in's record file: connections per host")
    args = parser.parse_args()
    pid = args.pid

    idle = {}

    def sample():
        idle["rss"] = status_kb(pid, "VmRSS")
        idle["anon"] = status_kb(pid, "RssAnon")
        idle["file"] = status_kb(pid, "RssFile")
        idle["cpu"] = cpu_times(pid)
        idle["time"] = time.monotonic()

    sample()
    wait_for(pid, args.log, SWEEP_START, args.timeout, sample)
    idle_rss_kb, cpu_before, wall_before = idle["rss"], idle["cpu"], idle["time"]
    wait_for(pid, args.log, SWEEP_END, args.timeout)
    cpu_after, wall_after = cpu_times(pid), time.monotonic()
    peak_kb = status_kb(pid, "VmHWM")
    connections, requests = connections_by_host(args.record) if args.record else ({}, {})
    time.sleep(3)
    steady_kb = status_kb(pid, "VmRSS")

    text_times, text_size, page = scrape_times(args.port, args.path, args.scrapes, False)
    gzip_times, gzip_size, _ = scrape_times(args.port, args.path, args.scrapes, True)
    endpoints = sum(float(line.rsplit(" ", 1)[1]) for line in page.splitlines()
                    if line.startswith("sophos_endpoints_status{"))
    firewalls = sum(1 for line in page.splitlines() if line.startswith("sophos_firewall_up{"))
    sample_lines = sum(1 for line in page.splitlines() if line and not line.startswith("#"))
    after_scrapes_kb = status_kb(pid, "VmRSS")

    sweep_user, sweep_system = cpu_after[0] - cpu_before[0], cpu_after[1] - cpu_before[1]
    sweep_faults = cpu_after[2] - cpu_before[2]
    sweep_cpu = sweep_user + sweep_system
    sweep_wall = wall_after - wall_before
    per_endpoint = (steady_kb - idle_rss_kb) * 1024 / endpoints if endpoints else float("nan")
    ms = lambda seconds: seconds * 1000
    print(f"stored endpoints           {int(endpoints)}  (firewall samples {firewalls}, "
          f"{sample_lines} sample lines on the page)")
    print(f"idle RSS before sweep      {idle_rss_kb / 1024:.1f} MiB  (anonymous {idle['anon'] / 1024:.1f} MiB, "
          f"files {idle['file'] / 1024:.1f} MiB)")
    print(f"sweep wall time            {sweep_wall:.1f} s")
    print(f"sweep CPU (utime+stime)    {sweep_cpu:.2f} s  = {100 * sweep_cpu / sweep_wall:.2f} % of wall "
          f"(user {sweep_user:.2f} s, system {sweep_system:.2f} s, {sweep_faults} page faults)")
    print(f"peak RSS (VmHWM)           {peak_kb / 1024:.1f} MiB")
    print(f"steady RSS after sweep     {steady_kb / 1024:.1f} MiB  (after scrapes {after_scrapes_kb / 1024:.1f} MiB)")
    print(f"RSS per stored endpoint    {per_endpoint:.0f} bytes")
    for host in sorted(connections):
        print(f"connections to {host:11} {connections[host]} for {requests[host]} requests")
    for name, times, size in (("text", text_times, text_size), ("gzip", gzip_times, gzip_size)):
        print(f"scrape {name:4} ({size:>8} bytes) median {ms(statistics.median(times)):.1f} ms, "
              f"p99 {ms(percentile(times, 99)):.1f} ms over {len(times)} scrapes")


if __name__ == "__main__":
    main()
