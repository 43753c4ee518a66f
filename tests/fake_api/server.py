#!/usr/bin/env python3
"""A stand-in for the vendor's API, for tests, the demo and benchmarks.

Serves over HTTPS (HTTP/1.1, keep-alive) on 127.0.0.1, one port per host:
  identity  POST /api/v2/oauth2/token        (client-credentials form)
  global    GET  /whoami/v1, GET /partner/v1/tenants?page=N, GET /organization/v1/tenants?page=N
  regions   GET  /firewall/v1/firewalls?page=N, GET /endpoint/v1/endpoints[?pageFromKey=K],
            GET  /common/v1/alerts[?pageFromKey=K]
A scenario file (JSON, see README.md) gives the credentials, tenants, firewalls, endpoints,
page sizes and faults. With --churn K, every other listing of a tenant's firewalls or endpoints
(the 2nd, 4th, ...) changes one field of every Kth record, so that later sweeps differ a little. Every request is appended to a JSON-lines record file, as is every
accepted TLS connection. When every host listens, the ports are written to the ready file.

The service ends when its standard input closes, so it never outlives the process that
started it with a pipe on standard input.

Standard library only.
"""

import argparse
import base64
import gzip
import hashlib
import http.server
import itertools
import json
import math
import os
import re
import secrets
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Recorder:
    """Appends one JSON object per line; lines of concurrent connections never mix."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, entry):
        if not self._file:
            return
        line = json.dumps(entry, ensure_ascii=False)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


class Fault:
    """A rule that changes the answer to some requests."""

    def __init__(self, rule):
        self.rule = rule
        self.host = rule.get("host", "*")
        self.method = rule.get("method")
        self.path = rule.get("path")
        self.query = rule.get("query")
        self.nth = rule.get("nth")
        self.count = rule.get("count", 1 if self.nth else None)
        self.while_file = rule.get("while_file")
        self.seen = 0

    def matches(self, host, method, path, query):
        """Called under the state lock for every request, in arrival order."""
        if self.host != "*" and self.host != host:
            return False
        if self.while_file is not None and not os.path.exists(self.while_file):
            return False
        if self.method and self.method != method:
            return False
        if self.path is not None and self.path != path:
            return False
        if self.query is not None and self.query not in query:
            return False
        self.seen += 1
        first = self.nth or 1
        if self.seen < first:
            return False
        return self.count is None or self.seen < first + self.count


class Chaos:
    """Fails a seeded share of the calls the way a passing fault of the service would.

    Whether a call fails, and how, depends only on the seed, the call (host, method, path and
    query, tenant) and how many times that call came before, never on the order in which calls
    of different threads arrive; so a run with the same seed and the same calls fails the same
    ones. A call never fails more than `max_in_a_row` times in a row.
    """

    KINDS = ["408", "429", "500", "502", "503", "504", "drop", "cut"]

    def __init__(self, rule):
        self.seed = str(rule.get("seed", 1))
        self.fraction = float(rule.get("fraction", 0.0))
        self.max_in_a_row = int(rule.get("max_in_a_row", 2))
        self.kinds = rule.get("kinds", self.KINDS)
        self.hosts = rule.get("hosts")
        self.seen = {}  # call -> how many times it came
        self.in_a_row = {}  # call -> failures in a row so far

    def decide(self, host, method, path, query, tenant):
        """Called under the state lock; gives the kind of failure, or None."""
        if self.hosts is not None and host not in self.hosts:
            return None
        call = f"{host} {method} {path}?{query} {tenant}"
        seen = self.seen.get(call, 0)
        self.seen[call] = seen + 1
        digest = hashlib.sha256(f"{self.seed}|{call}|{seen}".encode()).digest()
        draw = int.from_bytes(digest[:8], "big") / 2**64
        if draw >= self.fraction or self.in_a_row.get(call, 0) >= self.max_in_a_row:
            self.in_a_row[call] = 0
            return None
        self.in_a_row[call] = self.in_a_row.get(call, 0) + 1
        return self.kinds[digest[8] % len(self.kinds)]


def encode_key(tenant_id, offset):
    raw = f"{tenant_id}:{offset}".encode()
    return base64.urlsafe_b64encode(raw).decode().rstrip("=")


def decode_key(key):
    try:
        padded = key + "=" * (-len(key) % 4)
        tenant_id, offset = base64.urlsafe_b64decode(padded.encode()).decode().rsplit(":", 1)
        return tenant_id, int(offset)
    except (ValueError, UnicodeDecodeError):
        return None, None


def churned(listing, record):
    """The record with one field changed: a firewall's connection, an endpoint's health."""
    if listing == "firewalls" and isinstance(record.get("status"), dict):
        return dict(record, status=dict(record["status"], connected=not record["status"].get("connected")))
    if listing == "endpoints" and isinstance(record.get("health"), dict):
        overall = "bad" if record["health"].get("overall") == "good" else "good"
        return dict(record, health=dict(record["health"], overall=overall))
    return record


class State:
    def __init__(self, scenario, recorder, churn=0):
        self.scenario = scenario
        self.recorder = recorder
        self.churn = churn
        self.listings = {}  # (tenant, listing) -> times its first page was asked for
        self.churned = {}  # (tenant, listing) -> the records as served in its even listings
        self.lock = threading.Lock()
        self.tokens = set()
        self.token_count = 0
        self.connection_ids = itertools.count(1)
        self.faults = [Fault(f) for f in scenario.get("faults", [])]
        self.chaos = Chaos(scenario["chaos"]) if scenario.get("chaos") else None
        self.ports = {}
        self.tenants = scenario.get("tenants", [])
        self.rate_limit = scenario.get("rate_limit")
        self.started = time.monotonic()
        self.window_counts = {}  # (key, window number) -> requests let through

    def issue_token(self):
        with self.lock:
            self.token_count += 1
            token = f"tok-{self.token_count}-{secrets.token_hex(8)}"
            self.tokens.add(token)
            return token

    def token_valid(self, token):
        with self.lock:
            return token in self.tokens

    def revoke(self, token):
        with self.lock:
            self.tokens.discard(token)

    def chaos_for(self, host, method, path, query, tenant):
        if not self.chaos:
            return None
        with self.lock:
            return self.chaos.decide(host, method, path, query, tenant)

    def fault_for(self, host, method, path, query):
        with self.lock:
            for fault in self.faults:
                if fault.matches(host, method, path, query):
                    return fault.rule
        return None

    def throttle(self, host, tenant_id):
        """Applies the scenario's rate limit to a request on a data host.

        Gives (window number, None) when the request may pass, (window number, retry after)
        when it is over the limit, and (None, None) when no limit applies. Windows are fixed
        slices of `window` seconds from the start; a request over the limit is not counted,
        and its Retry-After, in units of `retry_after_unit` seconds, reaches the next window.
        """
        limit = self.rate_limit
        if not limit or host == "identity":
            return None, None
        window = float(limit.get("window", 1.0))
        unit = float(limit.get("retry_after_unit", 1.0))
        keys = []
        if tenant_id and "per_tenant" in limit:
            keys.append(("tenant:" + tenant_id, int(limit["per_tenant"])))
        if "per_client" in limit:
            keys.append(("client", int(limit["per_client"])))
        with self.lock:
            now = time.monotonic()
            number = int((now - self.started) // window)
            if any(self.window_counts.get((key, number), 0) >= most for key, most in keys):
                end = self.started + (number + 1) * window
                return number, max(1, math.ceil((end - now) / unit))
            for key, _ in keys:
                self.window_counts[(key, number)] = self.window_counts.get((key, number), 0) + 1
            for old in [k for k in self.window_counts if k[1] < number - 1]:
                del self.window_counts[old]
        return number, None

    def records(self, tenant, listing, first_page):
        """The tenant's firewalls or endpoints as this listing of them serves them. A listing
        starts with a request for its first page; with churn, the even ones change one field
        of every Kth record (the 1st, the K+1th, ...), and the odd ones serve the scenario's."""
        records = tenant.get(listing, [])
        if not self.churn:
            return records
        key = (tenant["id"], listing)
        with self.lock:
            if first_page:
                self.listings[key] = self.listings.get(key, 0) + 1
            if self.listings.get(key, 1) % 2:
                return records
            if key not in self.churned:
                self.churned[key] = [churned(listing, r) if i % self.churn == 0 else r for i, r in enumerate(records)]
            return self.churned[key]

    def base_url(self, host):
        return f"https://127.0.0.1:{self.ports[host]}"

    def api_host(self, tenant):
        if "apiHost" in tenant:
            return tenant["apiHost"]
        return self.base_url(tenant.get("host", "global"))

    def id_type(self):
        """The idType whoami answers: partner unless the scenario says otherwise."""
        return self.scenario.get("id_type", "partner")

    def account_id(self):
        """The ID whoami answers: the organization's or the tenant's for those kinds."""
        kind = self.id_type()
        if kind == "organization":
            return self.scenario.get("organization_id", "org-1")
        if kind == "tenant":
            return self.scenario.get("tenant_id", self.tenants[0]["id"] if self.tenants else "")
        return self.scenario.get("partner_id", "")

    def whoami(self):
        answer = {"id": self.account_id(), "apiHosts": {"global": self.base_url("global")}}
        kind = self.id_type()
        if kind is not None:
            answer["idType"] = kind
        if kind == "tenant":
            own = [t for t in self.tenants if t["id"] == self.account_id()]
            region = self.api_host(own[0]) if own else ""
            region = self.scenario.get("data_region", region)
            if region is not None:
                answer["apiHosts"]["dataRegion"] = region
        return answer

    def tenant_record(self, tenant):
        record = {
            "id": tenant["id"],
            "showAs": tenant.get("showAs", tenant.get("name", "")),
            "name": tenant.get("name", ""),
            "dataGeography": tenant.get("dataGeography", "EU"),
            "dataRegion": tenant.get("dataRegion", tenant.get("host", "global")),
            "billingType": tenant.get("billingType", "usage"),
            "partner": {"id": self.scenario.get("partner_id", "")},
            "organization": {"id": tenant.get("organization", "org-1")},
            "apiHost": self.api_host(tenant),
            "status": tenant.get("status", "active"),
        }
        return record


