#!/usr/bin/env python3
"""Command 2's answer through the real OrchardSvc under Wine (without the P2P
core, so files are queued and not published), for directories of N files,
next to command 1's answer on the same directory in the same run: what
command 2 must do at least is what command 1 does, store the directory.
Also the time until the walk has queued every file. Run by
bench/write_walks/run.sh."""
import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "lib"))
import orchard_channel as oc  # noqa: E402
import orchard_proc as op  # noqa: E402

PORT = 9090
FILES = ["OrchardSvc.exe", "vxaucommon.dll", "Seedlift.dll", "Tallyhub.dll", "Ferryline.dll"]


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def path_field(text):
    raw = text.encode("utf-16-le")
    return raw + b"\0" * (520 - len(raw))


def timed(c, code, path):
    t0 = time.monotonic()
    reply = c.send(oc.command(code, path_field(path)))
    return time.monotonic() - t0, oc.split_status(reply)[0] if reply else None


def queued(log):
    return sum(1 for m in op.log_messages(log) or [] if m.startswith("PUBTASK - ADDTask "))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--wine", default="wine")
    ap.add_argument("sizes", nargs="*", type=int, default=[1000, 10000, 100000])
    args = ap.parse_args()
    work = op.make_work_dir(args.bin, FILES, prefix="orchard_answerbench_")
    with open(os.path.join(work, "od_svr_cfg.ini"), "w", newline="") as f:
        f.write("[service]\r\nservicetype=0\r\n")
    tree = tempfile.mkdtemp(prefix="orchard_answerbench_tree_")
    proc = op.WineProcess(args.wine, work, "OrchardSvc.exe")
    try:
        if not op.wait_for_port(PORT, 60, proc):
            raise SystemExit("OrchardSvc did not open its channel")
        log = os.path.join(work, "od_server.Log")
        total = 0
        for n in args.sizes:
            d = os.path.join(tree, "files_%d" % n)
            os.makedirs(d)
            for i in range(n):
                with open(os.path.join(d, "clip%06d.avi" % i), "wb") as f:
                    f.write(b"v" * (100 + i % 1000))
            with oc.ChannelClient(port=PORT, timeout=600) as c:
                one, st1 = timed(c, 1, win(d))
                c.send(oc.command(4, path_field(win(d))))
                two, st2 = timed(c, 2, win(d))
                t0 = time.monotonic() - two
            if (st1, st2) != (200, 200):
                raise SystemExit("commands 1 and 2 answered %s and %s" % (st1, st2))
            total += n
            while queued(log) < total:
                time.sleep(0.2)
            walked = time.monotonic() - t0
            print("%7d files: command 2 answered in %8.3f s, reference command 1 %8.3f s; "
                  "every file queued after %8.3f s (%6.1f us/file)"
                  % (n, two, one, walked, walked * 1e6 / n), flush=True)
        with oc.ChannelClient(port=PORT) as c:
            c.send(oc.command(129))
        proc.wait(60)
    finally:
        proc.kill()
        op.remove_work_dir(work)
        shutil.rmtree(tree, ignore_errors=True)


if __name__ == "__main__":
    main()
