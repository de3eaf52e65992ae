#!/usr/bin/env python3
"""The soak: the host program against a throwaway MariaDB under phone traffic, database restarts
and hostile clients, then the checks that must hold. Started by bench/soak (which builds first).

Load, for the whole run:
  - 32 keep-alive clients (4 per source address 127.0.0.10 to .17) calling the menu, halls,
    tables, messages and the ready dishes, and saving new orders with the Base64 document in the
    URL and as a POST body (now and then one of some hundred kilobytes);
  - a kitchen: a database connection of its own that marks lines of saved orders ready, and a
    cashier that closes the orders some time later;
  - 10 phones on the TCP channel, each sending a line a second and reading the reply;
  - slow clients on the side (127.0.0.200): heads sent a byte at a time, silent connections,
    connections kept open after one request, each reconnecting when dropped;
  - a probe (127.0.0.150): a fresh connection's TestConnect every 2 s;
  - the database stopped and started again twice;
  - hostile machines (leave them out with --no-hostile), in bursts of 10 s every 30 s unless said:
    a flood of short lines on the TCP channel whose answers are read (127.0.0.7) and one whose
    answers are never read (127.0.0.8); 16 silent and 16 slow-head HTTP connections from each of
    127.0.0.2 and 127.0.0.3, all the time, each reconnecting when dropped; a flood of 270 KB
    SaveOrder documents that are not orders (no OrderGuid) on 4 connections from each of 127.0.0.4
    and 127.0.0.5; a sweep of GetUser PINs, one after another, from 127.0.0.6, all the time, while
    a waiter at 127.0.0.151 logs in with the right PIN every 5 s.

Checks: every acknowledged save stored once with all its lines and no document stored twice;
distinct order numbers in each shift; every line marked ready in the queue exactly once; the host's
anonymous RSS (the process's own memory, RssAnon) levels off: from the middle round to the last it
grows by no more than what the queue and the window's log hold by design for what was added
meanwhile, plus 10 % (see memory_check; VmRSS, which adds the file-backed pages of code run for
the first time, is shown too, and each round splits the anonymous pages into the main malloc
arena, the other arenas and the rest); no thread left beyond those the host had before the load;
no log line beyond 64 KiB and the log's size bounded. With the hostile machines also: the
flood's log lines within each address's budget (LogBytesPerAddress a minute), the PIN sweep held
(at most 20 + 3 a minute), the right PIN from another address answered within 5 s every time, the
client that does not read dropped, the probe's TestConnect answered 200 within 1 s every time. A
table of requests, errors by kind, p50/p99 per method, memory and log growth by round and the
hostile clients' counts is printed; the exit status is 1 when a check failed.

--under COMMAND runs the host program under a wrapper that starts it as its child, e.g.
--under "heaptrack -o FILE" for a heap profile (heap in use against RSS).

--probe SECONDS instead runs only the slow-client measurement: 32 slow, silent and idle
connections from 127.0.0.2 while a normal client at 127.0.0.1 calls TestConnect once a second;
every sample must answer 200 within 1 s.
"""

import argparse
import base64
import collections
import http.client
import json
import os
import random
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DB_SCRIPT = os.path.join(ROOT, "tests", "support", "restartable_db.sh")
BASE = "/datasnap/rest/TServerWaiterClass/"
DATABASE = "trivodesk_soak"
LOG_LINE_LIMIT = 64 * 1024
REPLY = b"... message sent from server :)"
LOG_BYTES_PER_ADDRESS = 1024 * 1024  # the host's default LogBytesPerAddress
FLOOD_MARK = "soak-flood-not-an-order"
# What the host keeps by design, measured with heaptrack on a 3-minute soak (bytes still
# allocated per item at the end): an entry of the notification queue (its texts, the hash
# index and the waiter's id list) and a line of the window's log (the text document's block
# and its layout; one line per line a phone sends on the TCP channel).
QUEUE_ENTRY_BYTES = 210
WINDOW_LINE_BYTES = 1050


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = collections.Counter()
        self.latency = collections.defaultdict(list)
        self.errors = collections.Counter()

    def ok(self, method, seconds):
        with self.lock:
            self.requests[method] += 1
            self.latency[method].append(seconds)

    def error(self, kind):
        with self.lock:
            self.errors[kind] += 1


