#!/usr/bin/env python3
"""OrchardUI's file page with a large directory, under Wine and Xvfb, against
a double of the control server that answers command 34 with N file records
(617 bytes each). For each N: the first fill of the list, then the page left
to refresh itself every 1000 ms while a probe (ui_probe.exe) asks the
window's thread for an answer every few milliseconds, as a click would: how
long the thread was busy at each refresh and how long a click waited; then
switching between two directories of N files in the tree, with the longest
time the window did not answer. The reference, measured in the same run
against the same double: plain_list.exe, a plain owner-data list that only
exchanges command 34 and sets the row count (the least a refresh can cost),
watched by the same probe. Run by bench/ui_list/run.sh."""

import argparse
import os
import random
import statistics
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "tests", "ui"))
sys.path.insert(0, os.path.join(ROOT, "tests", "p2p"))
from orchard_channel import encode_frame  # noqa: E402
from orchard_proc import WineProcess, make_work_dir, remove_work_dir, wait_until  # noqa: E402
from ui_e2e_test import Driver  # noqa: E402
from ui_pages_e2e_test import dir_record, file_record, filetime, list_reply  # noqa: E402
from ui_server_double import UiServerDouble, default_replies  # noqa: E402

VK_LEFT = 0x25
PROBE_INTERVAL_MS = 7  # not a divisor of the 1000 ms period, so the clicks fall all over it
BIG_A = "D:\\Library\\Clips A"
BIG_B = "D:\\Library\\Clips B"


