#!/usr/bin/env python3
"""Memory of large SaveOrder POSTs: the host program against a throwaway MariaDB (bench/soak.py's
server and host), 4 and then 32 concurrent POSTs of a 14.4 MB body each (the Base64 of a document
that is not an order, so each save stops after reading it), for two documents: one long string,
and 125,000 small objects (a DOM many times its text).

Printed per run: VmRSS before, the peak (VmHWM) and 3 s after, and the peak's growth per request
in bodies (the ratio the REST service keeps near 2: a body held once while it waits, its
document decoded and read once while it is saved); with 32 the body budget (64 MiB) turns away
what does not fit with 503. Usage: bench/large_posts.py [--build build]."""

import argparse
import base64
import collections
import json
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402

BODY = 14_400_000


def document(kind):
    if kind == "string":
        doc = {"OrderNote": "x" * (3 * BODY // 4 - 100)}
    else:
        one = {"DetailItemId": "12", "DetailPrice": "150", "DetailSum": "300",
               "DetailCntItem": "2"}
        doc = {"OrderDetailInsert": [one] * ((3 * BODY // 4) // len(json.dumps(one)))}
    return json.dumps(base64.b64encode(json.dumps(doc).encode()).decode()).encode()


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1])
    return 0


def post(port, body, source, answers, lock):
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(300)
    s.connect(("127.0.0.1", port))
    head = ("POST %s%%22SaveOrder%%22 HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n"
            "Connection: close\r\n\r\n" % (soak.BASE, len(body))).encode()
    data = b""
    try:
        s.sendall(head)
        s.sendall(body)
    except OSError:
        pass  # refused before the body was in
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    with lock:
        answers[data.split(b"\r\n")[0].decode(errors="replace")] += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(soak.ROOT, "build"))
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="trivodesk-large-posts.")
    db = soak.Database(os.path.join(folder, "db"))
    try:
        db.sql("CREATE DATABASE %s CHARACTER SET utf8mb4" % soak.DATABASE, database=None)
        for f in ("schema/pos_schema.sql", "schema/pos_schema_waiter.sql",
                  "demo/restaurant.sql"):
            db.load(os.path.join(soak.ROOT, f))
        runs = 0
        for kind in ("string", "objects"):
            body = document(kind)
            for count in (4, 32):
                runs += 1
                home = os.path.join(folder, "run%d" % runs)
                os.makedirs(home)
                host = soak.Host(args.build, db, home)  # a fresh process: its own peak
                try:
                    time.sleep(2)
                    before = host.rss_kib()[0]
                    answers, lock = collections.Counter(), threading.Lock()
                    threads = [threading.Thread(target=post, args=(
                        host.http_port, body, "127.0.0.%d" % (2 + i % 8), answers, lock))
                        for i in range(count)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    peak = peak_kib(host.pid)
                    time.sleep(3)
                    after = host.rss_kib()[0]
                    print("%-7s x%-2d body %.1f MB: RSS %d MB before, %d MB peak, %d MB after; "
                          "peak growth per request %.2f bodies; %s" %
                          (kind, count, len(body) / 1e6, before // 1024, peak // 1024,
                           after // 1024, (peak - before) * 1024 / count / len(body),
                           ", ".join("%d %s" % (n, a) for a, n in sorted(answers.items()))),
                          flush=True)
                finally:
                    host.stop()
    finally:
        db.remove()


if __name__ == "__main__":
    sys.exit(main())