class Database:
    """The throwaway server; statements through the mariadb client, the password in MYSQL_PWD."""

    def __init__(self, folder):
        self.folder = folder
        for attempt in (1, 2):  # a loaded machine may miss the start-up wait once
            r = subprocess.run([DB_SCRIPT, "start", folder], capture_output=True, text=True)
            if r.returncode == 0:
                break
            sys.stderr.write(r.stderr)
            subprocess.run([DB_SCRIPT, "remove", folder])
        else:
            raise RuntimeError("the throwaway MariaDB did not start")
        out = r.stdout.split("\n")
        self.port, self._password = int(out[0]), out[1]
        self.up = threading.Event()
        self.up.set()

    def env(self):
        env = dict(os.environ)
        env["MYSQL_PWD"] = self._password
        return env

    def sql(self, statement, database=DATABASE, timeout=30):
        args = ["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", str(self.port), "-u",
                "trivo_admin", "--default-character-set=utf8mb4", "-N", "-B"]
        if database:
            args.append(database)
        r = subprocess.run(args, input=statement, capture_output=True, text=True, env=self.env(),
                           timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError(r.stderr.strip())
        return [line.split("\t") for line in r.stdout.splitlines()]

    def load(self, path):
        with open(path, encoding="utf-8") as f:
            self.sql(f.read())

    def stop(self):
        self.up.clear()
        subprocess.run([DB_SCRIPT, "stop", self.folder], check=True)

    def resume(self):
        subprocess.run([DB_SCRIPT, "resume", self.folder, str(self.port)], check=True)
        self.up.set()

    def remove(self):
        subprocess.run([DB_SCRIPT, "remove", self.folder])


class Host:
    def __init__(self, build, db, folder, under=None):
        self.http_port, self.socket_port = free_port(), free_port()
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, "Downloads", "Kestrova_logs"))
        self.log = os.path.join(home, "Downloads", "Kestrova_logs", "trivoDesk.log")
        env = dict(os.environ)
        for name in ("XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR", "TRIVODESK_CONFIG"):
            env.pop(name, None)
        env.update({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "QT_QPA_PLATFORM": "offscreen", "TRIVODESK_DB_PASSWORD": db.env()["MYSQL_PWD"],
            "TRIVODESK_WAITER_ACCOUNT_PASSWORD": secrets.token_hex(7),
            "TRIVODESK_HTTP_PORT": str(self.http_port),
            "TRIVODESK_SOCKET_PORT": str(self.socket_port),
        })
        program = os.path.join(build, "apps", "trivodesk-host", "trivodesk-host")
        self.output = open(os.path.join(folder, "host.out"), "wb")
        self.process = subprocess.Popen(
            (under.split() if under else []) +
            [program, "--db-host", "127.0.0.1", "--db-name", DATABASE, "--db-port", str(db.port),
             "--db-user", "trivo_admin", "--wp-id", "1", "--emp-id", "1"],
            env=env, stdout=self.output, stderr=subprocess.STDOUT)
        self.pid = self.process.pid
        deadline = time.time() + 60
        while time.time() < deadline:
            if under and self.pid == self.process.pid:
                self.pid = self.find_program(program) or self.pid
            if self.process.poll() is not None:
                raise RuntimeError("the host program ended at start-up")
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=2)
                c.request("GET", BASE + "TestConnect/")
                if c.getresponse().status == 200:
                    c.close()
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("the host program does not answer")

    def find_program(self, program):
        """The host program's own pid when it runs under a wrapper (heaptrack starts it as a
        child): the descendant whose executable is the program."""
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) == os.path.realpath(program):
                    with open("/proc/%s/stat" % entry) as f:
                        parent = int(f.read().rpartition(")")[2].split()[1])
                    if parent == self.process.pid or entry == str(self.process.pid):
                        return int(entry)
            except OSError:
                pass
        return None

    def rss_kib(self):
        """(VmRSS, RssAnon) in KiB: all resident pages, and those of the process's own memory
        (heap, arenas, stacks) without the file-backed pages of its code and libraries, which
        grow as code paths run the first time (a database outage's error paths, for one)."""
        values = {}
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "RssAnon"):
                    values[key] = int(rest.split()[0])
        return values.get("VmRSS", 0), values.get("RssAnon", 0)

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.pid))

    def log_size(self):
        try:
            return os.path.getsize(self.log)
        except OSError:
            return 0

    def anonymous_by_kind(self):
        """Anonymous resident KiB by where it lies: the main arena ([heap], grown by brk), the
        other malloc arenas (heaps of 64 MiB reserved on a 64 MiB boundary, one set per arena),
        and the rest (thread stacks, blocks malloc maps on their own, libraries' data)."""
        kinds = collections.Counter()
        arena = 64 * 1024 * 1024
        maps = []
        with open("/proc/%d/smaps" % self.pid) as f:
            for line in f:
                fields = line.split()
                if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                    start, end = (int(x, 16) for x in fields[0].split("-"))
                    maps.append([start, end, fields[1], fields[5] if len(fields) > 5 else "", 0])
                elif fields[0] == "Anonymous:" and maps:
                    maps[-1][4] = int(fields[1])
        for i, (start, end, perms, name, anon) in enumerate(maps):
            reserved = end - start
            if i + 1 < len(maps) and maps[i + 1][0] == end and maps[i + 1][2] == "---p":
                reserved += maps[i + 1][1] - maps[i + 1][0]
            if name == "[heap]":
                kinds["main arena"] += anon
            elif not name and start % arena == 0 and reserved == arena:
                kinds["other arenas"] += anon
                kinds["arena heaps"] += 1
            else:
                kinds["rest"] += anon
        return kinds

    def stop(self):
        if self.pid != self.process.pid and self.process.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.process.wait(120)
            except subprocess.TimeoutExpired:
                pass
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()


