"""fleet_captures, the fleet the benches and scale tests decode, held to
what wifi_logd --decode reads in it: every capture whole and in time
order, the attempts it says it made (by outcome), the BSSID that rejects
everyone, the wrong password only at lab, the rotation's names, the same
bytes for a seed, and the cut and garbage files of --cut and --corrupt.

usage: test_fleet_captures.py FLEET_CAPTURES WIFI_LOGD [unittest arguments]"""

import collections
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

GEN, DAEMON = sys.argv[1:3]
DEVICES, FRAMES, SEED = 20, 300, 11
BUSY = "02:00:00:01:0a:00"
FILE_HEADER, RECORD, SENDER = 24, 16 + 40 + 728, 16 + 40


def generate(out, *args, seed=SEED, pieces=1):
    """Runs the generator; what it printed, "key value" a line, as a dict
    of lists."""
    run = subprocess.run(
        [GEN, out, "--devices", str(DEVICES), "--frames-per-device",
         str(FRAMES), "--seed", str(seed), "--files-per-device", str(pieces),
         *args], capture_output=True, text=True, check=True)
    said = collections.defaultdict(list)
    for line in run.stdout.splitlines():
        key, value = line.split(" ", 1)
        said[key].append(value)
    return said


def pieces_of(device):
    """A device's captures, oldest first, as a rotation names them."""
    names = os.listdir(device)
    return [os.path.join(device, n) for n in
            sorted(names, key=lambda n: -int(n.rpartition(".")[2])
                   if n != "frames.pcap" else 0)]


def decode(paths, *args):
    command = [DAEMON]
    for p in paths:
        command += ["--decode", p]
    return subprocess.run(command + list(args), capture_output=True,
                          text=True)


def lines_of(paths, *args):
    run = decode(paths, "--json", *args)
    if run.returncode != 0:
        raise AssertionError("%s: %s" % (paths, run.stderr))
    return [json.loads(line) for line in run.stdout.splitlines()]


def devices_of(fleet):
    return [os.path.join(fleet, d) for d in sorted(os.listdir(fleet))]


