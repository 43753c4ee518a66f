#!/usr/bin/env python3
"""Hostile clients against the metrics port, and a scraper that measures what a legitimate
client gets meanwhile. Loopback only; every loop ends by itself after --duration seconds.

  attack.py crowd --port P [--tls] --clients N --duration S [--kinds idle,trickle,...]
                  [--first-address 127.0.0.2] [--addresses K] [--out crowd.json]
  attack.py scrape --port P [--tls] [--user U --password W] --interval S --duration S
                   [--expect TEXT] [--out scrape.json]

The crowd's clients are spread over K source addresses from --first-address on, one kind of
misbehaviour each, in turn:
  idle       connects and sends nothing
  trickle    sends a request head one byte a second, never ending it
  park       sends most of a megabyte of head (900 KB), never ending it, and waits
  password   asks for the page with a wrong password, again and again on one connection
  handshake  sends half a TLS ClientHello and waits
Each one that the server closes (or answers and closes) connects again after a short pause,
as an attacker would. The summary (JSON) counts connections, closes and answers by status.

The scraper asks for /metrics from 127.0.0.1 every --interval seconds over one kept-alive
connection, as Prometheus does; when the server has closed that connection meanwhile it
connects again and asks once more, as Prometheus's client does for a request that found its
kept connection closed. It writes every scrape's outcome and time.
"""

import argparse
import asyncio
import base64
import http.client
import ipaddress
import json
import random
import ssl
import sys
import time

KINDS = ["idle", "trickle", "park", "password", "handshake"]