class Client:
    """One keep-alive connection from a given source address."""

    def __init__(self, port, source, stats):
        self.port, self.source, self.stats = port, source, stats
        self.conn, self.used = None, False

    def close(self):
        if self.conn:
            self.conn.close()
        self.conn, self.used = None, False

    def call(self, label, verb, path, body=None):
        """The answer's status and body, or (None, None) after a failure (counted by kind)."""
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20,
                                                       source_address=(self.source, 0))
            reused = self.used
            try:
                started = time.perf_counter()
                headers = {"Content-Type": "application/json"} if body is not None else {}
                self.conn.request(verb, path, body=body, headers=headers)
                response = self.conn.getresponse()
                data = response.read()
                elapsed = time.perf_counter() - started
                self.used = True
                if response.will_close:
                    self.close()
                if response.status == 503:
                    self.stats.error("503 refused")
                    return 503, data
                self.stats.ok(label, elapsed)
                if response.status >= 400:
                    self.stats.error("HTTP %d %s" % (response.status, label))
                return response.status, data
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as e:
                self.close()
                if reused and attempt == 0:
                    # The server closes only a connection waiting between requests, before any
                    # byte of the next one: sending it again on a new connection is safe.
                    self.stats.error("kept-alive connection closed by the server (sent again)")
                    continue
                self.stats.error("connection failed: " + type(e).__name__)
                return None, None
            except socket.timeout:
                self.close()
                self.stats.error("no answer within 20 s")
                return None, None
            except OSError as e:
                self.close()
                self.stats.error("connection failed: " + type(e).__name__)
                return None, None
        return None, None


