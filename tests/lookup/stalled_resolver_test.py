#!/usr/bin/env python3
"""Lookups and reports under Wine with a resolver that stalls: OrchardSvc
runs in a mount namespace of its own whose /etc/resolv.conf names
127.0.0.1, where tests/lookup/dns_double.py counts the queries and holds
those for the server's host name ("P2SCfg.ini" names lookup.example.com)
unanswered, or answers them late. The files published have stored hash
records, so each one is looked up.

- Never answered: every file is published, hashed instead of looked up, each
  lookup ending within its deadline; every report fails, each attempt
  within its name lookup's step; the name
  is looked up again for later requests, but by one lookup at a time (each
  as long as a probe name's lookup beside it), not once per request.
- Answered after twice the deadline: the first files are hashed, the rest
  are looked up (with the last address found while a new lookup of the name
  runs) and not read; one lookup at a time; every report gets through.
- A stop (command 129) while the lookup is stalled ends the publish thread
  within its first wait.
- Slow but never stalled: the name answered after 2 s and the lookup
  service's head and body each about 2 s apart, every step within its
  3000 ms and the whole well over it: the answer is used, the file not read.

Root only (the mount namespace and port 53), skipped otherwise (exit code 77)."""

import glob
import os
import random
import shutil
import socket
import struct
import sys
import threading
import time

import own_mounts  # noqa: E402

if __name__ == "__main__":
    own_mounts.reexec_unless_own("stalled-resolver test", "give the server another resolv.conf")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "server", "hash", "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "durability"))
sys.path.insert(0, HERE)
import dns_double  # noqa: E402
import file_ids_check  # noqa: E402
import lookup_p2s_double  # noqa: E402
import orchard_channel as oc  # noqa: E402
import orchard_proc as op  # noqa: E402
import stored_checks as sc  # noqa: E402
from lookup_report_test import md5_pieces, timed_entries  # noqa: E402
from orchard_server import PORT, PublishingServerTest, path_field, read_text, win, write  # noqa: E402

ARGS = None
NAME = "lookup.example.com"
PROBE = "probe.example.com"  # looked up by the test itself: what one lookup makes of queries
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:4 attempts:2\n"
FILES = 20
NEVER_FILES = 6
SIZE = (64 << 20) + 1  # records of smaller files are not kept
PUBLISHED = 8
DEADLINE_S = 3.0  # a lookup's exchange
SLACK_S = 1.0
LATE_S = 2 * DEADLINE_S
STEP_S = 2.0  # a slow step, well within a step's 3000 ms
STOP_BOUND_S = 10
STALL_S = 60  # well above a lookup's deadline and one file's hash on a busy machine

_clips = []


