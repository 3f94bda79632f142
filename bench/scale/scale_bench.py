#!/usr/bin/env python3
"""A library of many files: OrchardSvc under Wine started on a database of N
published rows and N small files on disk, made directly (in seconds, not by
publishing), with the P2P core logging in against the P2P doubles. For each
library it measures the start until the first complete listing (command 34)
of its largest directory answers and until the loader has shared every file
(command 81's share count), one listing (median of three), command 35, an
export of the directory's links (command 49), OrchardSvc's resident memory
and Seedlift's share list files. Next to each figure: the same rows read by
Python's sqlite3 from the same database file (SELECT * FROM the file table),
the least a listing must read. Run by bench/scale/run.sh."""
import argparse
import hashlib
import os
import re
import shutil
import socket
import sqlite3
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "tests", "p2p"))
import orchard_channel as oc  # noqa: E402
import orchard_proc as op  # noqa: E402
from orchard_server import FILE_RECORD, PORT, path_field, record_id, win  # noqa: E402
from p2p_doubles import free_port  # noqa: E402

STATE_PUBLISHED = 8
# The tables as the server creates them (their texts are kept in sqlite_master).
CREATE_DIRS = ("create table tbDirV2(\t\t\t\t\t DIRID blob PRIMARY KEY,\t\t\t\t\t FileName vargraphic(260),"
               "\t\t\t\t\t PubALL INT4)")
CREATE_FILES = ("create table %s(\t\t\t\t\t ID blob,\t\t\t\t\t FileName vargraphic(260),\t\t\t\t\t FileSize INT8,"
                "\t\t\t\t\t LastModTime INT8,\t\t\t\t\t PubTime INT8,\t\t\t\t\t MaxConn INT4,\t\t\t\t\t FID blob,"
                "\t\t\t\t\t SID blob)")
UNIX_EPOCH_FILETIME = 116444736000000000
MTIME_S = 1700000000  # every file's last write, a whole second so that FILETIME and stat agree exactly
PUBTIME = 133400000000000000


def table_of(dir_path):
    return "_" + record_id(dir_path).hex().upper()


class Library:
    """dirs directories of per_dir files each under root, and ZEDURE.db in work."""

    def __init__(self, root, work, dirs, per_dir):
        self.root, self.work = root, work
        self.dirs = []  # (Wine path, table, [file Wine paths])
        self.db = os.path.join(work, "ZEDURE.db")
        t0 = time.monotonic()
        for d in range(dirs):
            local = os.path.join(root, "lib%03d" % d)
            os.makedirs(local)
            files = []
            for i in range(per_dir):
                name = "clip%06d.avi" % i
                p = os.path.join(local, name)
                with open(p, "wb") as f:
                    f.write(b"v" * (100 + i % 900))
                os.utime(p, ns=(MTIME_S * 10**9, MTIME_S * 10**9))
                files.append(win(p))
            self.dirs.append((win(local), table_of(win(local)), files))
        self.files_s = time.monotonic() - t0
        t0 = time.monotonic()
        con = sqlite3.connect(self.db)
        con.execute("PRAGMA encoding='UTF-16le'")  # as sqlite3_open16 makes it
        con.execute(CREATE_DIRS)
        for dpath, table, files in self.dirs:
            con.execute("INSERT INTO tbDirV2 (DIRID, FileName, PubALL) VALUES(?,?,?)", (record_id(dpath), dpath, 1))
            con.execute(CREATE_FILES % table)
            con.executemany(
                "INSERT INTO %s (ID,FileName,FileSize,LastModTime,PubTime,MaxConn,FID,SID) VALUES(?,?,?,?,?,?,?,?)"
                % table,
                ((record_id(p), p, 100 + i % 900, MTIME_S * 10**7 + UNIX_EPOCH_FILETIME, PUBTIME, 0,
                  hashlib.md5(b"fid" + p.encode("utf-16-le")).digest(),
                  hashlib.md5(b"sid" + p.encode("utf-16-le")).digest()) for i, p in enumerate(files)))
        con.commit()
        con.close()
        self.rows_s = time.monotonic() - t0
        self.total = sum(len(f) for _, _, f in self.dirs)

    def largest(self):
        return max(self.dirs, key=lambda d: len(d[2]))