class Soak:
    def __init__(self, args, db, host):
        self.args, self.db, self.host = args, db, host
        self.stats = Stats()
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.sent = set()  # guids of every save sent
        self.acknowledged = {}  # guid -> (order id, number of lines)
        self.open_orders = collections.deque()  # (time acknowledged, order id), oldest first
        self.up_since = time.time()  # when the database last came back
        self.marked = set()  # t_order ids the kitchen marked ready
        self.probe = []  # (seconds, status)
        self.phone_lines = collections.Counter()
        self.hostile = collections.Counter()  # what the hostile clients did and met
        self.hostile_stats = Stats()  # the silent and slow-head connections' drops
        self.logins = []  # (seconds, right, database down meanwhile) of the waiter beside the sweep
        self.outage_count = 0  # outages begun; odd while the database is stopped
        self.sweep_answers = collections.Counter()  # the sweep's other answers, by their start
        self.started = time.time()
        items = db.sql("SELECT id, CAST(price AS SIGNED) FROM s_items WHERE isgroup = 0 AND "
                       "price > 0 AND mark_deleted = 0")
        self.items = [(int(i), int(p)) for i, p in items]

    # --- the phones' REST traffic ---

    def document(self, employee, lines):
        guid = str(uuid.uuid4())
        detail = []
        for _ in range(lines):
            item, price = random.choice(self.items)
            count = random.randint(1, 3)
            detail.append({"DetailItemId": str(item), "DetailPrice": str(price),
                           "DetailSum": str(price * count), "DetailCntItem": str(count),
                           "DetailDiscountSum": "0", "DetailNote": "soak",
                           "DetailMeasureId": "1"})
        doc = {"isNewOrder": "true", "OrderGuid": guid,
               "OrderObjectId": str(random.randint(1, 10)), "OrderSaleInfo": "0",
               "OrderIdAutomatedPoint": "1", "OrderClientId": "1", "OrderChangeId": "2",
               "OrderEmployeeId": str(employee), "OrderWpId": "1",
               "DeviceInfo": {"model": "soak", "os": "Android 14"}, "discountid": "0",
               "OrderGuestCount": "2", "OrderNote": "нагрузка", "OrderTotalSum": "0",
               "OrderDetailInsert": detail, "OrderDetailUpdate": [], "OrderClose": "false"}
        text = json.dumps(doc, ensure_ascii=False).encode("utf-8")
        return guid, base64.b64encode(text).decode("ascii")

    def save(self, client, employee):
        big = random.random() < 0.004
        lines = random.randint(600, 900) if big else random.randint(1, 6)
        guid, document = self.document(employee, lines)
        with self.lock:
            self.sent.add(guid)
        if big or random.random() < 0.5:
            label = "SaveOrder POST" + (" (large)" if big else "")
            status, data = client.call(label, "POST", BASE + "%22SaveOrder%22",
                                       json.dumps(document))
        else:
            label = "SaveOrder GET"
            status, data = client.call(label, "GET",
                                       BASE + "SaveOrder/" + document.replace("/", "%2F") + "/")
        if status != 200:
            return
        try:
            result = json.loads(data)["result"][0]
        except (ValueError, KeyError, IndexError):
            self.stats.error("unreadable answer " + label)
            return
        if isinstance(result, int) and result > 0:
            with self.lock:
                self.acknowledged[guid] = (result, lines)
                self.open_orders.append((time.time(), result))
        else:
            self.stats.error("SaveOrder %s" % result)

    def phone(self, number):
        source = "127.0.0.%d" % (10 + number // 4)
        employee = 1 + number % 3
        client = Client(self.host.http_port, source, self.stats)
        reads = [
            (10, "TestConnect", "TestConnect/"), (6, "GetDishInfo", "GetDishInfo/"),
            (3, "GetBaseNote", "GetBaseNote/"), (4, "GetLocation", "GetLocation/"),
            (6, "GetObject", "GetObject/1/"), (4, "isbusy", None), (3, "GetLastSmen", "GetLastSmen/"),
            (8, "GetMessage", None),
            (3, "GetOrderStatusReady", "GetOrderStatusReady/%d/" % employee),
        ]
        weights = [w for w, _, _ in reads] + [8]
        seen = 0  # like a phone, GetMessage asks for the entries after the last one it saw
        while not self.stop.is_set():
            choice = random.choices(range(len(weights)), weights)[0]
            if choice == len(reads):
                self.save(client, employee)
            else:
                _, label, path = reads[choice]
                if label == "isbusy":
                    path = "isbusy/%d/%d/" % (random.randint(1, 10), employee)
                elif label == "GetMessage":
                    path = "GetMessage/%d/%d/" % (employee, seen)
                status, data = client.call(label, "GET", BASE + path)
                if status == 200 and b'"Error"' in data:
                    self.stats.error("Error in the answer of " + label)
                elif status == 200 and label == "GetMessage":
                    try:
                        for entry in json.loads(data)["result"][0]["Message"]:
                            seen = max(seen, int(entry["id"]))
                    except (ValueError, KeyError, IndexError):
                        self.stats.error("unreadable answer GetMessage")
            time.sleep(random.uniform(0.01, 0.06))
        client.close()

    # --- the kitchen: a connection of its own marks lines ready ---

    # Marks lines of orders younger than KITCHEN_AGE; the cashier closes orders older than
    # CLOSE_AGE, at least CLOSE_AFTER_OUTAGE after the database came back, so that the poller has
    # seen every marked line before its order closes, and the open orders stay as few as in a
    # restaurant (the ready lines and table answers do not grow without end).
    KITCHEN_AGE, CLOSE_AGE, CLOSE_AFTER_OUTAGE = 20.0, 45.0, 20.0

    def kitchen(self):
        while not self.stop.wait(1.5):
            if not self.db.up.is_set():
                continue
            self.cashier()
            now = time.time()
            with self.lock:
                orders = [o for t, o in self.open_orders if now - t < self.KITCHEN_AGE]
            orders = random.sample(orders, min(4, len(orders)))
            if not orders:
                continue
            try:
                ids = ",".join(str(o) for o in orders)
                lines = self.db.sql("SELECT id FROM t_order WHERE orderid IN (%s) AND coocked = 0"
                                    % ids, timeout=10)
                line_ids = [int(r[0]) for r in lines][:10]
                if not line_ids:
                    continue
                self.db.sql("UPDATE t_order SET coocked = 2 WHERE id IN (%s)"
                            % ",".join(map(str, line_ids)), timeout=10)
                with self.lock:
                    self.marked.update(line_ids)
            except (RuntimeError, subprocess.TimeoutExpired):
                self.stats.error("kitchen: database unavailable")

    def cashier(self):
        now = time.time()
        if now - self.up_since < self.CLOSE_AFTER_OUTAGE:
            return
        with self.lock:
            due = []
            while self.open_orders and now - self.open_orders[0][0] > self.CLOSE_AGE:
                due.append(self.open_orders.popleft()[1])
        if not due:
            return
        try:
            self.db.sql("UPDATE d_order SET closed = 1 WHERE id IN (%s)" % ",".join(map(str, due)),
                        timeout=10)
        except (RuntimeError, subprocess.TimeoutExpired):
            self.stats.error("cashier: database unavailable")
            with self.lock:
                self.open_orders.extendleft((now, o) for o in reversed(due))

    # --- the TCP channel ---

    def channel_phone(self, number):
        source = "127.0.0.%d" % (60 + number)
        while not self.stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", self.host.socket_port), timeout=10,
                                              source_address=(source, 0)) as s:
                    stream = s.makefile("rb")
                    n = 0
                    while not self.stop.is_set():
                        s.sendall(b"phone %d line %d\n" % (number, n))
                        n += 1
                        while True:
                            line = stream.readline()
                            if not line:
                                raise ConnectionError("closed")
                            if line.rstrip(b"\r\n") == REPLY:
                                break
                            self.phone_lines["broadcasts"] += 1
                        self.phone_lines["replies"] += 1
                        self.stop.wait(1.0)
            except OSError as e:
                if not self.stop.is_set():
                    self.stats.error("TCP channel: " + type(e).__name__)
                    self.stop.wait(1.0)

    # --- slow clients on the side ---

    def slow(self, kind, source, port, stats=None):
        stats = stats or self.stats
        while not self.stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=60,
                                              source_address=(source, 0)) as s:
                    if kind == "idle":
                        s.sendall(b"GET " + BASE.encode() + b"TestConnect/ HTTP/1.1\r\n"
                                  b"Host: x\r\n\r\n")
                    elif kind == "head":
                        s.sendall(b"GET " + BASE.encode() + b"TestConnect/ HTTP/1.1\r\n")
                    elif kind == "body":
                        s.sendall(b"POST " + BASE.encode() + b"%22TestConnect%22 HTTP/1.1\r\n"
                                  b"Host: x\r\nContent-Length: 100000\r\n\r\n")
                    s.settimeout(5 if kind in ("head", "body") else 120)
                    while not self.stop.is_set():
                        try:
                            data = s.recv(4096)
                            if not data:
                                break
                            if kind == "idle":
                                continue  # the answer; then it stays silent
                            break  # an answer to a slow request: 503 refused
                        except socket.timeout:
                            if kind in ("head", "body"):
                                s.sendall(b"x")
                    stats.error("side: %s connection dropped by the server" % kind)
                self.stop.wait(0.1)
            except OSError:
                stats.error("side: %s connection failed" % kind)
                self.stop.wait(0.5)

    def prober(self, source, every, stats_key):
        while not self.stop.wait(every):
            started = time.perf_counter()
            status = None
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.host.http_port, timeout=10,
                                               source_address=(source, 0))
                c.request("GET", BASE + "TestConnect/")
                r = c.getresponse()
                r.read()
                status = r.status
                c.close()
            except OSError as e:
                status = type(e).__name__
            with self.lock:
                self.probe.append((time.perf_counter() - started, status))

    # --- hostile machines of the network ---

    def bursting(self):
        """The floods' phase: on for 10 s of every 30 s, so that the rounds show memory and log
        coming back to rest as well as under the flood."""
        return (time.time() - self.started) % 30.0 < 10.0

    def socket_flood(self, source, reading):
        """Short lines on the TCP channel as fast as the socket takes them; the answers read and
        thrown away, or never read."""
        chunk = b"x\n" * 8192
        kind = "reading" if reading else "non-reading"
        while not self.stop.is_set():
            if not self.bursting():
                self.stop.wait(0.5)
                continue
            try:
                s = socket.create_connection(("127.0.0.1", self.host.socket_port), timeout=10,
                                             source_address=(source, 0))
            except OSError:
                self.count("socket flood (%s): connection refused" % kind)
                self.stop.wait(1.0)
                continue
            with s:
                if reading:
                    threading.Thread(target=self.drain, args=(s,), daemon=True).start()
                try:
                    while self.bursting() and not self.stop.is_set():
                        s.sendall(chunk)
                        self.count("socket flood (%s): lines sent" % kind, 8192)
                except OSError:
                    self.count("socket flood (%s): dropped by the host" % kind)
                    self.stop.wait(1.0)

    def count(self, kind, n=1):
        with self.lock:
            self.hostile[kind] += n

    @staticmethod
    def drain(s):
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass

    def bad_saves(self, source):
        """SaveOrder with a 270 KB document that is not an order, as fast as answered."""
        document = json.dumps({"Comment": FLOOD_MARK + " " + "j" * (270 * 1024)})
        path = BASE + "SaveOrder/" + base64.b64encode(document.encode()).decode().replace(
            "/", "%2F") + "/"
        stats = Stats()
        client = Client(self.host.http_port, source, stats)
        while not self.stop.is_set():
            if not self.bursting():
                client.close()
                self.stop.wait(0.5)
                continue
            status, _ = client.call("bad save", "GET", path)
            self.count("bad saves answered" if status == 200 else "bad saves not answered 200")
        client.close()

    def pin_sweep(self, source):
        """GetUser with the PINs 0000, 0001, ... of waiter 1 (whose PIN is 1111), one after the
        other on one connection; a held answer may take 30 s."""
        pin = 0
        conn = None
        while not self.stop.is_set() and pin < 1111:
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", self.host.http_port, timeout=60,
                                                      source_address=(source, 0))
                conn.request("GET", BASE + "GetUser/%04d/1/" % pin)
                response = conn.getresponse()
                data = response.read()
                if response.will_close:
                    conn.close()
                    conn = None
                if response.status == 200 and data == b'{"result":[{}]}':
                    pin += 1
                    self.count("PIN sweep: wrong PINs answered")
                    if time.time() - self.started < 60:
                        self.count("PIN sweep: wrong PINs answered in the first minute")
                elif response.status == 200:
                    # An error answer (the database away, say) is no wrong PIN: not held, and
                    # the same PIN is tried again.
                    self.count("PIN sweep: other answers (the PIN tried again)")
                    with self.lock:
                        self.sweep_answers[data[:100]] += 1
                    self.stop.wait(1.0)
                else:
                    self.count("PIN sweep: HTTP %d" % response.status)
                    self.stop.wait(1.0)
            except (OSError, http.client.HTTPException):
                if conn:
                    conn.close()
                conn = None
                self.count("PIN sweep: connection failed")
                self.stop.wait(1.0)
        if conn:
            conn.close()

    def waiter_login(self, source):
        """The right PIN from another address every 5 s, beside the sweep."""
        while not self.stop.wait(5.0):
            started = time.perf_counter()
            outages = self.outage_count
            right = False
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.host.http_port, timeout=60,
                                               source_address=(source, 0))
                c.request("GET", BASE + "GetUser/1111/1/")
                r = c.getresponse()
                right = r.status == 200 and b'"id":"1"' in r.read()
                c.close()
            except (OSError, http.client.HTTPException):
                pass
            down = outages % 2 == 1 or self.outage_count != outages
            with self.lock:
                self.logins.append((time.perf_counter() - started, right, down))

    def hostile_threads(self):
        threads = [threading.Thread(target=self.socket_flood, args=("127.0.0.7", True)),
                   threading.Thread(target=self.socket_flood, args=("127.0.0.8", False))]
        for source in ("127.0.0.2", "127.0.0.3"):
            threads += [threading.Thread(target=self.slow,
                                         args=(kind, source, self.host.http_port,
                                               self.hostile_stats))
                        for kind in ["silent"] * 16 + ["head"] * 16]
        for source in ("127.0.0.4", "127.0.0.5"):
            threads += [threading.Thread(target=self.bad_saves, args=(source,)) for _ in range(4)]
        threads.append(threading.Thread(target=self.pin_sweep, args=("127.0.0.6",)))
        threads.append(threading.Thread(target=self.waiter_login, args=("127.0.0.151",)))
        return threads

    # --- the run ---

    def run(self, minutes, rounds):
        threads = [threading.Thread(target=self.phone, args=(i,)) for i in range(32)]
        if not self.args.no_kitchen:
            threads.append(threading.Thread(target=self.kitchen))
        threads += [threading.Thread(target=self.channel_phone, args=(i,)) for i in range(10)]
        side = ["head"] * 3 + ["body"] * 2 + ["silent"] * 2 + ["idle"] * 2
        threads += [threading.Thread(target=self.slow, args=(k, "127.0.0.200", self.host.http_port))
                    for k in side]
        threads.append(threading.Thread(target=self.prober, args=("127.0.0.150", 2.0, "probe")))
        if not self.args.no_hostile:
            threads += self.hostile_threads()
        self.started = time.time()
        for t in threads:
            t.daemon = True
            t.start()
        total = minutes * 60.0
        outages = [0.3 * total, 0.65 * total]
        outage_length = min(30.0, max(10.0, total / 20))
        started = time.time()
        samples = []
        for r in range(rounds):
            end = started + total * (r + 1) / rounds
            while time.time() < end:
                elapsed = time.time() - started
                if outages and elapsed >= outages[0]:
                    outages.pop(0)
                    print("  database stopped at %.0f s for %.0f s" % (elapsed, outage_length),
                          flush=True)
                    self.outage_count += 1
                    self.db.stop()
                    time.sleep(outage_length)
                    self.db.resume()
                    self.outage_count += 1
                    self.up_since = time.time()
                    print("  database started again", flush=True)
                    continue
                time.sleep(min(1.0, max(0.0, end - time.time())))
            rss, anon = self.host.rss_kib()
            with self.lock:
                queued = len(self.marked)
            samples.append({"rss": rss, "anon": anon, "threads": self.host.threads(),
                            "log": self.host.log_size(), "kinds": self.host.anonymous_by_kind(),
                            "queue": queued, "window": self.phone_lines["replies"]})
            with self.stats.lock:
                done = sum(self.stats.requests.values())
            kinds = samples[-1]["kinds"]
            print("  round %d: %d requests so far, RSS %d KiB (anonymous %d KiB: main arena %d, "
                  "other arenas %d in %d heaps, rest %d), %d threads" %
                  (r + 1, done, rss, anon, kinds["main arena"], kinds["other arenas"],
                   kinds["arena heaps"], kinds["rest"], samples[-1]["threads"]), flush=True)
        self.stop.set()
        for t in threads:
            t.join(30)
        return samples


