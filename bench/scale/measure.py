#!/usr/bin/env python3
"""Watches a running exporter through one sweep and scrapes its page; prints the figures.

  measure.py --pid PID --log FILE --port PORT [--path /metrics] [--scrapes 100] [--record FILE]
             [--sweeps 1] [--save-pages PREFIX]

Memory and CPU come from /proc/PID (VmRSS, VmHWM, utime+stime); the sweep's start and end
from the exporter's debug log; the connections the exporter opened to each host, by the end
of the sweep, from the stand-in's record file. The scrapes use one keep-alive connection
(Python's http.client) and time each request from sending it to the last byte of the body.

With --sweeps N (N > 1), the first sweep's figures are taken as with one, then the page is
scraped once in text and once gzip-compressed after each sweep before the Nth (as a scraper
would, so each collector keeps a gathering to compare the next one with); after the Nth
sweep's end come that sweep's figures, the timed scrapes and the memory after them, each
line naming sweep N (and, with N > 2, the memory after each earlier sweep's one scrape).

With --save-pages PREFIX, the text page of the first scrape after each sweep is written to
PREFIX-sweepN.txt, so that the pages of two builds can be compared.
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



class Log:
    """Counts the sweeps' start and end lines in the exporter's log, reading only what was added."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.counts = collections.Counter()

    def count(self, text):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            added = f.read()
        complete = added.rfind(b"\n") + 1  # a line still being written is read once it ends
        for line in added[:complete].decode(errors="replace").splitlines():
            for known in (SWEEP_START, SWEEP_END):
                if known in line:
                    self.counts[known] += 1
        self.offset += complete
        return self.counts[text]


def wait_for(pid, log, text, timeout, on_sample=None, times=1):
    """Waits until the log holds `times` lines with the text."""
    deadline = time.monotonic() + timeout
    while log.count(text) < times:
        if time.monotonic() > deadline:
            sys.exit(f"timed out waiting for '{text}' (line {times}) in {log.path}")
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


def watch_sweep(pid, log, number, timeout):
    """Follows the exporter through its sweep `number` (counted from 1 in the log): its memory
    just before the sweep starts, the sweep's CPU and wall time, and the peak by its end."""
    sweep = {}

    def sample():
        sweep["idle_rss"] = status_kb(pid, "VmRSS")
        sweep["anon"] = status_kb(pid, "RssAnon")
        sweep["file"] = status_kb(pid, "RssFile")
        sweep["cpu_before"] = cpu_times(pid)
        sweep["wall_before"] = time.monotonic()

    sample()
    wait_for(pid, log, SWEEP_START, timeout, sample, number)
    wait_for(pid, log, SWEEP_END, timeout, times=number)
    sweep["cpu_after"], sweep["wall_after"] = cpu_times(pid), time.monotonic()
    sweep["peak"] = status_kb(pid, "VmHWM")
    return sweep