class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="fleet-captures-test.")
        cls.one = os.path.join(cls.work, "one")
        cls.said = generate(cls.one)
        cls.three = os.path.join(cls.work, "three")
        generate(cls.three, pieces=3)
        # Each device's attempts, its pieces read as one capture.
        cls.attempts = {os.path.basename(d): lines_of(pieces_of(d),
                                                      "--attempts")
                        for d in devices_of(cls.one)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def all_attempts(self, kind="attempt"):
        return [a for d in self.attempts.values() for a in d
                if a["kind"] == kind]

    def test_each_device_is_whole_and_in_time_order(self):
        for fleet, pieces in ((self.one, 1), (self.three, 3)):
            devices = devices_of(fleet)
            self.assertEqual([os.path.basename(d) for d in devices],
                             ["dev-%04d" % i for i in range(DEVICES)])
            for device in devices:
                files = pieces_of(device)
                self.assertEqual(len(files), pieces)
                for f in files:
                    run = decode([f])
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertIn("malformed 0, torn 0", run.stderr)
                frames = lines_of(files)
                self.assertEqual(len(frames), FRAMES, device)
                times = [f["time"] for f in frames]
                self.assertTrue(all(a < b for a, b in zip(times, times[1:])),
                                "%s: times go back" % device)
                for f in frames:
                    self.assertEqual(f["comm"], "wpa_supplicant")
                    self.assertTrue(f["event"].startswith("wlan0 "), f)
                    # The library's name: the word after "wlan0 ".
                    self.assertEqual(f["name"], f["event"].split(" ")[1], f)

    def test_the_attempts_are_those_it_said_it_made(self):
        got = collections.Counter()
        for a in self.all_attempts():
            cause = a["cause"] or ""
            if a["outcome"] == "connected":
                key = ("connected-peap" if a["method"] == "PEAP"
                       else "connected-psk")
            elif a["class"] == "association rejected":
                key = "rejected"
            elif cause.startswith("wrong password"):
                key = "wrong-password"
            elif a["class"] == "network not found":
                key = "not-found"
            elif a["class"] == "disconnected":
                key = "dropped"
            else:
                key = "other: %s %s %s" % (a["outcome"], a["class"], cause)
            got[key] += 1
        got["disconnections"] = len(self.all_attempts("disconnection"))
        said = {k: int(v[0]) for k, v in self.said.items()
                if k not in ("devices", "captures", "frames", "attempts")}
        self.assertEqual(dict(got), said)
        self.assertEqual(sum(got.values()) - got["disconnections"],
                         int(self.said["attempts"][0]))
        # The mix: every outcome is there, most connect.
        for key, count in said.items():
            self.assertGreater(count, 0, key)
        connected = said["connected-peap"] + said["connected-psk"]
        self.assertGreater(connected, int(self.said["attempts"][0]) / 2)

    def test_the_busy_bssid_rejects_everyone(self):
        at_busy = [a for a in self.all_attempts() if a["bssid"] == BUSY]
        # Tried by many devices, each turned away.
        self.assertGreater(len({d for d, attempts in self.attempts.items()
                                for a in attempts if a["bssid"] == BUSY}), 3)
        for a in at_busy:
            self.assertEqual((a["outcome"], a["class"], a["status_code"],
                              a["ssid"]),
                             ("failed", "association rejected", 17, "corp"))
        others = [a for a in self.all_attempts()
                  if a["bssid"] != BUSY and a["status_code"] is not None]
        self.assertEqual(others, [])

    def test_a_wrong_password_is_only_lab_s_and_only_some_devices(self):
        wrong = {d for d, attempts in self.attempts.items() for a in attempts
                 if (a["cause"] or "").startswith("wrong password")}
        self.assertTrue(wrong)
        at_lab = collections.defaultdict(set)
        for d, attempts in self.attempts.items():
            for a in attempts:
                if a["kind"] == "attempt" and a["ssid"] == "lab":
                    at_lab[d].add(a["outcome"])
                if (a["cause"] or "").startswith("wrong password"):
                    self.assertEqual(a["ssid"], "lab", a)
                    self.assertEqual(a["disabled_reason"], "WRONG_KEY", a)
        for d in wrong:
            self.assertEqual(at_lab[d], {"failed"}, d)
        self.assertTrue(any("connected" in at_lab[d] for d in at_lab
                            if d not in wrong))
        self.assertLess(len(wrong), DEVICES / 2)

    def test_a_few_networks_and_some_twenty_bssids(self):
        tried = [a for a in self.all_attempts()
                 if a["class"] != "network not found"]
        self.assertEqual({a["ssid"] for a in tried}, {"corp", "guest", "lab"})
        bssids = {a["bssid"] for a in tried}
        self.assertTrue(all(re.fullmatch(r"02:00:00:0[123]:[0-9a-f]{2}:00",
                                         b) for b in bssids), bssids)
        self.assertLessEqual(len(bssids), 20)
        self.assertGreaterEqual(len(bssids), 12)
        for a in self.all_attempts():
            if a["class"] == "network not found":
                self.assertIsNone(a["bssid"], a)

    def test_rotated_pieces_hold_the_same_events(self):
        for one, three in zip(devices_of(self.one), devices_of(self.three)):
            files = pieces_of(three)
            self.assertEqual([os.path.basename(f) for f in files],
                             ["frames.pcap.2", "frames.pcap.1",
                              "frames.pcap"])
            sizes = [os.path.getsize(f) for f in files]
            # Full older pieces, as a rotation at a size leaves them.
            self.assertEqual(sizes[0], sizes[1])
            self.assertLessEqual(sizes[2], sizes[1])
            self.assertEqual(sum(sizes), 3 * FILE_HEADER + FRAMES * RECORD)
            self.assertEqual(lines_of(files), lines_of(pieces_of(one)))

    def test_a_seed_makes_the_same_bytes(self):
        again = os.path.join(self.work, "again")
        other = os.path.join(self.work, "other")
        generate(again)
        generate(other, seed=SEED + 1)
        for device in os.listdir(self.one):
            mine = os.path.join(self.one, device, "frames.pcap")
            self.assertTrue(filecmp.cmp(
                mine, os.path.join(again, device, "frames.pcap"),
                shallow=False), device)
        self.assertFalse(all(filecmp.cmp(
            os.path.join(self.one, d, "frames.pcap"),
            os.path.join(other, d, "frames.pcap"), shallow=False)
            for d in os.listdir(self.one)))

    def test_cut_captures_end_mid_frame(self):
        fleet = os.path.join(self.work, "cut")
        said = generate(fleet, "--cut=3", pieces=2)
        cut = {line.split(" ")[0] for line in said["cut"]}
        self.assertEqual(len(cut), 3)
        for path in cut:
            self.assertEqual(os.path.basename(path), "frames.pcap")
            into = (os.path.getsize(path) - FILE_HEADER) % RECORD
            self.assertTrue(SENDER < into < RECORD, into)
            run = decode([path])
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("truncated", run.stderr)
        for device in devices_of(fleet):
            for f in pieces_of(device):
                if f not in cut:
                    self.assertEqual(decode([f]).returncode, 0, f)

    def test_corrupt_writes_one_file_no_decoder_takes(self):
        fleet = os.path.join(self.work, "corrupt")
        said = generate(fleet, "--corrupt")
        self.assertEqual(len(said["garbage"]), 1)
        garbage = said["garbage"][0]
        self.assertEqual(os.path.basename(garbage), "frames.pcap.1")
        run = decode([garbage])
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("is not a wifi_logd capture", run.stderr)
        # The fleet's own captures are all there, whole.
        for device in devices_of(fleet):
            f = os.path.join(device, "frames.pcap")
            self.assertEqual(decode([f]).returncode, 0, f)
            self.assertTrue(filecmp.cmp(
                f, os.path.join(self.one, os.path.basename(device),
                                "frames.pcap"), shallow=False))

    def test_a_wrong_command_line_is_refused(self):
        out = os.path.join(self.work, "refused")
        for args in ([out], [out, "--devices", "2"],
                     [out, "--devices", "0", "--frames-per-device", "5"],
                     [out, "--devices", "2", "--frames-per-device", "2",
                      "--files-per-device", "3"],
                     [out, "--devices", "2", "--frames-per-device", "x"]):
            run = subprocess.run([GEN, *args], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("usage:", run.stderr)
        self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