def page_block(page, size, count):
    total = (count + size - 1) // size
    return {"current": page, "size": size, "total": total, "items": count, "maxSize": 100}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fake-api/1"
    sys_version = ""

    def log_message(self, format, *args):  # quiet: the record file says it all
        pass

    # --- plumbing ---

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, body, headers=None, cut=False):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "application/json")
        accepts_gzip = "gzip" in (self.headers.get("Accept-Encoding") or "")
        if self.server.state.scenario.get("gzip", True) and accepts_gzip and body:
            body = gzip.compress(body, compresslevel=1)
            headers["Content-Encoding"] = "gzip"
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if cut:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)

    def handle_any(self):
        state = self.server.state
        host = self.server.host_name
        body = self.read_body()
        split = urllib.parse.urlsplit(self.path)
        window, retry_after = state.throttle(host, self.headers.get("X-Tenant-ID"))
        entry = {
            "event": "request",
            "host": host,
            "conn": self.server.local.conn,
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
            "time": time.time(),
        }
        if window is not None:
            entry["window"] = window
        if retry_after is not None:
            entry["retry_after"] = retry_after
        state.recorder.write(entry)
        if retry_after is not None:
            status = int(state.rate_limit.get("status", 429))
            answer = {"error": "TooManyRequests", "message": "rate limit exceeded"}
            self.send(status, answer, {"Retry-After": str(retry_after)})
            return
        chaos = state.chaos_for(host, self.command, split.path, split.query, self.headers.get("X-Tenant-ID") or "")
        if chaos:
            state.recorder.write({"event": "chaos", "host": host, "path": self.path, "kind": chaos})
            if chaos == "drop":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if chaos == "cut":
                status, answer = self.route(host, split, body)
                self.send(status, answer, cut=True)
                return
            self.send(int(chaos), {"error": "passing fault", "status": int(chaos)})
            return
        fault = state.fault_for(host, self.command, split.path, split.query)
        if fault:
            if fault.get("delay"):
                time.sleep(float(fault["delay"]))
            action = fault.get("action")
            if action == "expire":
                # The token presented is revoked, as when it expires before its time.
                state.revoke((self.headers.get("Authorization") or "").removeprefix("Bearer "))
                self.send(401, {"error": "Unauthorized", "message": "token expired"})
                return
            if action == "drop":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if action == "redirect_loop":
                self.send(302, "", {"Location": self.path})
                return
            if action == "redirect":
                location = re.sub(r"\{port:([^}]*)\}", lambda m: str(state.ports[m.group(1)]), fault["location"])
                self.send(int(fault.get("status", 302)), "", {"Location": location})
                return
            if "status" in fault or "body" in fault:
                answer = fault.get("body", "")
                if isinstance(answer, str):
                    # A failure body may echo what the client sent, as some services do.
                    answer = answer.replace("{authorization}", self.headers.get("Authorization") or "")
                    answer = answer.replace("{request_body}", body.decode("utf-8", errors="replace"))
                self.send(int(fault.get("status", 200)), answer, fault.get("headers"), cut=action == "cut")
                return
            if action in ("cut", "huge"):
                status, answer = self.route(host, split, body)
                if action == "huge" and isinstance(answer, dict):
                    answer = dict(answer, padding="x" * int(fault.get("size", 8 << 20)))
                self.send(status, answer, cut=action == "cut")
                return
        status, answer = self.route(host, split, body)
        self.send(status, answer)

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any

    # --- the service's behaviour ---

    def route(self, host, split, body):
        state = self.server.state
        if host == "identity":
            if self.command == "POST" and split.path == "/api/v2/oauth2/token":
                return self.token(body)
            return 404, {"error": "not found"}
        token = (self.headers.get("Authorization") or "").removeprefix("Bearer ")
        if not state.token_valid(token):
            return 401, {"error": "Unauthorized", "message": "missing or unknown bearer token"}
        query = urllib.parse.parse_qs(split.query)
        if host == "global" and split.path == "/whoami/v1":
            return 200, state.whoami()
        if host == "global" and split.path == "/partner/v1/tenants":
            if state.id_type() not in ("partner", "", None):
                return 403, {"error": "Forbidden", "message": "not a partner's credentials"}
            if self.headers.get("X-Partner-ID") != state.scenario.get("partner_id"):
                return 400, {"error": "BadRequest", "message": "X-Partner-ID header missing or wrong"}
            return self.paged_by_number(
                [state.tenant_record(t) for t in state.tenants],
                query,
                state.scenario.get("tenant_page_size", 100),
            )
        if host == "global" and split.path == "/organization/v1/tenants":
            organization = state.scenario.get("organization_id", "org-1")
            if state.id_type() != "organization":
                return 403, {"error": "Forbidden", "message": "not an organization's credentials"}
            if self.headers.get("X-Organization-ID") != organization:
                return 400, {"error": "BadRequest", "message": "X-Organization-ID header missing or wrong"}
            return self.paged_by_number(
                [state.tenant_record(t) for t in state.tenants if t.get("organization", "org-1") == organization],
                query,
                state.scenario.get("tenant_page_size", 100),
            )
        tenant = self.tenant_here(host)
        if isinstance(tenant, tuple):
            return tenant
        if split.path == "/firewall/v1/firewalls":
            first_page = (query.get("page") or ["1"])[0] == "1"
            return self.paged_by_number(
                state.records(tenant, "firewalls", first_page), query, state.scenario.get("firewall_page_size", 100)
            )
        if split.path == "/endpoint/v1/endpoints":
            first_page = "pageFromKey" not in query
            items = state.records(tenant, "endpoints", first_page)
            return self.paged_by_key(tenant, "endpoints", query, state.scenario.get("endpoint_page_size", 100), items)
        if split.path == "/common/v1/alerts":
            if tenant.get("alerts_forbidden"):
                return 403, {"error": "Forbidden", "message": "the role may not read alerts"}
            return self.paged_by_key(tenant, "alerts", query, state.scenario.get("alert_page_size", 100))
        return 404, {"error": "not found"}

    def token(self, body):
        state = self.server.state
        form = urllib.parse.parse_qs(body.decode("utf-8", errors="replace"), keep_blank_values=True)
        field = lambda name: (form.get(name) or [None])[0]
        expected = (state.scenario.get("client_id"), state.scenario.get("client_secret"))
        if field("grant_type") != "client_credentials" or field("scope") != "token":
            return 400, {"errorCode": "oauth.invalid_request", "message": "unsupported grant"}
        if (field("client_id"), field("client_secret")) != expected:
            return 401, {"errorCode": "oauth.invalid_client_secret", "message": "Invalid client credentials"}
        return 200, {
            "access_token": state.issue_token(),
            "refresh_token": "ref-" + secrets.token_hex(8),
            "token_type": "bearer",
            "message": "OK",
            "errorCode": "success",
            "expires_in": 3600,
            "trackingId": secrets.token_hex(16),
        }

    def tenant_here(self, host):
        state = self.server.state
        tenant_id = self.headers.get("X-Tenant-ID")
        if state.id_type() == "tenant" and tenant_id != state.account_id():
            return 403, {"error": "Forbidden", "message": "a tenant's credentials reach that tenant only"}
        for tenant in state.tenants:
            if tenant["id"] == tenant_id and tenant.get("host", "global") == host:
                if tenant.get("forbidden"):
                    return 403, {"error": "Forbidden", "message": "tenant refuses access"}
                return tenant
        return 403, {"error": "Forbidden", "message": "unknown tenant on this host"}

    @staticmethod
    def paged_by_number(items, query, size):
        try:
            page = int((query.get("page") or ["1"])[0])
        except ValueError:
            return 400, {"error": "BadRequest", "message": "bad page"}
        start = (page - 1) * size
        chunk = items[start : start + size] if page >= 1 else []
        return 200, {"items": chunk, "pages": page_block(page, size, len(items))}

    @staticmethod
    def paged_by_key(tenant, listing, query, size, items=None):
        items = tenant.get(listing, []) if items is None else items
        key = (query.get("pageFromKey") or [None])[0]
        offset = 0
        if key is not None:
            tenant_id, offset = decode_key(key)
            if tenant_id != tenant["id"] or offset is None or offset < 0:
                return 400, {"error": "BadRequest", "message": "bad page key"}
        chunk = items[offset : offset + size]
        following = offset + size
        pages = {"size": size, "maxSize": 100, "items": len(items), "total": (len(items) + size - 1) // size}
        pages["nextKey"] = encode_key(tenant["id"], following) if following < len(items) else ""
        return 200, {"items": chunk, "pages": pages}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128

    def __init__(self, host_name, state, context):
        self.host_name = host_name
        self.state = state
        self.context = context
        self.local = threading.local()
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, not the accept loop.
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.local.conn = next(self.state.connection_ids)
            self.state.recorder.write({"event": "connect", "host": self.host_name, "conn": self.local.conn})
            tls.settimeout(120)
            self.RequestHandlerClass(tls, client_address, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenario", required=True, help="scenario JSON file")
    parser.add_argument("--certs", required=True, help="directory holding server.pem and server.key")
    parser.add_argument("--ready", required=True, help="file to write the ports to once listening")
    parser.add_argument("--record", default="", help="JSON-lines file of requests and connections")
    parser.add_argument("--no-stdin-watch", action="store_true", help="keep running when stdin closes")
    parser.add_argument("--churn", type=int, default=0, metavar="K",
                        help="every other listing of a tenant's firewalls or endpoints changes every Kth record")
    args = parser.parse_args()
    if args.churn < 0:
        parser.error("--churn takes a count of records, 0 for none")

    with open(args.scenario, encoding="utf-8") as f:
        scenario = json.load(f)
    state = State(scenario, Recorder(args.record), args.churn)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.certs, "server.pem"), os.path.join(args.certs, "server.key"))
    context.set_alpn_protocols(["http/1.1"])

    hosts = ["identity", "global"] + [h for h in scenario.get("hosts", []) if h not in ("identity", "global")]
    servers = {}
    for name in hosts:
        server = Server(name, state, context)
        servers[name] = server
        state.ports[name] = server.server_address[1]
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ready = {
        "identity": state.ports["identity"],
        "global": state.ports["global"],
        "hosts": dict(state.ports),
        "token_url": state.base_url("identity") + "/api/v2/oauth2/token",
        "global_url": state.base_url("global"),
        "pid": os.getpid(),
    }
    temporary = args.ready + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(ready, f)
    os.replace(temporary, args.ready)

    if args.no_stdin_watch:
        threading.Event().wait()
    else:
        while sys.stdin.buffer.read(4096):
            pass
    os._exit(0)


if __name__ == "__main__":
    main()
