"""The fleet's summary in SQL (tools/fleet/summary.sql) and the schemas of
the JSON lines (docs/attempt.schema.json, docs/summary.schema.json).

    test_fleet_sql.py WIFI_LOGD schemas|sql

schemas: the daemon's real attempt lines (and summary lines, once it has
--summary) against the schemas. sql: the query, run through DuckDB
(tests/tools/duckdb_summary.mjs), on attempt lines made by hand, each
case showing one rule against rows worked out by hand; and, once the
daemon has --summary, on the attempts of a few devices' captures against
the daemon's own summary of them. Either part says why and exits 77
(skipped) when what it needs is missing: jsonschema, or Node.js with
DuckDB's client (tools/fleet/install_duckdb.sh)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DAEMON, PART = sys.argv[1:3]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
SQL = os.path.join(SOURCE, "tools/fleet/summary.sql")
RUNNER = os.path.join(SOURCE, "tests/tools/duckdb_summary.mjs")
DEMO_LOG = os.path.join(SOURCE, "tools/demo/supplicant.log")
# The demo's capture, where tools/demo.sh has run in this tree.
DEMO_CAPTURE = os.path.join(SOURCE, "build/demo/run/capture.pcap")


def logd(*args):
    r = subprocess.run([DAEMON, *args], capture_output=True, text=True,
                       timeout=120)
    return r


def has_summary():
    """Whether this wifi_logd makes the summary yet."""
    return "--summary" in logd("--help").stdout


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line]


def attempts_of(*paths):
    r = logd("--decode", *paths, "--attempts", "--json")
    if r.returncode != 0:
        raise AssertionError("wifi_logd --decode %s: %s" % (paths, r.stderr))
    return r.stdout


# --- Attempt lines made by hand ---

STAGES = ("authentication tried", "association tried", "associated",
          "EAP started", "EAP method", "EAP success", "keys negotiated",
          "connected")


def attempt(outcome="connected", ms=100.0, device=None, ssid=None,
            bssid=None, klass=None, cause=None, stages=()):
    """An attempt line of schema 1 with the fields the summary reads, the
    others as a plain failure would have them."""
    if klass is None:
        klass = {"connected": "none", "failed": "disconnected",
                 "ended": "unknown"}[outcome]
    return {
        "schema": 1, "kind": "attempt", "device": device, "capture": None,
        "iface": "wlan0", "start": "2026-12-25T10:00:00.000Z",
        "end": "2026-12-25T10:00:01.000Z", "duration_ms": ms,
        "bssid": bssid, "ssid": ssid, "method": None, "outcome": outcome,
        "cause": cause, "class": klass, "reason": None, "reason_name": None,
        "status_code": None, "status_name": None, "locally_generated": None,
        "status_codes": [], "begun_before_log": False, "auth_failures": None,
        "disabled_s": None, "disabled_reason": None, "eap_starts": 0,
        "stages": [{"stage": s, "ms": 0.0} for s in stages],
    }


def failure(klass, **fields):
    return attempt("failed", klass=klass, **fields)


def disconnection(device=None, ssid=None, bssid=None):
    return {
        "schema": 1, "kind": "disconnection", "device": device,
        "capture": None, "iface": "wlan0",
        "start": "2026-12-25T10:00:00.000Z",
        "end": "2026-12-25T10:00:01.000Z", "connected_ms": 1000.0,
        "bssid": bssid, "ssid": ssid, "method": None, "outcome": "ended",
        "cause": "disconnected: reason 3", "class": "disconnected",
        "reason": 3, "reason_name": "LEAVING_NETWORK_DEAUTH",
        "status_code": None, "status_name": None, "locally_generated": False,
        "status_codes": [], "begun_before_log": False, "auth_failures": None,
        "disabled_s": None, "disabled_reason": None, "eap_starts": 0,
        "beacon_losses": 0, "restarted": False,
    }


def scope(scope, key, attempts, connected, failed, ended, disconnections,
          share, ttc_count, median, p95):
    return {"schema": 1, "kind": "scope", "scope": scope, "key": key,
            "attempts": attempts, "connected": connected, "failed": failed,
            "ended": ended, "disconnections": disconnections,
            "share_connected": share, "ttc_count": ttc_count,
            "ttc_median_ms": median, "ttc_p95_ms": p95}


def connected_only(scope_name, key, ms):
    """The row of a key with one connected attempt of ms and no other."""
    return scope(scope_name, key, 1, 1, 0, 0, 0, 1.0, 1, ms, ms)


def cause(scope, key, klass, cause, count):
    return {"schema": 1, "kind": "cause", "scope": scope, "key": key,
            "class": klass, "cause": cause, "count": count}


def phase(scope, key, phase, count):
    return {"schema": 1, "kind": "phase", "scope": scope, "key": key,
            "phase": phase, "count": count}


def verdict(klass, failures, scope, key, in_scope, devices, bssids, ssids,
            key_attempts=None, key_connected=None, rest_attempts=None,
            rest_connected=None):
    return {"schema": 1, "kind": "verdict", "class": klass,
            "failures": failures, "scope": scope, "key": key,
            "in_scope": in_scope, "devices": devices, "bssids": bssids,
            "ssids": ssids, "key_attempts": key_attempts,
            "key_connected": key_connected, "rest_attempts": rest_attempts,
            "rest_connected": rest_connected}


def bssid(n):
    return "02:00:00:00:%02x:%02x" % (n >> 8, n & 0xff)


def times_to_connect(device, count):
    """count connected attempts on device taking 1.999 ... count.999 ms:
    floored, 1 ... count."""
    return [attempt(ms=k + 0.999, device=device) for k in range(1, count + 1)]


# Verdicts of six classes over devices d1, d2 and none: 40 attempts, 24
# on d1 (1 connected), 14 on d2 (1 connected), 2 on none.
VERDICT_LINES = (
    [attempt(device="d1", bssid=bssid(1), ssid="home"),
     attempt(device="d2", bssid=bssid(2), ssid="home")] +
    # All on d1: the device, first of the dimensions.
    [failure("association rejected", device="d1", bssid=bssid(0x100 + k),
             ssid="home") for k in range(3)] +
    # Split over devices and BSSIDs, all on one SSID.
    [failure("network not found", device=d, bssid=bssid(0x200 + k),
             ssid="lab") for k, d in enumerate(("d1", "d2"))] +
    # Split everywhere.
    [failure("disconnected", device=d, bssid=bssid(0x300 + k),
             ssid="s3%d" % k) for k, d in enumerate(("d1", "d2"))] +
    # 9 of 10 on d2: 90% just holds.
    [failure("authentication failure", device="d2" if k else "d1",
             bssid=bssid(0x400 + k), ssid="s4%d" % k) for k in range(10)] +
    # 17 of 19 on d1 just misses it; all on one BSSID and one SSID: the
    # BSSID, tried before the SSID.
    [failure("association timed out", device="d1" if k < 17 else "d2",
             bssid=bssid(0x900), ssid="home") for k in range(19)] +
    # On no device: null counts as a key, but is no one device; one
    # BSSID each; all on one SSID, that one.
    [failure("superseded", bssid=bssid(0x600 + k), ssid="home")
     for k in range(2)])

# (name, attempt lines, the kinds (and scopes) compared, the rows wanted)
CASES = [
    ("nothing: the fleet's row alone", [], [("scope",)],
     [scope("fleet", None, 0, 0, 0, 0, 0, None, 0, None, None)]),
    # The device and the SSID have two keys each, null one of them; the
    # one BSSID is skipped. The null device and SSID hold both
    # disconnected failures but are never a verdict's scope, and no named
    # key holds one: everywhere. d1 holds the one superseded.
    ("a null key is one key: its attempts and ends together, causes null "
     "grouped by class, counted as a key of its dimension but never a "
     "verdict's scope",
     [failure("disconnected", bssid=bssid(1)),
      failure("disconnected", bssid=bssid(1)),
      failure("superseded", bssid=bssid(1), device="d1"),
      attempt("ended", ssid="lab", bssid=bssid(1), device="d1"),
      attempt(ms=100.0, device="d1", ssid="lab", bssid=bssid(1)),
      disconnection(bssid=bssid(1))],
     [("scope", "ssid"), ("scope", "device"), ("cause", "fleet"),
      ("verdict",)],
     [scope("ssid", None, 3, 0, 3, 0, 1, 0.0, 0, None, None),
      scope("ssid", "lab", 2, 1, 0, 1, 0, 1.0, 1, 100, 100),
      scope("device", None, 2, 0, 2, 0, 1, 0.0, 0, None, None),
      scope("device", "d1", 3, 1, 1, 1, 0, 0.5, 1, 100, 100),
      cause("fleet", None, "disconnected", None, 2),
      cause("fleet", None, "superseded", None, 1),
      verdict("disconnected", 2, "everywhere", None, 2, 1, 1, 1),
      verdict("superseded", 1, "device", "d1", 1, 1, 1, 1, 3, 1, 2, 0)]),
    # Not found names no BSSID: the null BSSID holds all 3, and counts
    # (with b1 and b2) for the BSSIDs' split, but the scope is the SSID
    # out of everyone's range. Devices 1 of 3 each.
    ("a null BSSID is never the scope: a network out of range is",
     [attempt(device="d1", bssid=bssid(1), ssid="home"),
      attempt(device="d2", bssid=bssid(2), ssid="home")] +
     [failure("network not found", device=d, ssid="warehouse")
      for d in ("d1", "d2", "d3")],
     [("verdict",)],
     [verdict("network not found", 3, "ssid", "warehouse", 3, 3, 1, 1,
              3, 0, 2, 2)]),
    # Ranks ceil(q·n): n=20 median 10th, p95 19th; n=21 median 11th, p95
    # 20th; the fleet's 41 (1..20 twice, 21): median 21st (11), p95 39th
    # (20). A share of 1/3 besides.
    ("percentiles by nearest rank at n = 20 and 21",
     times_to_connect("n20", 20) + times_to_connect("n21", 21) +
     [failure("disconnected", device="n21") for _ in range(42)],
     [("scope", "device"), ("scope", "fleet")],
     [scope("device", "n20", 20, 20, 0, 0, 0, 1.0, 20, 10, 19),
      scope("device", "n21", 63, 21, 42, 0, 0, 1 / 3, 21, 11, 20),
      scope("fleet", None, 83, 41, 42, 0, 0, 41 / 83, 41, 11, 20)]),
    ("bins: ms as they are below 1 s, three significant digits from 1 s, "
     "no time below 0, no time for a failure or an unknown duration",
     [attempt(ms=999.999, ssid="a"), attempt(ms=1000.0, ssid="b"),
      attempt(ms=1239.999, ssid="c"), attempt(ms=98765.432, ssid="d"),
      attempt(ms=123456789.5, ssid="e"), attempt(ms=-0.5, ssid="f"),
      attempt(ms=None, ssid="g"), failure("disconnected", ms=5.0, ssid="g")],
     [("scope", "ssid")],
     [connected_only("ssid", "a", 999), connected_only("ssid", "b", 1000),
      connected_only("ssid", "c", 1230), connected_only("ssid", "d", 98700),
      connected_only("ssid", "e", 123000000), connected_only("ssid", "f", 0),
      scope("ssid", "g", 2, 1, 1, 0, 0, 0.5, 0, None, None)]),
    ("phases from the furthest stage, whatever the stages' order",
     [failure("disconnected", stages=s) for s in (
         (), ("authentication tried",), ("authentication tried",),
         ("authentication tried", "association tried"),
         ("association tried", "associated"),
         ("associated", "EAP started"),
         ("EAP method", "association tried"),
         ("associated", "EAP started", "EAP method", "EAP success"),
         ("associated", "keys negotiated"))] +
     [attempt(stages=STAGES), attempt("ended", stages=())],
     [("phase", "fleet")],
     [phase("fleet", None, "scan", 1),
      phase("fleet", None, "authentication", 2),
      phase("fleet", None, "association", 1),
      phase("fleet", None, "EAP", 2),
      phase("fleet", None, "4-way handshake", 3)]),
    ("verdicts: each dimension, everywhere, 90% just held and just missed, "
     "a null key",
     VERDICT_LINES, [("verdict",)],
     [verdict("association rejected", 3, "device", "d1", 3, 1, 3, 1,
              24, 1, 16, 1),
      verdict("network not found", 2, "ssid", "lab", 2, 2, 2, 1, 2, 0, 38, 2),
      verdict("disconnected", 2, "everywhere", None, 2, 2, 2, 2),
      verdict("authentication failure", 10, "device", "d2", 9, 2, 10, 10,
              14, 1, 26, 1),
      verdict("association timed out", 19, "bssid", bssid(0x900), 19, 2, 1,
              1, 19, 0, 21, 2),
      verdict("superseded", 2, "ssid", "home", 2, 1, 2, 1, 26, 2, 14, 0)]),
    ("a dimension of one key among the attempts is skipped, however the "
     "disconnections lie",
     [attempt(device="d1", bssid=bssid(1), ssid="home"),
      failure("association rejected", device="d1", bssid=bssid(2), ssid="x"),
      failure("association rejected", device="d1", bssid=bssid(2), ssid="y"),
      disconnection(device="d9")],
     [("verdict",), ("scope", "device")],
     [verdict("association rejected", 2, "bssid", bssid(2), 2, 1, 1, 2,
              2, 0, 1, 1),
      scope("device", "d1", 3, 1, 2, 0, 0, 1 / 3, 1, 100, 100),
      scope("device", "d9", 0, 0, 0, 0, 1, None, 0, None, None)]),
    ("no device nor BSSID to tell apart: the SSID",
     [attempt(device="d1", ssid="home"),
      failure("disconnected", device="d1", ssid="lab"),
      failure("disconnected", device="d1", ssid="lab")],
     [("verdict",)],
     [verdict("disconnected", 2, "ssid", "lab", 2, 1, 1, 1, 2, 0, 1, 1)]),
]


def selected(rows, selectors):
    return [r for r in rows if any(
        r["kind"] == s[0] and (len(s) == 1 or r["scope"] == s[1])
        for s in selectors)]


def comparable(row):
    """A row as a hashable value, the share apart (compared within 1e-6)."""
    return tuple(sorted((k, v) for k, v in row.items()
                        if k != "share_connected"))


def assert_same_rows(test, got, want):
    """The same rows as sets, shares within 1e-6."""
    got_by = {comparable(r): r for r in got}
    want_by = {comparable(r): r for r in want}
    test.assertEqual(len(got_by), len(got), "rows repeated: %s" % got)
    missing = [r for k, r in want_by.items() if k not in got_by]
    extra = [r for k, r in got_by.items() if k not in want_by]
    test.assertEqual((missing, extra), ([], []), "missing, then extra")
    for k, r in want_by.items():
        a, b = got_by[k].get("share_connected"), r.get("share_connected")
        if a is None or b is None:
            test.assertEqual(a, b, r)
        else:
            test.assertAlmostEqual(a, b, delta=1e-6, msg=r)


def run_sql(test, attempts_text):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "attempts.jsonl")
        with open(path, "w") as f:
            f.write(attempts_text)
        r = subprocess.run(["node", RUNNER, SQL, path], capture_output=True,
                           text=True, timeout=120)
    test.assertEqual(r.returncode, 0, r.stderr)
    return json_lines(r.stdout)


def device_captures(root):
    """Three devices' captures made from the demo's log: dev-a's as it is;
    dev-b's whose one attempt connects, in 1434 ms; dev-c's with the busy
    network's rejection once more, a second before."""
    with open(DEMO_LOG) as f:
        log = f.read().splitlines(keepends=True)
    edits = {
        "dev-a": log,
        "dev-b": [line.replace("1798192802.002000", "1798192803.234000")
                  for line in log if not any(
                      s in line for s in ("05:00", "06:00", "demo-psk"))],
        "dev-c": [line.replace("1798192800.", "1798192799.")
                  for line in log if "05:00" in line] + log,
    }
    for device, lines in edits.items():
        os.makedirs(os.path.join(root, device))
        with open(os.path.join(root, device, "supplicant.log"), "w") as f:
            f.writelines(lines)