def client_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def half_client_hello():
    """The first half of a real ClientHello record."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    session = client_context().wrap_bio(incoming, outgoing, server_side=False, server_hostname="localhost")
    try:
        session.do_handshake()
    except ssl.SSLWantReadError:
        pass
    hello = outgoing.read()
    return hello[: len(hello) // 2]


def status_of(data):
    """The status code at the start of an answer, or None."""
    if data.startswith(b"HTTP/1.") and len(data) >= 12 and data[9:12].isdigit():
        return int(data[9:12])
    return None


class Crowd:
    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.duration
        self.tls = client_context() if args.tls else None
        self.hello = half_client_hello()
        self.stats = {kind: {"connections": 0, "failed_connects": 0, "closed_by_server": 0, "answers": {}}
                      for kind in KINDS}
        first = ipaddress.IPv4Address(args.first_address)
        self.addresses = [str(first + i) for i in range(args.addresses)]

    def left(self):
        return self.deadline - time.monotonic()

    def count_answer(self, kind, status):
        answers = self.stats[kind]["answers"]
        answers[str(status)] = answers.get(str(status), 0) + 1

    async def connect(self, kind, source, tls):
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection(self.args.host, self.args.port, ssl=self.tls if tls else None,
                                        server_hostname="localhost" if tls else None,
                                        local_addr=(source, 0)),
                timeout=max(0.1, min(10, self.left())))
        except (OSError, asyncio.TimeoutError, ssl.SSLError):
            self.stats[kind]["failed_connects"] += 1
            return None
        self.stats[kind]["connections"] += 1
        return reader, writer

    async def wait_for_close(self, kind, reader):
        """Reads until the server closes the connection or the attack ends, counting an answer."""
        while self.left() > 0:
            try:
                data = await asyncio.wait_for(reader.read(65536), timeout=min(1, max(0.01, self.left())))
            except asyncio.TimeoutError:
                continue
            except (OSError, ssl.SSLError):
                data = b""
            if not data:
                self.stats[kind]["closed_by_server"] += 1
                return
            status = status_of(data)
            if status:
                self.count_answer(kind, status)

    async def idle(self, source):
        connection = await self.connect("idle", source, tls=False)
        if connection:
            await self.wait_for_close("idle", connection[0])
            return connection[1]

    async def handshake(self, source):
        connection = await self.connect("handshake", source, tls=False)
        if connection:
            connection[1].write(self.hello if self.args.tls else b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc")
            await self.wait_for_close("handshake", connection[0])
            return connection[1]

    async def park(self, source):
        connection = await self.connect("park", source, tls=self.args.tls)
        if connection:
            reader, writer = connection
            writer.write(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nX-Park: " + b"p" * 900_000)
            await self.wait_for_close("park", reader)
            return writer

    async def trickle(self, source):
        connection = await self.connect("trickle", source, tls=self.args.tls)
        if not connection:
            return None
        reader, writer = connection
        head = b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + b"s" * 10_000
        for byte in head:
            if self.left() <= 0:
                break
            try:
                writer.write(bytes([byte]))
                data = await asyncio.wait_for(reader.read(65536), timeout=min(1, max(0.01, self.left())))
            except asyncio.TimeoutError:
                continue
            except (OSError, ssl.SSLError):
                data = b""
            if not data:
                self.stats["trickle"]["closed_by_server"] += 1
                break
            status = status_of(data)
            if status:
                self.count_answer("trickle", status)
        return writer

    async def password(self, source):
        connection = await self.connect("password", source, tls=self.args.tls)
        if not connection:
            return None
        reader, writer = connection
        while self.left() > 0:
            wrong = base64.b64encode(b"%s:wrong-%d" % (self.args.user.encode(), random.getrandbits(48))).decode()
            writer.write(("GET /metrics HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic %s\r\n\r\n"
                          % wrong).encode())
            try:
                line = await asyncio.wait_for(reader.readline(), timeout=max(0.01, self.left()))
                status = status_of(line)
                length = 0
                while True:
                    header = await asyncio.wait_for(reader.readline(), timeout=max(0.01, self.left()))
                    if header in (b"\r\n", b""):
                        break
                    if header.lower().startswith(b"content-length:"):
                        length = int(header.split(b":")[1])
                if length:
                    await asyncio.wait_for(reader.readexactly(length), timeout=max(0.01, self.left()))
            except asyncio.TimeoutError:
                break
            except (OSError, ssl.SSLError, asyncio.IncompleteReadError, ValueError):
                status = None
            if not status:
                self.stats["password"]["closed_by_server"] += 1
                break
            self.count_answer("password", status)
        return writer

    async def client(self, index, kind):
        source = self.addresses[index % len(self.addresses)]
        # Spread over the first second, so that the server is not asked for thousands of
        # connections in the same instant (and a SYN backlog overflow is not what is measured).
        await asyncio.sleep(random.random())
        while self.left() > 0:
            writer = await getattr(self, kind)(source)
            if writer:
                writer.close()
            await asyncio.sleep(min(max(0, self.left()), 0.05 + random.random() * 0.1))

    async def run(self):
        kinds = [k for k in self.args.kinds.split(",") if k]
        tasks = [asyncio.ensure_future(self.client(i, kinds[i % len(kinds)])) for i in range(self.args.clients)]
        await asyncio.wait(tasks, timeout=self.args.duration + 15)
        for task in tasks:
            task.cancel()
        return {kind: self.stats[kind] for kind in kinds}


def crowd(args):
    result = asyncio.run(Crowd(args).run())
    text = json.dumps(result, indent=1, sort_keys=True)
    if args.out:
        with open(args.out, "w") as out:
            out.write(text)
    else:
        print(text)


def scrape(args):
    headers = {"Host": "localhost"}
    if args.password:
        headers["Authorization"] = "Basic " + base64.b64encode(
            ("%s:%s" % (args.user, args.password)).encode()).decode()
    expect = args.expect.encode()

    def connect():
        if args.tls:
            return http.client.HTTPSConnection(args.host, args.port, timeout=args.timeout,
                                               source_address=("127.0.0.1", 0), context=client_context())
        return http.client.HTTPConnection(args.host, args.port, timeout=args.timeout,
                                          source_address=("127.0.0.1", 0))

    def once(connection):
        connection.request("GET", "/metrics", headers=headers)
        answer = connection.getresponse()
        body = answer.read()
        return answer.status, body

    scrapes = []
    connection = connect()
    used = False
    end = time.monotonic() + args.duration
    tick = time.monotonic()
    while tick < end:
        start = time.monotonic()
        outcome = {"at": round(start - (end - args.duration), 3), "reconnected": False}
        try:
            try:
                status, body = once(connection)
            except (http.client.RemoteDisconnected, ConnectionError, BrokenPipeError, ssl.SSLError) as error:
                # The kept connection was closed under the request: a new one, as
                # Prometheus's client does for a request that found its connection closed.
                if not used:
                    raise
                connection.close()
                connection = connect()
                outcome["reconnected"] = True
                outcome["first_error"] = type(error).__name__
                status, body = once(connection)
            used = True
            outcome["status"] = status
            outcome["ok"] = status == 200 and expect in body
        except (OSError, http.client.HTTPException, ssl.SSLError) as error:
            outcome["status"] = 0
            outcome["ok"] = False
            outcome["error"] = "%s: %s" % (type(error).__name__, error)
            connection.close()
            connection = connect()
            used = False
        outcome["seconds"] = round(time.monotonic() - start, 6)
        scrapes.append(outcome)
        tick += args.interval
        time.sleep(max(0, tick - time.monotonic()))
    connection.close()
    with open(args.out, "w") if args.out else sys.stdout as out:
        json.dump(scrapes, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("crowd", "scrape"):
        p = sub.add_parser(name)
        p.add_argument("--host", default="127.0.0.1")
        p.add_argument("--port", type=int, required=True)
        p.add_argument("--tls", action="store_true")
        p.add_argument("--duration", type=float, required=True)
        p.add_argument("--user", default="prometheus")
        p.add_argument("--out", default="")
    c = sub.choices["crowd"]
    c.add_argument("--clients", type=int, required=True)
    c.add_argument("--kinds", default=",".join(KINDS))
    c.add_argument("--first-address", default="127.0.0.2")
    c.add_argument("--addresses", type=int, default=50)
    s = sub.choices["scrape"]
    s.add_argument("--password", default="")
    s.add_argument("--interval", type=float, default=1.0)
    s.add_argument("--timeout", type=float, default=10.0)
    s.add_argument("--expect", default="")
    args = parser.parse_args()
    crowd(args) if args.command == "crowd" else scrape(args)


if __name__ == "__main__":
    main()
