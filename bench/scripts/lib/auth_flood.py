#!/usr/bin/env python3
"""Client side of bench/scripts/auth_flood.sh, over loopback only.

  auth_flood.py PORT PID ATTACKERS SECONDS
      For SECONDS, ATTACKERS clients (each from a loopback address of its
      own, 127.0.0.2 on, one kept-alive connection each, reopened when
      closed) send scrapes with a wrong password as fast as they are
      answered, while a scraper with cached credentials ("alice") scrapes
      /metrics every 0.25 s and a prober asks /healthz every 10 ms, both
      from 127.0.0.1; one second in, a valid user not yet in the cache
      ("bob") scrapes until answered 200. Prints one line of key=value
      figures; PID is the server's, for its CPU time.
"""
import base64
import multiprocessing
import sys
import threading
import time

from overload import connect, percentile, read_answer


def header(user, password):
    token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    return ("Authorization: Basic %s\r\n" % token).encode()


class Client:
    """One kept-alive connection, reopened after the server closes it."""

    def __init__(self, port, source="127.0.0.1"):
        self.port, self.source, self.s = port, source, None

    def get(self, path, auth):
        request = b"GET " + path + b" HTTP/1.1\r\nHost: b\r\n" + auth + b"\r\n"
        for _ in range(2):
            try:
                if self.s is None:
                    self.s = connect(self.port, self.source)
                self.s.sendall(request)
                return read_answer(self.s)
            except (OSError, ConnectionError, ValueError, IndexError):
                if self.s is not None:
                    self.s.close()
                self.s = None
        return "none"


def paced(port, path, auth, pause, seconds, out):
    """Requests every `pause` seconds; puts (latencies, statuses)."""
    client = Client(port)
    latencies, statuses = [], {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.perf_counter()
        status = client.get(path, auth)
        latencies.append(time.perf_counter() - start)
        statuses[status] = statuses.get(status, 0) + 1
        time.sleep(pause)
    out.put((latencies, statuses))


def uncached(port, auth, delay, seconds, out):
    """After `delay`, one valid user's first scrape, repeated until 200."""
    time.sleep(delay)
    client = Client(port)
    start = time.perf_counter()
    tries = 0
    status = None
    while status != 200 and time.perf_counter() - start < seconds:
        status = client.get(b"/metrics", auth)
        tries += 1
    out.put((time.perf_counter() - start, status, tries))


def attackers(port, count, seconds, out):
    statuses = {}
    lock = threading.Lock()
    end = time.monotonic() + seconds

    def attack(i):
        client = Client(port, "127.0.0.%d" % (2 + i % 250))
        wrong = header("alice", "guess%d" % i)
        mine = {}
        while time.monotonic() < end:
            status = client.get(b"/metrics", wrong)
            mine[status] = mine.get(status, 0) + 1
        with lock:
            for k, v in mine.items():
                statuses[k] = statuses.get(k, 0) + v

    threads = [threading.Thread(target=attack, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put(statuses)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0


def counts(statuses):
    return ",".join("%s:%d" % (k, v) for k, v in sorted(statuses.items(), key=str)) or "-"


def main():
    port, pid, count, seconds = (int(a) for a in sys.argv[1:5])
    alice, bob = header("alice", "wonderland"), header("bob", "looking-glass")
    warm = Client(port)
    assert warm.get(b"/metrics", alice) == 200, "alice is refused"
    queues = [multiprocessing.Queue() for _ in range(4)]
    workers = [
        multiprocessing.Process(target=paced,
                                args=(port, b"/metrics", alice, 0.25, seconds, queues[0])),
        multiprocessing.Process(target=paced,
                                args=(port, b"/healthz", alice, 0.01, seconds, queues[1])),
        multiprocessing.Process(target=uncached, args=(port, bob, 1.0, seconds, queues[2])),
    ]
    if count:
        workers.append(
            multiprocessing.Process(target=attackers, args=(port, count, seconds, queues[3])))
    cpu_before = cpu_seconds(pid)
    wall = time.monotonic()
    for w in workers:
        w.start()
    scrapes, scrape_statuses = queues[0].get()
    health, _ = queues[1].get()
    bob_seconds, bob_status, bob_tries = queues[2].get()
    misses = queues[3].get() if count else {}
    for w in workers:
        w.join()
    cores = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - wall)
    print("attackers=%d scrapes=%d scrape_p99_ms=%.1f scrape_503=%d scrape_answers=%s "
          "healthz_p99_ms=%.1f cores=%.2f misses=%d miss_answers=%s "
          "uncached_user_ms=%.0f uncached_user_status=%s uncached_user_tries=%d" % (
              count, len(scrapes), percentile(scrapes, 0.99) * 1000,
              scrape_statuses.get(503, 0), counts(scrape_statuses),
              percentile(health, 0.99) * 1000, cores, sum(misses.values()), counts(misses),
              bob_seconds * 1000, bob_status, bob_tries))


if __name__ == "__main__":
    main()
