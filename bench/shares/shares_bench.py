#!/usr/bin/env python3
"""Seedlift's share list at 1,000 and 100,000 shares, under Wine, each path's
cost per share at both sizes side by side with a reference measured in the
same run.

In process (seedlift_share_bench.exe): adding one by one, the start from
"vxsecushr.dat" and "vxpup.dat", a full report to the super node (60 a batch)
and to the upload server (255 a batch) with every batch answered at once, the
list export, a lookup by fid, and resident bytes per share; the references
are a stat and a std::map of the same keys, a plain read of the same bytes
with a stat of each file, the same batch bodies built from a walk of the
map, the rows copied from it, a std::unordered_map lookup. Each timed path
starts with the processor's caches emptied of the list, at every size, so
that the two sizes compare costs per share rather than cache sizes.

End to end (the session driver and the P2P doubles of tests/p2p): N shares
added through p2p_add_share, the login, and the full report to the doubles
over UDP or TCP, each batch answered by the double; the reference is a plain
client sending the same number of batches to a double of the same kind and
waiting for each answer. Below 10,000 shares a path takes milliseconds: its
figures are the median of five runs, end to end too (17 batches of 1,000
shares take 8 to 17 ms as the session's loop wakes for the answers, and
three runs left the median to one of them).

    shares_bench.py --bin build/win/bin --wine wine --files DIR [--shares 1000,100000]

DIR holds files-N/f0000000.avi ... (bench/shares/run.sh makes them).
"""
import argparse
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "p2p"))
import p2p_doubles  # noqa: E402
import p2p_wire as w  # noqa: E402
from p2p_doubles import free_port  # noqa: E402
from seedlift_driver import windows_path  # noqa: E402


