#!/usr/bin/env python3
"""Client side of bench/scripts/overload.sh: loopback traffic that would
exhaust a server without limits, and the latency of /healthz meanwhile.

  overload.py health PORT COUNT
      COUNT sequential /healthz requests on one kept-alive connection;
      prints "p50_ms p99_ms max_ms".
  overload.py burst PORT SCRAPES
      SCRAPES scrapes at once, each on a connection of its own, while
      /healthz is asked every 10 ms from another process; prints the health figures, then the
      count of each answer status ("200:960 503:40"), then the burst's wall
      time in seconds.
  overload.py hold PORT SCRAPES SECONDS
      sends SCRAPES scrapes that the server never answers (a stuck sensor),
      holds them SECONDS, prints "sent".
  overload.py hostile PORT BODIES HEADERS SECONDS
      BODIES connections that send part of a large body, HEADERS that send
      63 KB of a header that never ends; holds them SECONDS.
"""
import socket
import subprocess
import sys
import threading
import time


def connect(port, source="127.0.0.1"):
    """A connection to the server from `source`, a loopback address."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s):
    """Reads one answer with a Content-Length body; returns its status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        body += chunk
    return status


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def health_figures(samples):
    ms = [v * 1000 for v in samples]
    return "%.2f %.2f %.2f" % (percentile(ms, 0.5), percentile(ms, 0.99), max(ms))


def health(port, count, stop=None, pause=0.0):
    s = connect(port)
    samples = []
    request = b"GET /healthz HTTP/1.1\r\nHost: b\r\n\r\n"
    while (stop is None and len(samples) < count) or (stop is not None and not stop.is_set()):
        start = time.perf_counter()
        s.sendall(request)
        read_answer(s)
        samples.append(time.perf_counter() - start)
        if pause:
            time.sleep(pause)
    s.close()
    return samples


def probe(port):
    """Asks /healthz every 10 ms until standard input closes; prints the
    figures. A process of its own, so the burst's client never delays it."""
    stop = threading.Event()
    samples = []
    prober = threading.Thread(target=lambda: samples.extend(health(port, 0, stop, 0.01)))
    prober.start()
    sys.stdin.read()
    stop.set()
    prober.join()
    print(health_figures(samples), flush=True)


def burst(port, scrapes):
    prober = subprocess.Popen([sys.executable, __file__, "probe", str(port)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    time.sleep(0.3)
    statuses = {}
    lock = threading.Lock()
    sockets = []
    start = time.perf_counter()
    for _ in range(scrapes):
        s = connect(port)
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")
        sockets.append(s)

    def collect(chunk):
        for s in chunk:
            try:
                status = read_answer(s)
            except (OSError, ValueError, ConnectionError):
                status = "none"
            s.close()
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

    readers = [threading.Thread(target=collect, args=(sockets[i::16],)) for i in range(16)]
    for r in readers:
        r.start()
    for r in readers:
        r.join()
    wall = time.perf_counter() - start
    figures, _ = prober.communicate("")
    print(figures.strip())
    print(" ".join("%s:%d" % (k, v) for k, v in sorted(statuses.items(), key=str)))
    print("%.2f" % wall)


def hold(port, scrapes, seconds):
    held = []
    for _ in range(scrapes):
        s = connect(port)
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: b\r\n\r\n")
        held.append(s)
    print("sent", flush=True)
    time.sleep(seconds)


def hostile(port, bodies, headers, seconds):
    held = []
    piece = b"b" * 16384
    for i in range(bodies):
        s = connect(port)
        try:
            if i % 2:
                s.sendall(b"POST /healthz HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n4000\r\n" + piece)
            else:
                s.sendall(b"POST /healthz HTTP/1.1\r\nHost: b\r\nContent-Length: 1048576\r\n\r\n" + piece)
        except OSError:
            pass
        held.append(s)
    header = b"GET / HTTP/1.1\r\nHost: b\r\nX-Pad: " + b"h" * (63 * 1024)
    for _ in range(headers):
        s = connect(port)
        s.sendall(header)
        held.append(s)
    print("sent", flush=True)
    time.sleep(seconds)


def main():
    command, port = sys.argv[1], int(sys.argv[2])
    args = [int(a) for a in sys.argv[3:]]
    if command == "health":
        print(health_figures(health(port, args[0])))
    elif command == "probe":
        probe(port)
    elif command == "burst":
        burst(port, args[0])
    elif command == "hold":
        hold(port, args[0], args[1])
    elif command == "hostile":
        hostile(port, args[0], args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