def clips():
    """FILES sparse files over 64 MiB, distinct in their sampled pieces: the
    bytes written and their ids and MD5 piece digests (made once)."""
    if not _clips:
        piece = file_ids_check.md5_piece_size(SIZE)
        n = -(-SIZE // piece)
        for i in range(FILES):
            rng = random.Random(i)
            regions = [(0, rng.randbytes(4096)), ((n // 2) * piece, rng.randbytes(4096)), (SIZE - 1, rng.randbytes(1))]
            data = bytearray(SIZE)
            for off, chunk in regions:
                data[off:off + len(chunk)] = chunk
            _clips.append({"regions": regions, "ids": file_ids_check.ids(bytes(data)), "pieces": md5_pieces(bytes(data))})
    return _clips


def write_record(fid, sid, pieces):
    """The stored hash record of a file, as the server keeps it."""
    body = struct.pack("<Q", SIZE) + bytes.fromhex(fid) + pieces
    head = struct.pack("<iII", 1, sc.crc_register(body), len(body)) + b"\0" * 36
    path = os.path.join(sc.hash_record_dir(), sid[:3], sid)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head + body)


class StalledResolver(PublishingServerTest):
    work_prefix = "orchard_resolver_"

    def p2s_port(self):
        self.double = lookup_p2s_double.LookupP2sDouble().start()
        self.addCleanup(self.double.stop)
        return self.double.port

    def setUp(self):
        self.mounts = own_mounts.OwnMounts(prefix="orchard_resolver_mounts_")
        resolv = os.path.join(self.mounts.scratch, "resolv.conf")
        with open(resolv, "w") as f:
            f.write(RESOLV_CONF)
        self.mounts.mount("--bind", resolv, "/etc/resolv.conf")
        self.dns = None
        super().setUp()
        write(self.work, "P2SCfg.ini", "[Serv]\nHost=%s\nPort=%d\n" % (NAME, self.double.port))
        shutil.copy2(os.path.join(self.args.bin, "faultpost.exe"), os.path.join(self.work, "faultpost.exe"))

    def tearDown(self):
        super().tearDown()
        if self.dns:
            self.dns.stop()
        self.mounts.close()

    # --- helpers

    def serve_dns(self, **late):
        self.dns = dns_double.DnsDouble({NAME, PROBE}, log_path=os.path.join(self.work, "dns.log"), **late).start()

    def probe(self):
        """Looks PROBE up once beside the server, for the number of queries
        that one lookup makes."""
        result = {}

        def look():
            started = time.monotonic()
            try:
                socket.gethostbyname(PROBE)
            except OSError:
                pass
            result["took"] = time.monotonic() - started
            result["ended"] = True

        t = threading.Thread(target=look, daemon=True)
        t.start()
        return t, result

    def one_lookup(self, probe):
        """(queries, seconds) of one lookup, the probe's. Counted long after
        the probe's lookup ended, when the double has taken every query it
        sent: the retry sent just before a late answer came may reach the
        double's count after the lookup has returned."""
        thread, result = probe
        thread.join(60)
        self.assertIn("ended", result, "the probe's lookup did not end")
        queries = len(self.dns.queries(PROBE))
        self.assertGreaterEqual(queries, 1)
        return queries, result["took"]

    def write_clips(self, name, count=FILES):
        """The files, each with its stored hash record; [(Wine path, ids)]."""
        d = os.path.join(self.tree, name)
        os.makedirs(d)
        out = []
        for i, clip in enumerate(clips()[:count]):
            path = os.path.join(d, "clip%02d.avi" % i)
            with open(path, "wb") as f:
                f.truncate(SIZE)
                for off, chunk in clip["regions"]:
                    f.seek(off)
                    f.write(chunk)
            write_record(clip["ids"]["fid"], clip["ids"]["sid"], clip["pieces"])
            out.append((win(path), clip["ids"]))
        return win(d), out

    def publish_all(self, directory, files):
        """Command 2, then waits until every file is published. Twenty files
        hashed take what the machine gives them, so the wait has no total: it
        fails when the publishing stands still (no file's state, lookup or
        hash moves) for STALL_S, which only a stuck publish thread does."""
        with oc.ChannelClient(port=PORT) as c:
            self.assertEqual(oc.split_status(c.send(oc.command(2, path_field(directory))))[0], 200)
            moved, seen = time.monotonic(), None
            while True:
                states = {p: r["state"] for p, r in self.listing(c, directory).items()}
                if all(states.get(p) == PUBLISHED for p, _ in files):
                    return
                progress = (sorted(states.values()), self.hashed(),
                            sum(1 for m in self.main_log() if m.startswith("MapsSearch ")))
                if progress != seen:
                    moved, seen = time.monotonic(), progress
                self.assertLess(time.monotonic() - moved, STALL_S,
                                "publishing stood still for %d s: %s" % (STALL_S, progress))
                time.sleep(0.5)

    def wait_moving(self, count, target, what):
        """Waits until count() reaches target, for as long as it keeps
        rising: fails when it stands still for STALL_S."""
        moved, seen = time.monotonic(), None
        while True:
            now = count()
            if now >= target:
                return
            if now != seen:
                moved, seen = time.monotonic(), now
            self.assertLess(time.monotonic() - moved, STALL_S, "%s stood still at %d of %d" % (what, now, target))
            time.sleep(0.5)

    def lookup_times(self, files):
        """{fid: seconds from the stored record's load to the lookup's end} and
        {fid: the lookup's log line}."""
        entries = timed_entries(os.path.join(self.work, "od_server.Log"))
        took, lines = {}, {}
        for path, ids in files:
            loaded = [t for t, m in entries if m == "%s Load HashInfo success!\n" % path]
            ended = [(t, m) for t, m in entries if m.startswith("MapsSearch %s " % ids["fid"])]
            self.assertTrue(loaded and ended, path)
            took[ids["fid"]] = (ended[-1][0] - loaded[-1]).total_seconds()
            lines[ids["fid"]] = ended[-1][1]
        return took, lines

    def hashed(self):
        return sum(1 for m in self.main_log() if m.startswith("PUBTASK - Do Calc Final"))

    def report_log(self):
        return read_text(os.path.join(self.work, "p2s_speedup.dat"))

    def assertOneLookupAtATime(self, one, started):
        """Each request looks the name up again, but a request that comes
        while a lookup runs takes its answer: the lookups follow each other,
        none beside another, so no more of them fit in the time than one
        lookup's length allows (twice over, for lookups of unlike length)."""
        per_lookup, took = one
        asked = len(self.dns.queries(NAME))
        elapsed = time.monotonic() - started
        lookups = len([m for m in self.main_log() if m == "P2S - look up host " + NAME])
        print("the host name was asked for %d times in %d lookups in %.0f s; one lookup asks %d times in %.1f s" % (
            asked, lookups, elapsed, per_lookup, took))
        self.assertGreaterEqual(lookups, 1, "the host name was never looked up")
        self.assertLessEqual(asked, per_lookup * lookups, "queries of lookups the log does not show")
        self.assertLessEqual(lookups, 2 + 2 * elapsed / max(took, 1.0), "lookups beside each other")

    def assertEndsWell(self, proc):
        self.stop(proc)
        self.assertEqual(glob.glob(os.path.join(self.work, "vodedorozuv_*")), [], "a crash record was written")

    # --- the tests

    def test_a_resolver_that_never_answers(self):
        self.serve_dns()
        probe = self.probe()
        # Fewer files: each failed report attempt now waits out its steps.
        directory, files = self.write_clips("Never", count=NEVER_FILES)
        started = time.monotonic()
        proc = self.start()
        self.publish_all(directory, files)
        took, lines = self.lookup_times(files)
        for fid, line in lines.items():
            self.assertEqual(line, "MapsSearch %s Fail, error=-2\n" % fid)
        print("lookups took %.1f to %.1f s" % (min(took.values()), max(took.values())))
        self.assertLessEqual(max(took.values()), DEADLINE_S + SLACK_S, "a lookup outlived its deadline")
        self.assertEqual(self.hashed(), len(files), "every file is hashed instead")
        self.assertEqual(self.double.of_kind("lookup"), [])
        # Three attempts per report, each ending with its name lookups' steps.
        self.wait_moving(lambda: self.report_log().count(" Report Error -2 "), 3 * len(files), "failed report attempts")
        self.assertOneLookupAtATime(self.one_lookup(probe), started)
        self.assertEndsWell(proc)
        self.passed = True

    def test_a_resolver_that_answers_late(self):
        self.serve_dns(late_address="127.0.0.1", delay_s=LATE_S)
        probe = self.probe()
        directory, files = self.write_clips("Late")
        for _, ids in files:
            self.double.known[ids["fid"]] = (ids["qid"], ids["cid"], SIZE)
        started = time.monotonic()
        proc = self.start()
        self.publish_all(directory, files)
        took, lines = self.lookup_times(files)
        failed = [fid for fid, line in lines.items() if line == "MapsSearch %s Fail, error=-2\n" % fid]
        print("lookups took %.1f to %.1f s; %d ended before the name had its address" % (
            min(took.values()), max(took.values()), len(failed)))
        self.assertLessEqual(max(took.values()), DEADLINE_S + SLACK_S, "a lookup outlived its deadline")
        self.assertGreaterEqual(len(failed), 1, "the first lookup waited for the late answer")
        self.assertLessEqual(len(failed), LATE_S / DEADLINE_S + 1)
        for fid, line in lines.items():
            if fid not in failed:
                self.assertTrue(line.startswith("MapsSearch %s success, " % fid), line)
        self.assertEqual(self.hashed(), len(failed), "a looked-up file was read")
        self.assertEqual(len(self.double.of_kind("lookup")), FILES - len(failed))
        # Each report waits for a lookup of the name of its own (or the last
        # address found, after its step): they come one after another.
        self.wait_moving(lambda: self.report_log().count(" Report ok "), FILES, "reports that got through")
        for _, ids in files:
            self.assertIn(ids["fid"] + " Report ok ", self.report_log(), "no report of %s got through" % ids["fid"])
        self.assertOneLookupAtATime(self.one_lookup(probe), started)
        self.assertEndsWell(proc)
        self.passed = True

    def test_steps_each_in_time_and_slow_in_all(self):
        self.serve_dns(late_address="127.0.0.1", delay_s=STEP_S)
        self.double.lookup_mode, self.double.slow_s = "slow", STEP_S
        directory, files = self.write_clips("Slow", count=1)
        (path, ids), = files
        self.double.known[ids["fid"]] = (ids["qid"], ids["cid"], SIZE)
        proc = self.start()
        self.publish_all(directory, files)
        took, lines = self.lookup_times(files)
        print("the lookup took %.1f s" % took[ids["fid"]])
        self.assertEqual(lines[ids["fid"]], "MapsSearch %s success, QID=%s, CID=%s, SIZE=%d, error=0\n" % (
            ids["fid"], ids["qid"], ids["cid"], SIZE))
        self.assertGreater(took[ids["fid"]], DEADLINE_S, "no longer than one step: the test shows nothing")
        self.assertEqual(self.hashed(), 0, "the looked-up file was read")
        self.assertEndsWell(proc)
        self.passed = True

    def test_stop_during_a_stalled_lookup(self):
        self.serve_dns()
        directory, files = self.write_clips("Stop", count=1)
        proc = self.start()
        with oc.ChannelClient(port=PORT) as c:
            self.assertEqual(oc.split_status(c.send(oc.command(2, path_field(directory))))[0], 200)
        self.assertIsNotNone(self.dns.wait_for("query", 60, where=lambda e: e["name"] == NAME),
                             "the host name was never looked up")
        started = time.monotonic()
        with oc.ChannelClient(port=PORT) as c:
            self.assertEqual(c.send(oc.command(129)), struct.pack("<H", 200))
        code = proc.wait(60)
        took = time.monotonic() - started
        print("stopped in %.1f s" % took)
        self.assertEqual(code, 0)
        self.assertLess(took, STOP_BOUND_S)
        log = self.main_log()
        self.assertIn("MapsSearch %s Fail, error=-2\n" % files[0][1]["fid"], log)
        self.assertNotIn("PUBTASK - waiting for the publish thread to end", log)
        self.assertNotIn("PUBTASK - a thread did not end in time; it is left running", log)
        self.assertEqual(glob.glob(os.path.join(self.work, "vodedorozuv_*")), [], "a crash record was written")
        self.passed = True


def main():
    op.run_unittests()


if __name__ == "__main__":
    main()
