#!/usr/bin/env python3
"""A TLS client for tests of the metrics port: one connection, then the requests given, one
after another on it (keep-alive), and a JSON report of everything on standard output:

  {"handshake": "ok" | "<error>", "version": "TLSv1.3", "peer_pem": "<the server's certificate>",
   "answers": [{"status": 200, "headers": {...}, "body": "...", "same_connection": true}],
   "error": "<the error that ended the conversation, if any>"}

Usage: tls_probe.py --port P [--ca FILE] [--cert FILE --key FILE] [--min V] [--max V]
                    [--weak-client] [--user U --password P] [--request "METHOD /path"]...
Versions are TLSv1, TLSv1_1, TLSv1_2, TLSv1_3. --weak-client lowers the client's own security
level so that a refusal of an old version is the server's doing, not the client's.
"""
import argparse
import base64
import http.client
import json
import socket
import ssl
import sys


def context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    if args.ca:
        ctx.load_verify_locations(args.ca)
    else:
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
    if args.cert:
        ctx.load_cert_chain(args.cert, args.key)
    if args.weak_client:
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    if args.min:
        ctx.minimum_version = getattr(ssl.TLSVersion, args.min)
    if args.max:
        ctx.maximum_version = getattr(ssl.TLSVersion, args.max)
    return ctx


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--server-name", default="localhost")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--ca")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--min")
    parser.add_argument("--max")
    parser.add_argument("--weak-client", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--request", action="append", default=[])
    args = parser.parse_args()

    report = {"handshake": None, "answers": []}
    try:
        raw = socket.create_connection((args.host, args.port), timeout=20)
        tls = context(args).wrap_socket(raw, server_hostname=args.server_name)
    except (ssl.SSLError, OSError) as e:
        report["handshake"] = str(e)
        print(json.dumps(report))
        return 0
    report["handshake"] = "ok"
    report["version"] = tls.version()
    report["peer_pem"] = ssl.DER_cert_to_PEM_cert(tls.getpeercert(binary_form=True))

    connection = http.client.HTTPConnection(args.server_name, args.port, timeout=20)
    connection.sock = tls
    headers = {}
    if args.user is not None:
        credentials = f"{args.user}:{args.password or ''}".encode()
        headers["Authorization"] = "Basic " + base64.b64encode(credentials).decode()
    try:
        for request in args.request:
            if connection.sock is None:
                report["error"] = "the server closed the connection"
                break
            method, path = request.split(" ", 1)
            connection.request(method, path, headers=headers)
            answer = connection.getresponse()
            body = answer.read()
            report["answers"].append({
                "status": answer.status,
                "headers": {k.lower(): v for k, v in answer.getheaders()},
                "body": body.decode("utf-8", "replace"),
                "same_connection": connection.sock is tls,
            })
    except (ssl.SSLError, OSError, http.client.HTTPException) as e:
        report["error"] = f"{type(e).__name__}: {e}"
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