def sweep_lines(sweep, label):
    """The lines of a sweep's time and CPU and the peak by its end; `label` names the sweep."""
    user = sweep["cpu_after"][0] - sweep["cpu_before"][0]
    system = sweep["cpu_after"][1] - sweep["cpu_before"][1]
    faults = sweep["cpu_after"][2] - sweep["cpu_before"][2]
    cpu, wall = user + system, sweep["wall_after"] - sweep["wall_before"]
    peak = "peak RSS (VmHWM)" if label == "sweep" else f"peak RSS by {label} end"
    return [f"{label + ' wall time':27}{wall:.1f} s",
            f"{label + ' CPU (utime+stime)':27}{cpu:.2f} s  = {100 * cpu / wall:.2f} % of wall "
            f"(user {user:.2f} s, system {system:.2f} s, {faults} page faults)",
            f"{peak:27}{sweep['peak'] / 1024:.1f} MiB"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--path", default="/metrics")
    parser.add_argument("--scrapes", type=int, default=100)
    parser.add_argument("--timeout", type=float, default=1800, help="seconds to wait for each line of the log")
    parser.add_argument("--record", help="the stand-in's record file: connections per host")
    parser.add_argument("--sweeps", type=int, default=1,
                        help="the sweep after whose end the page is scraped and measured (from 1)")
    parser.add_argument("--save-pages", help="where the text page after each sweep goes (PREFIX-sweepN.txt)")
    args = parser.parse_args()
    if args.sweeps < 1:
        parser.error("--sweeps counts from 1")
    pid = args.pid
    log = Log(args.log)

    def save_page(sweep, page):
        if args.save_pages:
            with open(f"{args.save_pages}-sweep{sweep}.txt", "w") as f:
                f.write(page)

    first = watch_sweep(pid, log, 1, args.timeout)
    connections, requests = connections_by_host(args.record) if args.record else ({}, {})
    time.sleep(3)
    steady_kb = status_kb(pid, "VmRSS")

    if args.sweeps > 1:
        # As a scraper would: every store is gathered, and that gathering kept, before the next.
        scraped_once_kb = []  # after each sweep before the last
        for done in range(1, args.sweeps):
            if done > 1:
                wait_for(pid, log, SWEEP_END, args.timeout, times=done)
            save_page(done, scrape_times(args.port, args.path, 1, False)[2])
            scrape_times(args.port, args.path, 1, True)
            scraped_once_kb.append(status_kb(pid, "VmRSS"))
        last = watch_sweep(pid, log, args.sweeps, args.timeout)
        time.sleep(3)
        last_steady_kb = status_kb(pid, "VmRSS")

    text_times, text_size, page = scrape_times(args.port, args.path, args.scrapes, False)
    save_page(args.sweeps, page)
    gzip_times, gzip_size, _ = scrape_times(args.port, args.path, args.scrapes, True)
    endpoints = sum(float(line.rsplit(" ", 1)[1]) for line in page.splitlines()
                    if line.startswith("sophos_endpoints_status{"))
    firewalls = sum(1 for line in page.splitlines() if line.startswith("sophos_firewall_up{"))
    sample_lines = sum(1 for line in page.splitlines() if line and not line.startswith("#"))
    after_scrapes_kb = status_kb(pid, "VmRSS")

    idle_rss_kb = first["idle_rss"]
    per_kb = lambda kb: (kb - idle_rss_kb) * 1024 / endpoints if endpoints else float("nan")
    ms = lambda seconds: seconds * 1000
    if args.sweeps > 1:
        print(f"{'measured after sweep':27}{args.sweeps}: the scrapes below, the page and the memory after them "
              f"(the page scraped once in text and gzip after each sweep before it)")
    print(f"stored endpoints           {int(endpoints)}  (firewall samples {firewalls}, "
          f"{sample_lines} sample lines on the page)")
    print(f"idle RSS before sweep      {idle_rss_kb / 1024:.1f} MiB  (anonymous {first['anon'] / 1024:.1f} MiB, "
          f"files {first['file'] / 1024:.1f} MiB)")
    print("\n".join(sweep_lines(first, "sweep")))
    if args.sweeps == 1:
        print(f"steady RSS after sweep     {steady_kb / 1024:.1f} MiB  (after scrapes {after_scrapes_kb / 1024:.1f} MiB)")
    else:
        print(f"steady RSS after sweep     {steady_kb / 1024:.1f} MiB  (after one scrape in text and gzip "
              f"{scraped_once_kb[0] / 1024:.1f} MiB)")
    print(f"RSS per stored endpoint    {per_kb(steady_kb):.0f} bytes")
    for host in sorted(connections):
        print(f"connections to {host:11} {connections[host]} for {requests[host]} requests")
    if args.sweeps > 1:
        label = f"sweep {args.sweeps}"
        if args.sweeps > 2:
            print(f"{'RSS once scraped, sweeps':27}" + ", ".join(f"{kb / 1024:.1f}" for kb in scraped_once_kb)
                  + f" MiB (after sweeps 1 to {args.sweeps - 1}, one scrape in text and gzip after each)")
        print("\n".join(sweep_lines(last, label)))
        print(f"{'steady RSS after ' + label:27}{last_steady_kb / 1024:.1f} MiB  "
              f"(after scrapes {after_scrapes_kb / 1024:.1f} MiB)")
        print(f"{'RSS per endpoint, ' + label:27}{per_kb(last_steady_kb):.0f} bytes "
              f"({per_kb(after_scrapes_kb):.0f} after the scrapes)")
    for name, times, size in (("text", text_times, text_size), ("gzip", gzip_times, gzip_size)):
        print(f"scrape {name:4} ({size:>8} bytes) median {ms(statistics.median(times)):.1f} ms, "
              f"p99 {ms(percentile(times, 99)):.1f} ms over {len(times)} scrapes"
              + (f" after sweep {args.sweeps}" if args.sweeps > 1 else ""))


if __name__ == "__main__":
    main()
