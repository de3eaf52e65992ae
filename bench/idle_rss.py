#!/usr/bin/env python3
"""Idle memory of the host program after the first requests: the host program of each build tree
given (the one with the window and the one without, say) against a throwaway MariaDB with the demo
restaurant; phones (4, or --phones) make their first requests side by side on connections of their own
(TestConnect, the menu, notes, halls, tables, the shift, the queue), close them, and after a quiet
spell the program's memory is read from /proc: VmRSS, its anonymous part (RssAnon) split into the
main malloc arena, the other arenas and the rest (stacks, libraries' data), the file-backed part,
and the resident pages of Qt's libraries. Reuses the soak's database, host and memory readers.

  bench/idle_rss.py --build build --build build-nowindow
"""

import argparse
import http.client
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402

FIRST_REQUESTS = ["TestConnect/", "GetDishInfo/", "GetBaseNote/", "GetLocation/", "GetObject/1/",
                  "GetLastSmen/", "GetMessage/1/0/", "GetOrderStatusReady/1/", "TestConnect/"]
QUIET_SECONDS = 8


def first_requests(port, phone, failures):
    # Four phones to a source address, as the soak's clients (the frame limits each address).
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30,
                                   source_address=("127.0.0.%d" % (10 + phone // 4), 0))
    try:
        for path in FIRST_REQUESTS:
            c.request("GET", soak.BASE + path)
            r = c.getresponse()
            r.read()
            if r.status != 200:
                failures.append("phone %d: %s answered %d" % (phone, path, r.status))
    except OSError as e:
        failures.append("phone %d: %s" % (phone, e))
    finally:
        c.close()


def resident_of(pid, part):
    """Resident KiB of the mappings whose file name holds `part`."""
    total, name = 0, ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Rss:" and part in os.path.basename(name):
                total += int(fields[1])
    return total


def measure(build, db, folder, phones_count):
    host = soak.Host(build, db, os.path.join(folder, os.path.basename(build.rstrip("/"))))
    try:
        failures = []
        phones = [threading.Thread(target=first_requests, args=(host.http_port, n, failures))
                  for n in range(phones_count)]
        for p in phones:
            p.start()
        for p in phones:
            p.join()
        time.sleep(QUIET_SECONDS)  # the connections' threads end
        rss, anon = host.rss_kib()
        kinds = host.anonymous_by_kind()
        return {"build": build, "rss": rss, "anon": anon, "file": rss - anon,
                "main": kinds["main arena"], "arenas": kinds["other arenas"],
                "heaps": kinds["arena heaps"], "rest": kinds["rest"],
                "qt": resident_of(host.pid, "libQt"), "threads": host.threads(),
                "failures": failures}
    finally:
        host.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", help="a build tree (repeatable; default "
                        "build/)")
    parser.add_argument("--phones", type=int, default=4, help="phones making their first "
                        "requests side by side (default 4; the frame serves 32 at once)")
    args = parser.parse_args()
    builds = args.build or [os.path.join(soak.ROOT, "build")]
    folder = tempfile.mkdtemp(prefix="trivodesk-idle-rss.")
    db = None
    try:
        db = soak.Database(os.path.join(folder, "db"))
        db.sql("CREATE DATABASE %s CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
               % soak.DATABASE, database=None)
        for f in ("schema/pos_schema.sql", "schema/pos_schema_waiter.sql", "demo/restaurant.sql"):
            db.load(os.path.join(soak.ROOT, f))
        rows = [measure(os.path.abspath(b), db, folder, args.phones) for b in builds]
    finally:
        if db:
            db.remove()
        subprocess.run(["rm", "-rf", folder])
    print("%-28s %8s %8s %8s %8s %8s %8s %8s %8s %7s" % (
        "build", "RSS", "anon", "main", "arenas", "rest", "file", "of it Qt", "heaps", "threads"))
    status = 0
    for r in rows:
        print("%-28s %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %8d %7d" % (
            os.path.relpath(r["build"]), r["rss"] / 1024, r["anon"] / 1024, r["main"] / 1024,
            r["arenas"] / 1024, r["rest"] / 1024, r["file"] / 1024, r["qt"] / 1024, r["heaps"],
            r["threads"]))
        for f in r["failures"]:
            print("  FAILED: " + f)
            status = 1
    print("(MB; anon = main arena + other arenas + rest; heaps: the other arenas' heaps)")
    return status


if __name__ == "__main__":
    sys.exit(main())