def reference_read(db, table):
    """Seconds for Python's sqlite3 to read every row of the table (median of three), and the row count."""
    times, n = [], 0
    for _ in range(3):
        con = sqlite3.connect(db)
        t0 = time.monotonic()
        rows = con.execute("SELECT * FROM %s" % table).fetchall()
        times.append(time.monotonic() - t0)
        n = len(rows)
        con.close()
    return statistics.median(times), n


class Channel:
    """A control-channel client that times a command until the last byte of its
    reply has arrived; the reply is checked and unscrambled after the clock stops."""

    def __init__(self, timeout):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _recv_into(self, view):
        while len(view):
            n = self.sock.recv_into(view)
            if n == 0:
                raise oc.ChannelError("connection closed by the server")
            view = view[n:]

    def timed(self, body):
        """(seconds, status, payload); first_byte_s keeps the seconds until the
        reply's first byte (the server's work before it sends)."""
        frame = oc.encode_frame(body)
        t0 = time.monotonic()
        self.sock.sendall(frame)
        head = bytearray(4)
        self._recv_into(memoryview(head))
        self.first_byte_s = time.monotonic() - t0
        (total,) = struct.unpack("<I", head)
        rest = bytearray(total)
        self._recv_into(memoryview(rest))
        secs = time.monotonic() - t0
        (checksum,) = struct.unpack_from("<I", rest)
        plain = oc.scramble(bytes(rest[4:]), checksum)
        if oc.crc_update(plain) != checksum:
            raise oc.ChannelError("reply checksum does not match")
        status, payload = oc.split_status(plain)
        return secs, status, payload

    def close(self):
        self.sock.close()


def listing(ch, path):
    """(seconds, records) of command 34; records are (name, state)."""
    secs, st, payload = ch.timed(oc.command(34, path_field(path)))
    if st != 200 or len(payload) < 4:
        return secs, None
    (n,) = struct.unpack_from("<I", payload, 0)
    recs = []
    for i in range(n):
        at = 4 + i * FILE_RECORD
        recs.append((payload[at + 65:at + 585].decode("utf-16-le").split("\0", 1)[0], payload[at + 32]))
    return secs, recs


def complete(recs, files):
    return recs is not None and len(recs) == len(files) and all(s == STATE_PUBLISHED for _, s in recs)


def share_count(ch):
    secs, st, payload = ch.timed(oc.command(81))
    if st != 200 or len(payload) < 148:
        return None
    return struct.unpack_from("<I", payload, 144)[0]


def export_request(path, sort):
    # link kind 1 (vxhd links of stored files), naming 0, sort, no time range, no keyword, the path
    return struct.pack("<IIIQQ", 1, 0, sort, 0, 0) + b"\0" * 520 + path_field(path)