def table(stats, samples, soak, baseline_threads, end_threads):
    print()
    print("%-28s %9s %10s %10s" % ("method", "requests", "p50 ms", "p99 ms"))
    for method in sorted(stats.requests):
        lat = stats.latency[method]
        print("%-28s %9d %10.1f %10.1f" % (method, stats.requests[method],
                                            percentile(lat, 50) * 1000, percentile(lat, 99) * 1000))
    print("%-28s %9d" % ("all", sum(stats.requests.values())))
    print()
    print("errors by kind:")
    if not stats.errors:
        print("  none")
    for kind, n in sorted(stats.errors.items()):
        print("  %-66s %7d" % (kind, n))
    print()
    print("%-6s %9s %10s %11s %12s %6s %8s %8s %7s %8s %11s" % (
        "round", "RSS KiB", "anon KiB", "main arena", "other arenas", "heaps", "rest", "queue",
        "window", "threads", "log bytes"))
    for i, s in enumerate(samples):
        k = s["kinds"]
        print("%-6d %9d %10d %11d %12d %6d %8d %8d %7d %8d %11d" % (
            i + 1, s["rss"], s["anon"], k["main arena"], k["other arenas"], k["arena heaps"],
            k["rest"], s["queue"], s["window"], s["threads"], s["log"]))
    print("threads before the load: %d, after it: %d" % (baseline_threads, end_threads))
    probe = soak.probe
    if probe:
        ok = [s for s, st in probe if st == 200]
        print("probe TestConnect from another address: %d samples, %d answered 200, max %.0f ms, "
              "p50 %.1f ms" % (len(probe), len(ok), max(s for s, _ in probe) * 1000,
                               percentile([s for s, _ in probe], 50) * 1000))
    print("TCP channel: %d replies, %d broadcasts" % (soak.phone_lines["replies"],
                                                     soak.phone_lines["broadcasts"]))
    if samples:
        grown = [s["log"] - (samples[i - 1]["log"] if i else soak.log_start)
                 for i, s in enumerate(samples)]
        print("log growth by round (bytes): %s" % ", ".join(str(g) for g in grown))
    if soak.hostile:
        print("hostile clients:")
        for kind, n in sorted(list(soak.hostile.items()) +
                              list(soak.hostile_stats.errors.items())):
            print("  %-66s %9d" % (kind, n))
    if soak.logins:
        print("right PIN from 127.0.0.151 beside the sweep: %d logins, %d right, max %.0f ms, "
              "p50 %.1f ms; %d while the database was stopped" %
              (len(soak.logins), sum(1 for _, r, _ in soak.logins if r),
               max(s for s, _, _ in soak.logins) * 1000,
               percentile([s for s, _, _ in soak.logins], 50) * 1000,
               sum(1 for _, _, d in soak.logins if d)))
    for body, n in soak.sweep_answers.most_common(5):
        print("  PIN sweep, other answer %dx: %r" % (n, body))