class Driver:
    """The session driver with its answers counted, not kept: 100,000 of them
    would make every look through them slow."""

    def __init__(self, wine, bin_dir, app_dir):
        self.proc = subprocess.Popen([wine, os.path.join(bin_dir, "seedlift_session_driver.exe")], cwd=bin_dir,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self.cond = threading.Condition()
        self.counts = {}
        self.last = {}
        threading.Thread(target=self._read, daemon=True).start()
        self.ask("app " + windows_path(app_dir) + "\\", "ok app")

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            word = line.split(" ", 1)[0]
            with self.cond:
                self.counts[word] = self.counts.get(word, 0) + 1
                self.last[word] = line
                self.cond.notify_all()
        with self.cond:
            self.counts["<end>"] = 1
            self.cond.notify_all()

    def wait(self, word, count, timeout):
        deadline = time.time() + timeout
        with self.cond:
            while self.counts.get(word, 0) < count:
                if "<end>" in self.counts:
                    raise RuntimeError("the driver ended while waiting for %r" % word)
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError("no %d x %r within %d s" % (count, word, timeout))
                self.cond.wait(left)
            return self.last[word]

    def send(self, lines):
        self.proc.stdin.write("".join(line + "\n" for line in lines))
        self.proc.stdin.flush()

    def ask(self, command, prefix, timeout=60):
        word = prefix.split(" ", 1)[0]
        with self.cond:
            before = self.counts.get(word, 0)
        self.send([command])
        return self.wait(word, before + 1, timeout)

    def close(self):
        try:
            self.ask("quit", "ok quit", 60)
            self.proc.wait(30)
        except (RuntimeError, subprocess.TimeoutExpired, OSError):
            self.proc.kill()
            self.proc.wait()


def reported(doubles, transport):
    """(distinct fids reported, batches, time of the first batch, time of the last)."""
    fids, first, last, batches = set(), None, None, 0
    for e in doubles.of_kind("share_batch", where=lambda e: e["transport"] == transport):
        batches += 1
        fids.update(e["fids"])
        first = e["time"] if first is None else first
        last = e["time"]
    return len(fids), batches, first, last


def seedlift_report(args, n, transport, fids):
    work = tempfile.mkdtemp(prefix="seedlift_report_bench_")
    udp_port, tcp_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    ports = dict(cp_port=free_port(socket.SOCK_DGRAM), sp_port=free_port(socket.SOCK_DGRAM),
                 up_port=free_port(socket.SOCK_STREAM), nat_port=free_port(socket.SOCK_DGRAM),
                 cp_tcp_port=8000 if transport == "tcp" else 0)
    force_tcp = 0 if transport == "tcp" else 1
    # Debug left at its default (9): every share and every batch item is a log line, as deployed.
    with open(os.path.join(work, "P2PCfg.ini"), "w", newline="\r\n") as f:
        f.write("[Netcard]\ntcp_port=%d\n[OthersSet]\nServHost=127.0.0.1\nServPort=%d\nForceTcp=%d\n"
                "LocalShareList=1\n[AdvanceSet]\nUserID=0\n" % (tcp_port, ports["cp_port"], force_tcp))
    doubles = p2p_doubles.Doubles(echo=False, **ports).start()
    driver = Driver(args.wine, args.bin, work)
    try:
        files = os.path.join(args.files, "files-%d" % n)
        lines = ["share %s %s" % (fids[i].hex().upper(), windows_path(os.path.join(files, "f%07d.avi" % i)))
                 for i in range(n)]
        t0 = time.time()
        driver.send(lines)
        driver.wait("share", n, 600)
        add_s = time.time() - t0
        if driver.last["share"] != "share 0":
            raise RuntimeError("p2p_add_share answered %s" % driver.last["share"])
        driver.ask("init %d" % udp_port, "ok init")
        deadline = time.time() + args.timeout
        while True:
            got, batches, first, last = reported(doubles, transport)
            if got >= n:
                break
            if time.time() > deadline:
                raise RuntimeError("%s: %d of %d shares reported in %d s" % (transport, got, n, args.timeout))
            time.sleep(0.2)
        driver.ask("uninit", "ok uninit", 120)
        # The doubles stamp each batch as it arrives: the span from the first to
        # the last is one batch's turn short of the whole report.
        return add_s, (last - first) * batches / max(batches - 1, 1), batches, ports
    finally:
        driver.close()
        doubles.stop()
        shutil.rmtree(work, ignore_errors=True)


def reference_report(n, transport, fids, per_batch):
    """The same batches from a plain client to a double of the same kind, each answer awaited."""
    ports = dict(cp_port=free_port(socket.SOCK_DGRAM), sp_port=free_port(socket.SOCK_DGRAM),
                 up_port=free_port(socket.SOCK_STREAM), nat_port=free_port(socket.SOCK_DGRAM), cp_tcp_port=0)
    doubles = p2p_doubles.Doubles(echo=False, **ports).start()
    try:
        batches = [fids[k:k + per_batch] for k in range(0, n, per_batch)]
        t0 = time.time()
        if transport == "udp":
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.settimeout(5)
            for serial, batch in enumerate(batches, 1):
                body = w.struct.pack("<HBQIH", w.SHARE_REPORT, 5, 1000, serial, len(batch))
                body += b"".join(fid + b"\x64" for fid in batch)
                s.sendto(w.datagram(body), ("127.0.0.1", ports["sp_port"]))
                s.recvfrom(65536)
            s.close()
        else:
            s = socket.create_connection(("127.0.0.1", ports["up_port"]), 5)
            writer, reader = w.StreamWriter(), w.StreamReader()
            for batch in batches:
                body = w.struct.pack("<BII", 0, 1, len(batch)) + b"".join(fid + b"\x64" for fid in batch)
                s.sendall(writer.pack(w.T_SHARE_BATCH, body))
                frames = []
                while not frames:
                    frames = reader.feed(s.recv(65536))
            s.close()
        return time.time() - t0, len(batches)
    finally:
        doubles.stop()


def in_process(args, n):
    exe = os.path.join(args.bin, "seedlift_share_bench.exe")
    out = subprocess.run([args.wine, exe, windows_path(os.path.join(args.files, "files-%d" % n)), str(n)],
                         cwd=args.bin, capture_output=True, text=True, timeout=args.timeout)
    if out.returncode != 0:
        raise RuntimeError("seedlift_share_bench %d: %s" % (n, out.stderr.strip()))
    rows, memory = {}, {}
    for line in out.stdout.splitlines():
        words = line.split()
        if words and words[0] == "memory":
            memory.update(seedlift=float(words[1]), reference=float(words[2]))
        elif words and words[0] == "sizes":
            memory["sizes"] = " ".join(words[1:])
        elif len(words) == 3 and words[0] not in ("path", "shares", "read_only"):
            rows[words[0]] = (float(words[1]), float(words[2]))
    return rows, memory


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--wine", required=True)
    ap.add_argument("--files", required=True)
    ap.add_argument("--shares", default="1000,100000")
    ap.add_argument("--transports", default="udp,tcp")
    ap.add_argument("--no-e2e", action="store_true", help="the in-process figures only")
    ap.add_argument("--timeout", type=int, default=1800)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    sizes = [int(x) for x in args.shares.split(",")]
    # A small list takes milliseconds a path: its figures are the median of several runs.
    repeats = lambda n, times: times if n <= 10000 else 1
    samples = {}  # path -> {n: [(seedlift, reference), ...]}
    memory = {}
    for n in sizes:
        for _ in range(repeats(n, 5)):
            got, memory[n] = in_process(args, n)
            for path, figures in got.items():
                samples.setdefault(path, {}).setdefault(n, []).append(figures)
    if not args.no_e2e:
        for n in sizes:
            rng = random.Random(n)
            fids = [bytes(rng.getrandbits(8) for _ in range(16)) for _ in range(n)]
            for transport in args.transports.split(","):
                for _ in range(repeats(n, 5)):
                    add_s, report_s, batches, _ = seedlift_report(args, n, transport, fids)
                    ref_s, ref_batches = reference_report(n, transport, fids, 60 if transport == "udp" else 255)
                    samples.setdefault("e2e_report_" + transport, {}).setdefault(n, []).append(
                        (report_s * 1e6 / n, ref_s * 1e6 / n))
                    samples.setdefault("e2e_add_" + transport, {}).setdefault(n, []).append((add_s * 1e6 / n, None))
    median = lambda values: sorted(values)[len(values) // 2] if None not in values else None
    rows = {path: {n: (median([a for a, _ in runs]), median([b for _, b in runs])) for n, runs in by_n.items()}
            for path, by_n in samples.items()}
    small, large = sizes[0], sizes[-1]
    print("microseconds per share (below 10,000 shares the median of several runs); ratio = per-share cost at %d"
          " / at %d (target <= 1.5)" % (large, small))
    print("%-16s %11s %11s %7s   %11s %11s" % ("path", "seedlift@%dk" % (small // 1000), "@%dk" % (large // 1000),
                                               "ratio", "ref@%dk" % (small // 1000), "ref@%dk" % (large // 1000)))
    worst = 0.0
    for path, by_n in rows.items():
        if small not in by_n or large not in by_n:
            continue
        (a, ra), (b, rb) = by_n[small], by_n[large]
        ratio = b / a if a > 0 else float("inf")
        worst = max(worst, ratio)
        ref = lambda v: "%11.3f" % v if v is not None else "%11s" % "-"
        print("%-16s %11.3f %11.3f %7.2f   %s %s" % (path, a, b, ratio, ref(ra), ref(rb)))
    for n in sizes:
        m = memory[n]
        print("resident bytes per share at %d: seedlift %.0f, reference map %.0f (%s)" % (
            n, m["seedlift"], m["reference"], m.get("sizes", "")))
    print("worst ratio %.2f: %s" % (worst, "met" if worst <= 1.5 else "NOT met"))
    return 0 if worst <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
