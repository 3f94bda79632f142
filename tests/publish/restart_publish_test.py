#!/usr/bin/env python3
"""What a restart publishes, end to end under Wine: OrchardSvc with its P2P
core logged in against the P2P doubles and a lookup server that cannot be
reached.

A cancel stays a cancel: a directory is published whole, one file is
cancelled with command 18, a new file is put into the directory while the
server is off; after a restart the stored files are shared again and
nothing else: the cancelled and the new file are neither queued, hashed nor
shared, and list as not published.

A publish cut short by a stop is finished: a publish-all directory and a
directory of files published with command 17 are queued, one queued file is
cancelled, and the server is stopped once the first file is published;
after a restart every other file is published, each once, and the cancelled
one is not."""

import os
import sqlite3
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "server", "hash", "tests"))
import file_ids_check  # noqa: E402
import orchard_channel as oc  # noqa: E402
import orchard_proc as op  # noqa: E402
from orchard_server import PORT, PublishingServerTest, path_field, record_id, win  # noqa: E402

ARGS = None
PUBLISHED, NOT_PUBLISHED = 8, 1
ZERO_ID = "0" * 32


def gbk(text):
    return text.encode("gbk").decode("gbk")


class RestartPublishing(PublishingServerTest):
    work_prefix = "orchard_restartpub_"

    def make_files(self, folder, names):
        """Random files in a folder of the tree: {windows path: data}."""
        d = os.path.join(self.tree, folder)
        os.makedirs(d, exist_ok=True)
        out = {}
        for i, name in enumerate(names):
            data = os.urandom(1000 + 997 * i)
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            out[win(os.path.join(d, name))] = data
        return win(d), out

    def run_messages(self):
        """The main log's messages since the last start of the server."""
        messages = self.main_log()
        starts = [i for i, m in enumerate(messages) if m.startswith("OrchardService(Version:")]
        return messages[starts[-1]:] if starts else []

    def states(self, c, folder):
        return {p: r["state"] for p, r in self.listing(c, folder).items()}

    def rows(self, folder):
        """{path: (size, fid hex)} of a directory's file table, read with no server running."""
        con = sqlite3.connect(os.path.join(self.work, "ZEDURE.db"))
        try:
            table = "_" + record_id(folder).hex().upper()
            if not con.execute("SELECT name FROM sqlite_master WHERE name=?", (table,)).fetchone():
                return {}
            return {r[0]: (r[1], bytes(r[2]).hex().upper())
                    for r in con.execute("SELECT FileName, FileSize, FID FROM %s" % table)}
        finally:
            con.close()

    def wait_loader_done(self):
        """At its end the loader starts the watch of the kept directory: the
        second thread start line of this run (the link export's is the first)."""
        self.assertTrue(op.wait_until(lambda: sum(m.startswith("AutoPublish Start, ThreadID=(")
                                                  for m in self.run_messages()) >= 2, 60),
                        "the loader never ended")

    def shared_fids(self, since):
        return {f for e in self.doubles.events[since:] if e["kind"] == "share_batch" for f in e["fids"]}

    def test_a_cancel_stays_a_cancel(self):
        show, files = self.make_files("Show", ["a.avi", "b.mkv", "c.mp4", "d.wmv"])
        watched = self.make_files("Watched", [])[0]
        cancelled = show + "\\b.mkv"
        fids = {p: file_ids_check.ids(data)["fid"] for p, data in files.items()}

        proc = self.start()
        with oc.ChannelClient(port=PORT) as c:
            self.assertEqual(c.send(oc.command(5, path_field(watched))), b"")
            self.assertEqual(oc.split_status(c.send(oc.command(2, path_field(show))))[0], 200)
            self.assertTrue(op.wait_until(lambda: set(self.states(c, show).values()) == {PUBLISHED}, 120),
                            "the directory was not published")
            self.assertEqual(c.send(oc.command(18, path_field(cancelled))), b"")
            # Listed as cancelled (5) until the publish thread lets its task go.
            self.assertTrue(op.wait_until(lambda: self.states(c, show)[cancelled] == NOT_PUBLISHED, 30),
                            "the cancelled file is still listed as %d" % self.states(c, show)[cancelled])
        self.stop(proc)
        self.assertNotIn(cancelled, self.rows(show))
        # Put in while the server is off: nobody asked for it to be published.
        _, dropped = self.make_files("Show", ["new.avi"])
        (new,) = dropped
        before = len(self.doubles.events)

        proc = self.start(logins=2)
        self.wait_loader_done()
        kept = sorted(set(files) - {cancelled})
        want = {"LoadFile - file add - " + gbk(p) for p in kept}
        self.assertTrue(op.wait_until(lambda: want <= set(self.run_messages()), 60),
                        "the stored files were not shared again")
        self.assertTrue(op.wait_until(lambda: {fids[p] for p in kept} <= self.shared_fids(before), 60),
                        "the super node never got the stored files again")
        with oc.ChannelClient(port=PORT) as c:
            states = self.states(c, show)
        messages = self.run_messages()
        for path in (cancelled, new):
            with self.subTest(path=path):
                self.assertEqual(states[path], NOT_PUBLISHED)
                for start in ("PUBTASK - ADDTask ", "Do Publish Task - ", "PUBTASK - AddShare - "):
                    self.assertFalse(any(m.startswith(start + gbk(path)) for m in messages), start)
        self.assertNotIn(fids[cancelled], self.shared_fids(before))
        self.assertEqual({p: states[p] for p in kept}, {p: PUBLISHED for p in kept})
        self.stop(proc)
        rows = self.rows(show)
        self.assertEqual(rows, {p: (len(files[p]), fids[p]) for p in kept})
        self.passed = True

    def test_a_publish_cut_short_is_finished(self):
        many, all_files = self.make_files("Many", ["f%02d.avi" % i for i in range(40)])
        one, one_files = self.make_files("One", ["g%02d.mkv" % i for i in range(20)])
        watched = self.make_files("Watched", [])[0]
        all_files.update(one_files)
        fids = {p: file_ids_check.ids(data)["fid"] for p, data in all_files.items()}
        # Tasks are taken in the order of their record ids: the last one is still queued at the stop.
        cancelled = max((p for p in all_files if p.startswith(many + "\\")), key=lambda p: record_id(p).hex().upper())

        proc = self.start()
        with oc.ChannelClient(port=PORT) as c:
            self.assertEqual(c.send(oc.command(5, path_field(watched))), b"")
            self.assertEqual(oc.split_status(c.send(oc.command(2, path_field(many))))[0], 200)
            self.assertEqual(oc.split_status(c.send(oc.command(1, path_field(one))))[0], 200)
            self.assertEqual(c.send(oc.command(17, path_field(one))), b"")
            self.assertEqual(c.send(oc.command(18, path_field(cancelled))), b"")
            published = lambda: sum(s == PUBLISHED for f in (many, one) for s in self.states(c, f).values())
            self.assertTrue(op.wait_until(lambda: published() >= 1, 120, 0.02), "nothing was published")
        self.stop(proc)
        stored = {**self.rows(many), **self.rows(one)}
        done = {p for p, (_, fid) in stored.items() if fid != ZERO_ID}
        for folder in (many, one):
            left = [p for p in all_files if p.startswith(folder + "\\") and p not in done and p != cancelled]
            self.assertTrue(left, "everything in %s was published before the stop: nothing to finish" % folder)
        self.assertNotIn(cancelled, stored)
        print("%d of %d files published before the stop" % (len(done), len(all_files)), flush=True)

        proc = self.start(logins=2)
        kept = set(all_files) - {cancelled}
        with oc.ChannelClient(port=PORT) as c:
            finished = lambda: all(s == PUBLISHED for f in (many, one) for p, s in self.states(c, f).items()
                                   if p in kept)
            self.assertTrue(op.wait_until(finished, 240, 0.5), "the publish cut short was not finished")
            self.assertEqual(self.states(c, many)[cancelled], NOT_PUBLISHED)
        self.wait_loader_done()
        self.stop(proc)
        messages = self.main_log()
        for path in sorted(kept):
            self.assertEqual(sum(m.startswith("PUBTASK - AddShare - %s:" % gbk(path)) for m in messages), 1,
                             "%s shared more or less than once" % path)
        self.assertFalse(any(m.startswith("PUBTASK - ADDTask " + gbk(cancelled)) for m in self.run_messages()))
        self.assertFalse(any(m.startswith("PUBTASK - AddShare - " + gbk(cancelled)) for m in messages))
        rows = {**self.rows(many), **self.rows(one)}
        self.assertEqual(rows, {p: (len(all_files[p]), fids[p]) for p in kept})
        self.passed = True


def main():
    op.run_unittests()


if __name__ == "__main__":
    main()