def files_of(directory, count, seed):
    """count records of a directory as a library holds them: published mostly,
    some waiting or changed, a few sub-directories; in no particular order."""
    rng = random.Random(seed)
    states = [8] * 12 + [1, 2, 5, 6, 7]
    records = []
    for i in range(count):
        if i % 500 == 0:
            records.append(file_record("%s\\Season %03d" % (directory, i // 500), 0, 1, filetime(2024, 1, 1), 0,
                                       directory=True))
            continue
        name = "%s\\Episode %05d - %s (1080p).mkv" % (directory, i, rng.choice(["The Long Road", "Islands",
                                                                               "第%04d期 新闻联播" % i, "Jungles"]))
        state = rng.choice(states)
        records.append(file_record(name, rng.randrange(800, 6 * 1024 ** 3), state,
                                   filetime(2024, 1 + i % 12, 1 + i % 28, 8, 30),
                                   filetime(2024, 3, 1 + i % 28, 20, 15) if state == 8 else 0))
    rng.shuffle(records)
    return records


class ListingDouble(UiServerDouble):
    """The control server double with command 34 answered by path and each
    reply's frame encoded once, so that the double's own work stays out of
    the figures."""

    def __init__(self, listings):
        replies = default_replies()
        replies[33] = list_reply([dir_record(d) for d in listings])
        self.listings = {d: encode_frame(list_reply(records)) for d, records in listings.items()}
        self.empty = encode_frame(struct.pack("<HI", 200, 0))
        self.frames = {}
        super().__init__(replies=replies)

    def reply_frame(self, request):
        if request.code == 34:
            return self.listings.get(request.body[2:522].decode("utf-16-le").split("\0", 1)[0], self.empty)
        if request.code not in self.frames:
            self.frames[request.code] = super().reply_frame(request)
        return self.frames[request.code]


class Probe:
    def __init__(self, wine, folder):
        self.wine, self.folder = wine, folder

    def run(self, *args, timeout=120):
        r = subprocess.run([self.wine, os.path.join(self.folder, "ui_probe.exe")] + [str(a) for a in args],
                           capture_output=True, text=True, timeout=timeout)
        if r.returncode != 0:
            raise SystemExit("ui_probe %s failed: %s" % (args[0], r.stderr.strip()))
        return r.stdout

    def watch(self, hwnd, seconds):
        """(click waits, busy periods as (start ms, length ms))."""
        return parse_watch(self.run("watch", hwnd, seconds, PROBE_INTERVAL_MS, timeout=seconds + 120))

    def select(self, tree, item):
        return float(self.run("select", tree, item).strip())

    def rows(self, hwnd):
        return int(self.run("rows", hwnd).strip() or -1)


def parse_watch(text):
    waits, busy = [], []
    for line in text.splitlines():
        parts = line.split()
        if parts and parts[0] == "waits":
            waits = [float(v) for v in parts[1:]]
        elif parts and parts[0] == "busy":
            busy = [tuple(float(x) for x in p.split(":")) for p in parts[1:]]
    return waits, busy


def pct(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def measure_page(wine, bin_dir, count, seconds):
    listings = {BIG_A: files_of(BIG_A, count, 1), BIG_B: files_of(BIG_B, count, 2)}
    folder = make_work_dir(bin_dir, ["OrchardUI.exe", "ui_driver.exe", "ui_probe.exe"], prefix="orchard_uibench_")
    with open(os.path.join(folder, "od_ui_cfg.ini"), "w", newline="\r\n") as f:
        f.write("[user]\nUrlFmt=1\nNameFmt=0\nSort=1\n[site]\ncount=1\nlastconn=127.0.0.1\n"
                "[site_1]\naddress=127.0.0.1\nport=9090\nauto=1\n")
    drv, probe = Driver(wine, folder), Probe(wine, folder)
    result = {}
    with ListingDouble(listings):
        ui = WineProcess(wine, folder, "OrchardUI.exe", env=dict(os.environ, LC_ALL="zh_CN.UTF-8", LANG="zh_CN.UTF-8"))
        try:
            main = drv.wait_window("Orchard", 60)
            if main is None:
                raise SystemExit("OrchardUI did not log in")
            drv.run("move", main, 40, 20, 1180, 820)
            for _ in range(3):
                drv.run("key", main, 1095, VK_LEFT)
                time.sleep(0.3)
            tree, _ = drv.item(main, 1089)
            files, _ = drv.item(main, 1018)
            items = {}
            if not wait_until(lambda: len(tree_dirs(drv, tree, items)) == 2, 30):
                raise SystemExit("the tree does not list the two directories")
            a, b = items["[D]Clips A"], items["[D]Clips B"]

            result["first fill"] = probe.select(tree, a)
            if probe.rows(files) != count:
                raise SystemExit("the list does not show %d rows" % count)
            waits, busy = probe.watch(files, seconds)
            result["waits"], result["busy"] = waits, busy

            # Switching: the tree is clicked while the probe watches.
            watcher = {}
            thread = threading.Thread(target=lambda: watcher.update(out=probe.watch(files, 9)))
            thread.start()
            time.sleep(1.0)
            switches = []
            for item in (b, a, b, a):
                switches.append(probe.select(tree, item))
                time.sleep(1.0)
            thread.join()
            result["switch"] = switches
            result["switch busy"] = [length for _, length in watcher["out"][1]]
            drv.run("command", main, 2003)
            ui.wait(30)
        finally:
            ui.kill()
        result["log"] = client_log_spans(os.path.join(folder, "od_client.Log"))
    import shutil; shutil.copy(os.path.join(folder, "od_client.Log"), "/tmp/od_client_%d.Log" % count)
    remove_work_dir(folder)
    return result


def tree_dirs(drv, tree, items):
    for line in drv.out("tree-items", tree).split("\n"):
        parts = line.split("\t")
        if len(parts) >= 3 and parts[1] == "1":
            items[parts[2]] = parts[0]
    return items


def client_log_spans(path):
    """Milliseconds from each "Send CMD - Get files of" to its "Recv RES" line
    in the UI's log: request, transfer and decoding of a listing."""
    if not os.path.exists(path):
        return []
    spans, sent = [], None
    with open(path, "rb") as f:
        for entry in f.read().decode("gbk", errors="replace").split("\r\n[")[1:]:
            stamp, _, text = entry.partition("] ")
            try:
                day, clock = stamp.split(" ")
                h, m, s, ms = (int(v) for v in clock.split(":"))
            except ValueError:
                continue
            at = ((h * 60 + m) * 60 + s) * 1000 + ms
            if text.startswith("Send CMD - Get files of"):
                sent = at
            elif text.startswith("Recv RES - Get") and " files of " in text and sent is not None:
                spans.append(at - sent)
                sent = None
    return spans


def measure_reference(wine, bin_dir, count, seconds):
    listings = {BIG_A: files_of(BIG_A, count, 1)}
    folder = make_work_dir(bin_dir, ["plain_list.exe", "ui_probe.exe", "ui_driver.exe"], prefix="orchard_uibench_ref_")
    probe, drv = Probe(wine, folder), Driver(wine, folder)
    with ListingDouble(listings):
        p = subprocess.Popen([wine, "plain_list.exe", "9090", BIG_A, str(seconds + 6)], cwd=folder,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        try:
            first = p.stdout.readline().split()
            if len(first) != 4:
                raise SystemExit("plain_list did not start")
            lst = first[3]
            wait_until(lambda: probe.rows(lst) == count, 30)
            waits, busy = probe.watch(lst, seconds)
            out = p.communicate(timeout=120)[0]
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
    remove_work_dir(folder)
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if parts and parts[0] in ("exchange", "tick"):
            figures[parts[0]] = [float(v) for v in parts[1:]]
    return {"first fill": figures["tick"][0], "exchange": figures["exchange"][1:], "tick": figures["tick"][1:],
            "waits": waits, "busy": busy}


def refreshes(busy):
    """The longest busy period of each second: the refresh (the window's own
    poll of the server, every 2 s, is far shorter)."""
    longest = {}
    for at, length in busy:
        second = int(at // 1000)
        longest[second] = max(longest.get(second, 0.0), length)
    return list(longest.values())


def med(values):
    return statistics.median(values) if values else float("nan")


def worst(values):
    return max(values) if values else float("nan")


def figures(count, page, ref):
    """The row values of one size: the page's, then the reference's."""
    busy, ref_busy = refreshes(page["busy"]), refreshes(ref["busy"])
    return {
        "first fill (ms)": ("%.1f" % page["first fill"], "%.1f" % ref["first fill"]),
        "refresh, median / worst (ms)": ("%.1f / %.1f" % (med(busy), worst(busy)),
                                         "%.1f / %.1f" % (med(ref_busy), worst(ref_busy))),
        "per file and refresh (us)": ("%.2f" % (1000 * med(busy) / count), "%.2f" % (1000 * med(ref_busy) / count)),
        "a click's wait, median / 95th / worst (ms)": (
            "%.1f / %.1f / %.1f" % (med(page["waits"]), pct(page["waits"], 0.95), worst(page["waits"])),
            "%.1f / %.1f / %.1f" % (med(ref["waits"]), pct(ref["waits"], 0.95), worst(ref["waits"]))),
        "listing in, median (ms): UI log / exchange": ("%.1f" % med(page["log"]), "%.1f" % med(ref["exchange"])),
        "switching: answered after (ms)": (", ".join("%.0f" % v for v in page["switch"]), "-"),
        "switching: longest time without an answer (ms)": ("%.1f" % worst(page["switch busy"]), "-"),
    }


def report(results):
    sizes = [count for count, _, _ in results]
    table = [figures(count, page, ref) for count, page, ref in results]
    head = "%-48s" % "" + "".join("%-44s" % ("%s files: page | reference" % format(c, ",")) for c in sizes)
    print(head)
    for name in table[0]:
        print("%-48s" % name + "".join("%-44s" % ("%s | %s" % row[name]) for row in table))
    count, page, ref = results[-1]
    busy = refreshes(page["busy"])
    transfer = med(ref["exchange"])
    freeze = worst(page["switch busy"])
    print("%s files, each refresh within its 1000 ms period, at least half of it left to clicks: worst refresh "
          "%.1f ms, worst click's wait %.1f ms: %s" % (format(count, ","), worst(busy), worst(page["waits"]),
                                                       "met" if worst(busy) <= 500 and worst(page["waits"]) <= 500
                                                       else "NOT met"))
    print("%s files, switching: the window answers again %.1f ms after the click at worst; the reply's transfer alone "
          "(the reference's exchange, median) takes %.1f ms: %.1f ms more (%.2fx)"
          % (format(count, ","), freeze, transfer, freeze - transfer, freeze / transfer))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--wine", default="wine")
    ap.add_argument("--sizes", default="1000,50000")
    ap.add_argument("--seconds", type=float, default=20)
    args = ap.parse_args()
    results = []
    for count in (int(v) for v in args.sizes.split(",")):
        page = measure_page(args.wine, args.bin, count, args.seconds)
        ref = measure_reference(args.wine, args.bin, count, args.seconds)
        results.append((count, page, ref))
    report(results)


if __name__ == "__main__":
    main()