def memory_check(samples):
    """The host's own memory (anonymous RSS) must level off: from the middle round to the last it
    may grow by what the notification queue and the window's log hold by design for the entries
    and lines added meanwhile, plus 10 % of the middle round's. Not from the first round: every
    connection runs on a thread of its own, glibc gives those threads about fifty malloc arenas
    (one per thread running at once, reused by the next new thread), and each arena keeps the
    high-water mark of the largest requests it has served. The arenas fill in the first minutes
    (several MB above the heap in use) and then stay level; the first half is their warm-up."""
    middle, last = samples[len(samples) // 2], samples[-1]
    by_design = ((last["queue"] - middle["queue"]) * QUEUE_ENTRY_BYTES +
                 (last["window"] - middle["window"]) * WINDOW_LINE_BYTES) // 1024
    grown = last["anon"] - middle["anon"]
    print("anonymous RSS: %d KiB in round 1, %d KiB in round %d (the middle), %d KiB in round %d; "
          "from the middle: +%d KiB, of which %d KiB the queue's and the window's by design" %
          (samples[0]["anon"], middle["anon"], len(samples) // 2 + 1, last["anon"], len(samples),
           grown, by_design))
    if grown - by_design > middle["anon"] * 0.10:
        return ("anonymous RSS grew from %d KiB (round %d) to %d KiB (last round), %d KiB beyond "
                "what the queue and the window's log hold" %
                (middle["anon"], len(samples) // 2 + 1, last["anon"], grown - by_design))
    return None


def checks(soak, db, host, samples, baseline_threads, end_threads):
    failures = []
    acknowledged = soak.acknowledged
    stored = collections.defaultdict(list)
    for guid, order, lines in db.sql("SELECT d.waiter_guid, d.id, (SELECT COUNT(*) FROM t_order t "
                                     "WHERE t.orderid = d.id) FROM d_order d WHERE d.waiter_guid "
                                     "IS NOT NULL"):
        stored[guid].append((int(order), int(lines)))
    for guid, (order, lines) in acknowledged.items():
        if stored.get(guid) != [(order, lines)]:
            failures.append("save %s (order %d, %d lines) stored as %s" %
                            (guid, order, lines, stored.get(guid)))
    twice = [g for g, rows in stored.items() if len(rows) > 1]
    if twice:
        failures.append("%d documents stored more than once" % len(twice))
    unknown = [g for g in stored if g not in soak.sent]
    if unknown:
        failures.append("%d stored orders that were never sent" % len(unknown))
    repeated = db.sql("SELECT changeid, idout, COUNT(*) FROM d_order GROUP BY changeid, idout "
                      "HAVING COUNT(*) > 1")
    if repeated:
        failures.append("order numbers repeated within a shift: %s" % repeated[:5])

    # The poller needs a cycle or two for the last marks.
    time.sleep(12)
    seen = collections.Counter()
    client = Client(host.http_port, "127.0.0.1", Stats())
    for employee in (1, 2, 3):
        status, data = client.call("GetMessage", "GET", BASE + "GetMessage/%d/0/" % employee)
        if status != 200:
            failures.append("GetMessage for waiter %d answered %s" % (employee, status))
            continue
        for entry in json.loads(data)["result"][0]["Message"]:
            seen[int(entry["idOrder"])] += 1
    client.close()
    missing = [i for i in soak.marked if seen[i] == 0]
    doubled = [i for i, n in seen.items() if n > 1]
    if missing:
        failures.append("%d of %d ready lines not in the queue" % (len(missing), len(soak.marked)))
    if doubled:
        failures.append("%d lines in the queue more than once" % len(doubled))

    memory = memory_check(samples)
    if memory:
        failures.append(memory)
    # The pool: the threads the host had before the load, and the push sender, which starts with
    # the first ready line the poller hands on and then stays (one thread, never more).
    pool = baseline_threads + (1 if soak.marked else 0)
    if end_threads > pool:
        failures.append("%d threads after the load, %d before it (a pool of %d with the push sender)"
                        % (end_threads, baseline_threads, pool))
    longest, size = 0, 0
    with open(host.log, "rb") as f:
        for line in f:
            size += len(line)
            longest = max(longest, len(line))
    if longest > LOG_LINE_LIMIT + 64:
        failures.append("a log line of %d bytes" % longest)
    requests = sum(soak.stats.requests.values()) + 1
    if size > requests * 2048 + 16 * 1024 * 1024:
        failures.append("log of %d bytes for %d requests" % (size, requests))
    print("log: %d bytes, longest line %d bytes" % (size, longest))
    if not soak.args.no_hostile:
        failures += hostile_checks(soak, host)
    print("saves: %d sent, %d acknowledged; %d lines marked ready, %d in the queue" %
          (len(soak.sent), len(acknowledged), len(soak.marked), len(seen)))
    return failures


def hostile_checks(soak, host):
    """What the hostile machines must not get: more log than their budget, PINs faster than the
    hold allows, a right PIN held, a client that never reads kept."""
    failures = []
    minutes = (time.time() - soak.started) / 60.0
    flood_bytes, flood_lines, left_out, pin_reports = 0, 0, 0, 0
    with open(host.log, "rb") as f:
        for line in f:
            if FLOOD_MARK.encode() in line:
                flood_bytes += len(line)
                flood_lines += 1
            text = line.decode("utf-8", "replace")
            left_out += "в журнал не записано строк" in text
            pin_reports += "Неверных PIN с адреса 127.0.0.6" in text
    print("log: %d lines (%d bytes) of the bad-save flood, %d reports of lines left out, %d "
          "reports of the PIN sweep" % (flood_lines, flood_bytes, left_out, pin_reports))
    # Two flooding addresses, each its budget per minute begun.
    allowed = 2 * (int(minutes) + 2) * LOG_BYTES_PER_ADDRESS
    if flood_bytes > allowed:
        failures.append("the bad-save flood wrote %d bytes of log, beyond the budget's %d" %
                        (flood_bytes, allowed))
    swept = soak.hostile["PIN sweep: wrong PINs answered"]
    if swept > 20 + 3 * minutes:
        failures.append("the PIN sweep had %d wrong PINs answered in %.1f minutes" %
                        (swept, minutes))
    # While the database is stopped no PIN can be checked: those logins are left out.
    up = [(s, right) for s, right, down in soak.logins if not down]
    late = [s for s, right in up if not right or s > 5.0]
    if late or not up:
        failures.append("the right PIN beside the sweep: %d of %d logins with the database up "
                        "wrong or later than 5 s" % (len(late), len(up)))
    if not soak.hostile["socket flood (non-reading): dropped by the host"]:
        failures.append("the socket client that never reads was never dropped")
    # Two addresses holding every place they can get must leave a third one served.
    late = [(s, st) for s, st in soak.probe if st != 200 or s > 1.0]
    if late or not soak.probe:
        failures.append("TestConnect from another address: %d of %d samples not 200 within 1 s" %
                        (len(late), len(soak.probe)))
    return failures


def probe_only(args, host):
    """32 slow, silent and idle connections from 127.0.0.2; TestConnect from 127.0.0.1."""
    soak = Soak.__new__(Soak)
    soak.host, soak.stop, soak.lock, soak.probe = host, threading.Event(), threading.Lock(), []
    soak.stats = Stats()
    kinds = ["head"] * 16 + ["silent"] * 8 + ["idle"] * 8
    threads = [threading.Thread(target=soak.slow, args=(k, "127.0.0.2", host.http_port),
                                daemon=True) for k in kinds]
    for t in threads:
        t.start()
    time.sleep(2)
    prober = threading.Thread(target=soak.prober, args=("127.0.0.1", 1.0, "probe"), daemon=True)
    prober.start()
    time.sleep(args.probe)
    soak.stop.set()
    prober.join(15)
    samples = soak.probe
    late = [(s, st) for s, st in samples if st != 200 or s > 1.0]
    print("slow side (127.0.0.2): %s" % dict(soak.stats.errors))
    print("TestConnect from 127.0.0.1: %d samples, %d not 200 within 1 s, max %.1f ms, "
          "p50 %.1f ms" % (len(samples), len(late), max(s for s, _ in samples) * 1000,
                           percentile([s for s, _ in samples], 50) * 1000))
    return 1 if late or not samples else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10.0, help="length (default 10; 60 for "
                        "a release)")
    parser.add_argument("--rounds", type=int, default=0, help="RSS rounds (default: one a minute, "
                        "at least 3)")
    parser.add_argument("--probe", type=float, default=0, metavar="SECONDS",
                        help="only the slow-client measurement, for this long")
    parser.add_argument("--no-hostile", action="store_true",
                        help="leave out the hostile machines (floods, silent connections, the PIN "
                        "sweep)")
    parser.add_argument("--no-kitchen", action="store_true",
                        help="mark no dish ready (the queue stays empty: its growth left out)")
    parser.add_argument("--under", metavar="COMMAND", help="run the host program under this "
                        "command, e.g. heaptrack (its RSS is still the program's own)")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    rounds = args.rounds or max(3, int(round(args.minutes)))

    folder = tempfile.mkdtemp(prefix="trivodesk-soak.")
    db = host = None
    status = 1
    try:
        db = Database(os.path.join(folder, "db"))
        db.sql("CREATE DATABASE %s CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci" % DATABASE,
               database=None)
        for f in ("schema/pos_schema.sql", "schema/pos_schema_waiter.sql",
                  "demo/restaurant.sql"):
            db.load(os.path.join(ROOT, f))
        host = Host(args.build, db, folder, args.under)
        if args.probe:
            return probe_only(args, host)
        soak = Soak(args, db, host)
        time.sleep(3)
        baseline_threads = host.threads()
        print("soak: %.1f minutes, %d rounds, host pid %d, HTTP port %d, %d threads before the load"
              % (args.minutes, rounds, host.pid, host.http_port, baseline_threads),
              flush=True)
        soak.log_start = host.log_size()
        samples = soak.run(args.minutes, rounds)
        time.sleep(5)  # the connections' threads end
        end_threads = host.threads()
        failures = checks(soak, db, host, samples, baseline_threads, end_threads)
        table(soak.stats, samples, soak, baseline_threads, end_threads)
        if host.process.poll() is not None:
            failures.append("the host program ended during the soak")
        print()
        for f in failures:
            print("FAILED: " + f)
        print("soak: %s" % ("all checks passed" if not failures else "%d checks failed" %
                             len(failures)))
        status = 1 if failures else 0
    finally:
        if host:
            host.stop()
        if db:
            db.remove()
        if args.keep:
            print("work folder kept: " + folder)
        else:
            subprocess.run(["rm", "-rf", folder])
    return status


if __name__ == "__main__":
    sys.exit(main())