def rss_kb(pid):
    """(VmRSS, VmHWM) in KiB of the process, or (None, None)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])
    except (OSError, KeyError, ValueError):
        return None, None


def reset_peak(pid):
    """Starts the process's VmHWM again from its resident memory now; false where Linux cannot."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def cpu_seconds(pid):
    """User and system CPU seconds the process has used."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_settled(pid, deadline, window=1.0, busy=0.1):
    """Waits until the process uses less than `busy` of a core over a window
    (the P2P core reports its shares to the servers for a while after they
    are added); True when it did before the deadline."""
    last = cpu_seconds(pid)
    while time.monotonic() < deadline:
        time.sleep(window)
        now = cpu_seconds(pid)
        if now - last < busy * window:
            return True
        last = now
    return False


def server_pid(popen_pid):
    """The Wine process of OrchardSvc: the launcher execs into it, so it keeps the pid."""
    try:
        with open("/proc/%d/cmdline" % popen_pid, "rb") as f:
            if b"OrchardSvc.exe" in f.read():
                return popen_pid
    except OSError:
        pass
    return None


def loader_seconds(log_path):
    """Seconds from the loader's first "Load directory" line to its last "LoadFile - file add" line."""
    stamp = re.compile(rb"\r\n\[(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+):(\d+)\] (Load directory|LoadFile - file add)")
    first = last = None
    try:
        with open(log_path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    for m in stamp.finditer(data):
        y, mo, d, h, mi, sec, ms = (int(x) for x in m.groups()[:7])
        t = time.mktime((y, mo, d, h, mi, sec, 0, 0, -1)) + ms / 1000
        if m.group(8) == b"Load directory" and first is None:
            first = t
        last = t
    return last - first if first is not None and last is not None else None


def fmt(secs):
    return "%9.3f s" % secs if secs is not None else "   (none)  "


def run_case(args, name, dirs, per_dir):
    names = [n for n in os.listdir(args.bin) if n == "OrchardSvc.exe" or n.lower().endswith(".dll")]
    work = op.make_work_dir(args.bin, names, prefix="orchard_scale_")
    tree = tempfile.mkdtemp(prefix="orchard_scale_tree_")
    ports = dict(cp_port=free_port(socket.SOCK_DGRAM), cp_tcp_port=0, sp_port=free_port(socket.SOCK_DGRAM),
                 up_port=free_port(socket.SOCK_STREAM), nat_port=free_port(socket.SOCK_DGRAM))
    doubles = None
    proc = None
    result = {"name": name}
    try:
        lib = Library(tree, work, dirs, per_dir)
        dpath, table, files = lib.largest()
        result.update(files=lib.total, largest=len(files), make_files_s=lib.files_s, make_rows_s=lib.rows_s)
        result["ref_s"], ref_rows = reference_read(lib.db, table)
        assert ref_rows == len(files)
        # Command 35 reads every directory: its reference reads every table.
        result["ref_all_s"] = sum(reference_read(lib.db, t)[0] for _, t, _ in lib.dirs) if len(lib.dirs) > 1 \
            else result["ref_s"]
        # As a user's: the P2P core on, every log line written.
        with open(os.path.join(work, "od_svr_cfg.ini"), "w", newline="") as f:
            f.write("[service]\r\nservicetype=2\r\nloglevel=0\r\n[p2p]\r\nport=%d\r\n" % free_port(socket.SOCK_DGRAM))
        with open(os.path.join(work, "P2PCfg.ini"), "w", newline="") as f:
            f.write("[OthersSet]\r\nServHost=127.0.0.1\r\nServPort=%d\r\n" % ports["cp_port"])
        # In a process of their own: threads of this one would share its lock
        # with the client, whose times would then hold the doubles' work too.
        doubles = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests", "p2p", "p2p_doubles.py"), "--cp-port", str(ports["cp_port"]),
             "--cp-tcp-port", "0", "--sp-port", str(ports["sp_port"]), "--up-port", str(ports["up_port"]),
             "--nat-port", str(ports["nat_port"]), "--log", os.path.join(work, "doubles.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, TALLYHUB_REPORT_FILE=win(os.path.join(work, "tally.txt")))
        t0 = time.monotonic()
        proc = op.WineProcess(args.wine, work, "OrchardSvc.exe", env=env)
        if not op.wait_for_port(PORT, 120, proc):
            raise SystemExit("%s: OrchardSvc did not open its channel" % name)
        result["port_s"] = time.monotonic() - t0
        ch = Channel(args.timeout)
        try:
            # The first complete listing of the largest directory.
            deadline = t0 + args.timeout
            while True:
                try:
                    _, recs = listing(ch, dpath)
                except (socket.timeout, oc.ChannelError):
                    recs = None
                    ch.close()
                    ch = Channel(args.timeout)
                if complete(recs, files):
                    result["first_listing_s"] = time.monotonic() - t0
                    break
                if time.monotonic() > deadline:
                    result["first_listing_s"] = None
                    break
                time.sleep(0.05)
            # Every stored file shared again by the loader.
            while time.monotonic() < deadline:
                n = share_count(ch)
                if n is not None and n >= lib.total:
                    result["all_shared_s"] = time.monotonic() - t0
                    break
                time.sleep(0.2)
            else:
                result["all_shared_s"] = None
            pid = server_pid(proc.pid)
            result["rss_after_load_kb"] = rss_kb(pid)[0] if pid else None
            # The commands are timed on a server at rest, not beside its own start.
            if pid and wait_settled(pid, time.monotonic() + args.timeout):
                result["settled_s"] = time.monotonic() - t0
            if result["first_listing_s"] is not None:
                times = []
                # The peak while the listings are built and sent, above what the server holds at rest.
                result["before_listing_kb"] = rss_kb(pid)[0]
                peak_reset = reset_peak(pid)
                for _ in range(3):
                    secs, recs = listing(ch, dpath)
                    assert complete(recs, files), "an incomplete listing"
                    times.append((secs, ch.first_byte_s))
                if peak_reset:
                    result["listing_peak_kb"] = rss_kb(pid)[1]
                result["listing_s"], result["listing_first_byte_s"] = sorted(times)[1]
                secs, st, payload = ch.timed(oc.command(35))
                assert st == 200 and struct.unpack_from("<I", payload, 0)[0] == 0, "unpublished files listed"
                result["unpublished_s"] = secs
                secs, st, payload = ch.timed(oc.command(49, export_request(dpath, 1)))
                assert st == 200, "export answered %s" % st
                (units,) = struct.unpack_from("<I", payload, 0) if payload else (0,)  # 200 alone: no lines
                lines = payload[4:4 + 2 * units].decode("utf-16-le").split("\r\n")
                assert len([x for x in lines if x.startswith("vxhd://")]) == len(files), "export lines missing"
                result["export_s"] = secs
            result["rss_kb"], result["hwm_kb"] = rss_kb(pid) if pid else (None, None)
            if result["first_listing_s"] is not None:  # else the channel is still busy with it: killed below
                ch.timed(oc.command(129))
                proc.wait(60)
        finally:
            ch.close()
        result["loader_s"] = loader_seconds(os.path.join(work, "od_server.Log"))
        result["share_files"] = {n: os.path.getsize(os.path.join(work, n))
                                 for n in ("vxsecushr.dat", "vxpup.dat") if os.path.exists(os.path.join(work, n))}
    finally:
        if proc:
            proc.kill()
        if doubles:
            doubles.kill()
            doubles.wait(30)
        if args.keep:
            print("  kept %s (its logs) and %s" % (work, tree))
        else:
            op.remove_work_dir(work)
            shutil.rmtree(tree, ignore_errors=True)
    return result


CASES = {
    "0": (1, 0),
    "1k": (1, 1000),
    "10k": (1, 10000),
    "100k": (1, 100000),
    "100x1k": (100, 1000),
}


def per_file_us(secs, n):
    return secs / n * 1e6 if secs is not None and n else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--cases", default="0,1k,10k,100k,100x1k")
    ap.add_argument("--timeout", type=float, default=600, help="seconds a start or a command may take")
    ap.add_argument("--keep", action="store_true", help="keep each library and the server's folder, with its logs")
    args = ap.parse_args()

    results = []
    for name in args.cases.split(","):
        dirs, per_dir = CASES[name]
        r = run_case(args, name, dirs, per_dir)
        results.append(r)
        print("case %-7s %6d files in %3d dir(s), largest %6d; made in %.1f s (files) + %.1f s (rows)"
              % (name, r["files"], dirs, r["largest"], r["make_files_s"], r["make_rows_s"]))
        print("  reference: python sqlite3 SELECT * of the largest table  %s  (%.2f us/row)%s"
              % (fmt(r["ref_s"]), per_file_us(r["ref_s"], r["largest"]) or 0,
                 "; of every table %s" % fmt(r["ref_all_s"]) if dirs > 1 else ""))
        print("  start: channel open %s, first complete listing %s, every file shared %s, at rest %s"
              % (fmt(r.get("port_s")), fmt(r.get("first_listing_s")), fmt(r.get("all_shared_s")),
                 fmt(r.get("settled_s"))))
        print("  the loader's walk (its log, first directory to last file shared) %s  %s"
              % (fmt(r.get("loader_s")), "%9.2f us/file" % per_file_us(r["loader_s"], r["files"])
                 if r.get("loader_s") is not None and r["files"] else ""))
        if r.get("listing_first_byte_s") is not None:
            print("  listing (34): its first byte after %s, the rest of its %d bytes in %s"
                  % (fmt(r["listing_first_byte_s"]), 6 + r["largest"] * FILE_RECORD,
                     fmt(r["listing_s"] - r["listing_first_byte_s"])))
        for key, what in (("listing_s", "listing (34), median of 3"), ("unpublished_s", "unpublished (35)"),
                          ("export_s", "export (49), sorted")):
            secs = r.get(key)
            us = per_file_us(secs, r["largest"] if key != "unpublished_s" else r["files"])
            ref = r["ref_all_s"] if key == "unpublished_s" else r["ref_s"]
            ratio = (secs / ref) if secs is not None and ref else None
            print("  %-27s %s  %s  %s" % (what, fmt(secs), "%9.2f us/file" % us if us is not None else "",
                                        "%7.1fx the reference" % ratio if ratio is not None else ""))
        print("  OrchardSvc resident: %s KiB after the load, %s KiB at the end (peak %s KiB); share list files %s"
              % (r.get("rss_after_load_kb"), r.get("rss_kb"), r.get("hwm_kb"), r.get("share_files") or "none"))
        if r.get("listing_peak_kb") is not None and r.get("before_listing_kb") is not None:
            above = r["listing_peak_kb"] - r["before_listing_kb"]
            print("  during the listings: peak %d KiB, %d KiB above the %d KiB before them (%s bytes per file listed;"
                  " the reply alone is %d)" % (r["listing_peak_kb"], above, r["before_listing_kb"],
                                               "%.0f" % (above * 1024 / r["largest"]) if r["largest"] else "-",
                                               FILE_RECORD))
        sys.stdout.flush()

    base = next((r for r in results if r["name"] == "0"), None)
    sized = [r for r in results if r["files"] and r["name"] != "100x1k"]
    if base and base.get("rss_kb"):
        for r in results:
            if r["files"] and r.get("rss_kb"):
                print("memory %-7s %7.2f KiB per file above the empty library (%d KiB), %7.1f KiB per 1,000 files"
                      % (r["name"], (r["rss_kb"] - base["rss_kb"]) / r["files"], base["rss_kb"],
                         (r["rss_kb"] - base["rss_kb"]) / r["files"] * 1000))
    if len(sized) >= 2:
        small, large = min(sized, key=lambda r: r["files"]), max(sized, key=lambda r: r["files"])
        for key, what in (("listing_s", "listing"), ("first_listing_s", "start to listing"), ("loader_s", "loader"),
                          ("all_shared_s", "start to shared"), ("unpublished_s", "unpublished"),
                          ("export_s", "export"), ("ref_s", "reference")):
            a, b = per_file_us(small.get(key), small["files"]), per_file_us(large.get(key), large["files"])
            if a and b:
                print("per file %-17s %8.2f us at %d, %8.2f us at %d: %.2fx" % (what, a, small["files"], b,
                                                                          large["files"], b / a))
    # The targets, on the one-directory library of 100,000 files.
    big = next((r for r in results if r["name"] == "100k"), None)
    one = next((r for r in results if r["name"] == "1k"), None)
    if big:
        def verdict(ok):
            return "met" if ok else "NOT met"
        lst, start = big.get("listing_s"), big.get("first_listing_s")
        print("target listing of 100,000 files <= 1 s: %s (%s)" % (verdict(lst is not None and lst <= 1), fmt(lst)))
        print("target start to the first complete listing <= 5 s: %s (%s)"
              % (verdict(start is not None and start <= 5), fmt(start)))
        if one and lst is not None and one.get("listing_s"):
            ratio = (lst / big["files"]) / (one["listing_s"] / one["files"])
            print("target listing cost per file, 100,000 vs 1,000 files, within 1.5x: %s (%.2fx)"
                  % (verdict(ratio <= 1.5), ratio))
        if base and base.get("rss_kb") and big.get("rss_kb"):
            per = (big["rss_kb"] - base["rss_kb"]) * 1024 / big["files"]
            print("target resident memory <= 2 KB per file: %s (%.0f bytes per file)" % (verdict(per <= 2048), per))


if __name__ == "__main__":
    main()
