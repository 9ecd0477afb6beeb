#!/usr/bin/env python3
"""Client side of bench/scripts/tls_flood.sh and tls_memory.sh, over
loopback only.

  tls_probe.py health URL CAFILE SECONDS
      /healthz every 10 ms for SECONDS on one kept-alive connection, and
      every 100 ms on a new connection each; prints
      "kept_p99_ms new_p99_ms new_failures".
  tls_probe.py hold PORT CAFILE KIND COUNT SECONDS
      opens COUNT connections, 15 per loopback address from 127.0.0.2 on,
      that each stop at KIND: "hello5" (5 bytes of a ClientHello), "hello"
      (a whole ClientHello), "idle-tls" (a handshake and one /healthz, then
      kept alive) or "idle-plain" (one /healthz over plain HTTP, then kept
      alive); prints "held N" once they are open, then holds them SECONDS.
  tls_probe.py lockout PORT CAFILE COUNT
      COUNT connections from 127.0.0.2 that each send 5 bytes of a
      ClientHello, then one /healthz over TLS from 127.0.0.1; prints
      "held N answered STATUS".
"""
import http.client
import socket
import ssl
import sys
import time
import urllib.parse

from overload import percentile


def context(cafile):
    c = ssl.create_default_context(cafile=cafile)
    c.check_hostname = False
    return c


def connection(url, cafile, timeout=30):
    if url.scheme == "https":
        return http.client.HTTPSConnection(url.hostname, url.port, context=context(cafile),
                                           timeout=timeout)
    return http.client.HTTPConnection(url.hostname, url.port, timeout=timeout)


def timed_get(c):
    start = time.perf_counter()
    c.request("GET", "/healthz")
    r = c.getresponse()
    r.read()
    return time.perf_counter() - start, r.status


def health(url, cafile, seconds):
    url = urllib.parse.urlsplit(url)
    kept = connection(url, cafile)
    timed_get(kept)
    kept_times, new_times, failures = [], [], 0
    end = time.monotonic() + seconds
    next_new = time.monotonic()
    while time.monotonic() < end:
        kept_times.append(timed_get(kept)[0])
        if time.monotonic() >= next_new:
            next_new += 0.1
            c = connection(url, cafile, timeout=10)
            try:
                new_times.append(timed_get(c)[0])
            except (OSError, http.client.HTTPException):
                failures += 1
            c.close()
        time.sleep(0.01)
    print("%.1f %.1f %d" % (percentile(kept_times, 0.99) * 1000,
                            percentile(new_times, 0.99) * 1000, failures))


def client_hello(cafile):
    """The bytes of a TLS 1.3 ClientHello, made by Python's own client."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    end = context(cafile).wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        end.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def open_from(source, port):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def hold(port, cafile, kind, count, seconds):
    hello = client_hello(cafile)
    held = []
    for i in range(count):
        source = "127.0.0.%d" % (2 + i // 15)
        if kind == "idle-tls":
            raw = open_from(source, port)
            s = context(cafile).wrap_socket(raw, server_hostname="localhost")
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: b\r\n\r\n")
            s.recv(65536)
        elif kind == "idle-plain":
            s = open_from(source, port)
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: b\r\n\r\n")
            s.recv(65536)
        else:
            s = open_from(source, port)
            s.sendall(hello[:5] if kind == "hello5" else hello)
        held.append(s)
    print("held", len(held), flush=True)
    time.sleep(seconds)


def lockout(port, cafile, count):
    hello = client_hello(cafile)
    held = []
    for _ in range(count):
        s = open_from("127.0.0.2", port)
        s.sendall(hello[:5])
        held.append(s)
    time.sleep(0.5)
    c = http.client.HTTPSConnection("127.0.0.1", port, context=context(cafile), timeout=10)
    try:
        status = timed_get(c)[1]
    except (OSError, http.client.HTTPException) as e:
        status = type(e).__name__
    print("held", len(held), "answered", status)


def main():
    command = sys.argv[1]
    if command == "health":
        health(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif command == "hold":
        hold(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), float(sys.argv[6]))
    elif command == "lockout":
        lockout(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
