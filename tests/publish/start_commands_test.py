#!/usr/bin/env python3
"""Commands that come the moment OrchardSvc's channel accepts: started again
and again, each time in a fresh folder, and once over a stored database of
many directories, the server gets command 1 (add a directory holding one
clip) on the first connection that port 9090 takes. Every answer is 200, the
directory is listed once and stored once, and the main log never says
"Not stored"."""

import os
import sqlite3
import struct
import tempfile
import shutil
import time
import unittest

import orchard_channel as oc
import orchard_proc as op
from orchard_server import path_field, record_id, win
from publish_dirs_test import CREATE_DIR_TABLE, DIR_RECORD, FILES, PORT, PROGRAM, START_SECONDS, STOP_SECONDS, \
    parse_dir, parse_list

ARGS = None
# Starts in a fresh folder; before the database was opened ahead of the
# channel, more than half of them were answered "not stored".
FRESH_STARTS = 12
STORED_DIRS = 400
# Between two tries of a port that is not open yet: short, so that the first
# command lands the moment the channel listens.
CONNECT_PAUSE = 0.002


def listed_dirs(payload):
    return [d["path"] for d in parse_list(payload, DIR_RECORD, parse_dir)]


def first_connection(proc, timeout):
    """The first connection port 9090 takes, tried every few milliseconds
    from the start of the program; None when the program ended first or
    the port never opened."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.running():
        try:
            return oc.ChannelClient(port=PORT, timeout=10.0)
        except OSError:
            time.sleep(CONNECT_PAUSE)
    return None


class CommandsAtStart(unittest.TestCase):
    def setUp(self):
        self.assertFalse(op.port_open(PORT), "port 9090 is taken before the test")
        self.tree = tempfile.mkdtemp(prefix="orchard_start_tree_")
        self.clip_dir = os.path.join(self.tree, "Loose")
        os.makedirs(self.clip_dir)
        with open(os.path.join(self.clip_dir, "clip.avi"), "wb") as f:
            f.write(b"v" * 100)
        self.procs, self.works = [], []

    def tearDown(self):
        for p in self.procs:
            p.kill()
        for w in self.works:
            op.remove_work_dir(w)
        shutil.rmtree(self.tree, ignore_errors=True)

    def fresh_work(self):
        work = op.make_work_dir(ARGS.bin, FILES, prefix="orchard_start_")
        self.works.append(work)
        with open(os.path.join(work, "od_svr_cfg.ini"), "w", newline="") as f:
            f.write("[service]\r\nservicetype=0\r\n")
        return work

    def add_at_start(self, work):
        """Starts the server in work and sends command 1 on its first
        connection, then command 33: (status of 1, the listed directories,
        the main log)."""
        proc = op.WineProcess(ARGS.wine, work, PROGRAM)
        self.procs.append(proc)
        c = first_connection(proc, START_SECONDS)
        self.assertIsNotNone(c, "OrchardSvc did not open its channel")
        with c:
            status = oc.split_status(c.send(oc.command(1, path_field(win(self.clip_dir)))))[0]
            st, payload = oc.split_status(c.send(oc.command(33)))
            self.assertEqual(st, 200)
            dirs = listed_dirs(payload)
            self.assertEqual(c.send(oc.command(129)), struct.pack("<H", 200))
        self.assertEqual(proc.wait(STOP_SECONDS), 0, "OrchardSvc did not end after command 129")
        return status, dirs, op.log_messages(os.path.join(work, "od_server.Log")) or []

    def stored_dirs(self, work):
        """The paths of "tbDirV2", in the order they were stored (none without the table)."""
        con = sqlite3.connect(os.path.join(work, "ZEDURE.db"))
        try:
            if not con.execute("SELECT name FROM sqlite_master WHERE name='tbDirV2'").fetchall():
                return []
            return [r[0] for r in con.execute("SELECT FileName FROM tbDirV2 ORDER BY rowid")]
        finally:
            con.close()

    def test_first_command_in_a_fresh_folder(self):
        clip_dir = win(self.clip_dir)
        outcomes = []
        for i in range(FRESH_STARTS):
            work = self.fresh_work()
            status, dirs, log = self.add_at_start(work)
            refused = [m for m in log if "AddDir" in m and ("failed" in m or "Not stored" in m)]
            outcomes.append((status, dirs, refused, self.stored_dirs(work)))
            op.remove_work_dir(work)
        print("%d starts, command 1 the moment the channel accepts: answers %s"
              % (FRESH_STARTS, [o[0] for o in outcomes]))
        for i, (status, dirs, refused, stored) in enumerate(outcomes):
            with self.subTest(start=i):
                self.assertEqual(status, 200, "refused: %r" % refused)
                self.assertEqual(refused, [])
                self.assertEqual(dirs, [clip_dir])
                self.assertEqual(stored, [clip_dir])

    def test_first_command_over_many_stored_directories(self):
        # The stored directories exist, so the start-up load lists every one.
        work = self.fresh_work()
        stored = []
        for i in range(STORED_DIRS):
            d = os.path.join(self.tree, "Stored", "d%03d" % i)
            os.makedirs(d)
            stored.append(win(d))
        con = sqlite3.connect(os.path.join(work, "ZEDURE.db"))
        con.execute(CREATE_DIR_TABLE)
        con.executemany("INSERT INTO tbDirV2 (DIRID, FileName, PubALL) VALUES(?,?,0)",
                        [(record_id(p), p) for p in stored])
        con.commit()
        con.close()

        status, dirs, log = self.add_at_start(work)
        clip_dir = win(self.clip_dir)
        self.assertEqual(status, 200, [m for m in log if "AddDir" in m])
        self.assertNotIn("Err - AddDir - Not stored", log)
        # Listed once, after the stored ones, and stored once.
        self.assertEqual(dirs, stored + [clip_dir])
        self.assertEqual(self.stored_dirs(work), stored + [clip_dir])
        self.assertEqual([m for m in log if m.startswith("publish dir - ")], ["publish dir - " + p for p in stored])


def main():
    op.run_unittests()


if __name__ == "__main__":
    main()