class SqlTest(unittest.TestCase):
    def test_cases(self):
        for name, lines, selectors, want in CASES:
            with self.subTest(name):
                text = "".join(json.dumps(line) + "\n" for line in lines)
                assert_same_rows(self, selected(run_sql(self, text), selectors),
                                 want)

    def test_every_row_of_a_case(self):
        # A small case whole: every kind in every scope, none made twice.
        lines = [failure("disconnected", device="d1", ssid="lab",
                         cause="gone", stages=("associated",)),
                 attempt(ms=12.5, device="d2", ssid="lab")]
        text = "".join(json.dumps(line) + "\n" for line in lines)
        want = [scope("fleet", None, 2, 1, 1, 0, 0, 0.5, 1, 12, 12),
                scope("device", "d1", 1, 0, 1, 0, 0, 0.0, 0, None, None),
                connected_only("device", "d2", 12),
                scope("ssid", "lab", 2, 1, 1, 0, 0, 0.5, 1, 12, 12),
                scope("bssid", None, 2, 1, 1, 0, 0, 0.5, 1, 12, 12)]
        for s, k in (("fleet", None), ("device", "d1"), ("ssid", "lab"),
                     ("bssid", None)):
            want.append(cause(s, k, "disconnected", "gone", 1))
            want.append(phase(s, k, "4-way handshake", 1))
        want.append(verdict("disconnected", 1, "device", "d1", 1, 1, 1, 1,
                            1, 0, 1, 1))
        assert_same_rows(self, run_sql(self, text), want)

    def test_the_daemons_summary(self):
        if not has_summary():
            self.skipTest("wifi_logd --help lists no --summary: the "
                          "daemon's summary is not in this build")
        with tempfile.TemporaryDirectory() as tmp:
            fleet = os.path.join(tmp, "fleet")
            device_captures(fleet)
            r = logd("--decode", fleet, "--summary", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            summary = json_lines(r.stdout)
            got = run_sql(self, attempts_of(fleet))
        self.assertGreater(len([r for r in summary if r["kind"] == "verdict"]),
                           0, "captures chosen to have failures")
        assert_same_rows(self, got, summary)


class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import jsonschema
        cls.validators = {}
        for name in ("attempt", "summary"):
            with open(os.path.join(SOURCE, "docs/%s.schema.json" % name)) as f:
                schema = json.load(f)
            jsonschema.Draft202012Validator.check_schema(schema)
            cls.validators[name] = jsonschema.Draft202012Validator(schema)

    def assert_valid(self, name, lines):
        self.assertGreater(len(lines), 0)
        for line in lines:
            errors = [e.message for e in
                      self.validators[name].iter_errors(line)]
            self.assertEqual(errors, [], line)

    def assert_valid_attempts(self, source):
        lines = json_lines(attempts_of(source))
        self.assertEqual({line["kind"] for line in lines},
                         {"attempt", "disconnection"})
        self.assert_valid("attempt", lines)

    def test_attempt_lines_of_a_log(self):
        self.assert_valid_attempts(DEMO_LOG)

    def test_attempt_lines_of_a_capture(self):
        if not os.path.exists(DEMO_CAPTURE):
            self.skipTest("no demo capture in this tree (tools/demo.sh "
                          "makes %s)" % DEMO_CAPTURE)
        if os.environ.get("WIFILOG_PCAP", "1") != "1":
            self.skipTest("this wifi_logd was built without libpcap, which "
                          "the demo's pcap capture takes")
        self.assert_valid_attempts(DEMO_CAPTURE)

    def test_made_lines_are_attempt_lines(self):
        # The SQL cases' lines are ones the daemon could print.
        for name, lines, _, _ in CASES:
            if lines:
                with self.subTest(name):
                    self.assert_valid("attempt", lines)

    def test_a_line_out_of_the_schema(self):
        line = json_lines(attempts_of(DEMO_LOG))[0]
        for change in ({"schema": 2}, {"new_field": 1},
                       {"duration_ms": "16.000"}, {"beacon_losses": 0},
                       {"kind": "disconnection"}):
            with self.subTest(change):
                self.assertFalse(self.validators["attempt"].is_valid(
                    {**line, **change}))

    def test_summary_lines(self):
        if not has_summary():
            self.skipTest("wifi_logd --help lists no --summary: the "
                          "daemon's summary is not in this build")
        with tempfile.TemporaryDirectory() as tmp:
            device_captures(tmp)
            r = logd("--decode", tmp, "--summary", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = json_lines(r.stdout)
        self.assertEqual({line["kind"] for line in lines},
                         {"scope", "cause", "phase", "verdict"})
        self.assert_valid("summary", lines)


def why_not_here():
    if PART == "schemas":
        try:
            import jsonschema  # noqa: F401
        except ImportError:
            return "no jsonschema for Python (Debian's python3-jsonschema)"
        return None
    if shutil.which("node") is None:
        return "no Node.js (Debian's nodejs)"
    probe = subprocess.run(["node", RUNNER], capture_output=True, text=True,
                           timeout=60)
    if probe.returncode == 77:
        return probe.stdout.strip().removeprefix("SKIPPED: ")
    return None


if __name__ == "__main__":
    reason = why_not_here()
    if reason:
        print("SKIPPED: " + reason)
        sys.exit(77)
    test_class = {"schemas": SchemaTest, "sql": SqlTest}[PART]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(test_class)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
