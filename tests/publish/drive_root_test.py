#!/usr/bin/env python3
"""A drive root as a published directory, end to end under Wine: drive
letters of the test's Wine prefix are mapped to folders of the test (links
in its "dosdevices"), and OrchardSvc, with its P2P core logged in against the
P2P doubles, is given "P:\\" and the like.

Command 1 on a root: command 33 lists it as "P:\\", command 34 lists its
files and sub-directories under "P:\\" and command 35 its unpublished files.
Command 2 on a root written "Q:\\\\" keeps it as "Q:\\" and publishes its
files with their rows under "Q:\\name". Command 5 on a published root: the
watch's start and a file copied in publish nothing twice, every file has one
row, named "R:\\name"."""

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
from orchard_server import FILE_RECORD, PORT, PublishingServerTest, parse_file, path_field, record_id  # noqa: E402

ARGS = None
PUBLISHED, NOT_PUBLISHED = 8, 1
DIR_RECORD = 540
ATTR_DIRECTORY = 0x10


def parse_records(payload, size):
    (n,) = struct.unpack_from("<I", payload, 0)
    assert len(payload) == 4 + n * size, "%d records in %d bytes" % (n, len(payload))
    return [payload[4 + i * size:4 + (i + 1) * size] for i in range(n)]


class DriveRoot(PublishingServerTest):
    work_prefix = "orchard_root_"

    def setUp(self):
        super().setUp()
        self.links = []

    def tearDown(self):
        super().tearDown()
        for link in self.links:
            os.remove(link)

    def drive(self, name, files):
        """A folder of the tree holding files {relative path: data}, mapped to a
        free drive letter; the root's path, "X:\\"."""
        folder = os.path.join(self.tree, name)
        os.makedirs(folder)
        for rel, data in files.items():
            p = os.path.join(folder, *rel.split("/"))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        for letter in "pqrstuvwxy":
            link = os.path.join(devices, letter + ":")
            if not os.path.lexists(link):
                os.symlink(folder, link)
                self.links.append(link)
                return letter.upper() + ":\\"
        self.fail("no free drive letter in %s" % devices)

    def file_list(self, c, path):
        """Command 34: {name: record}, or None when it answers 200 alone."""
        st, payload = oc.split_status(c.send(oc.command(34, path_field(path))))
        self.assertEqual(st, 200)
        if not payload:
            return None
        return {r["name"]: dict(r, raw=raw) for raw, r in ((raw, parse_file(raw))
                                                          for raw in parse_records(payload, FILE_RECORD))}

    def dir_list(self, c):
        st, payload = oc.split_status(c.send(oc.command(33)))
        self.assertEqual(st, 200)
        return [(raw[16:536].decode("utf-16-le").split("\0", 1)[0], raw[0:16])
                for raw in parse_records(payload, DIR_RECORD)]

    def unpublished(self, c):
        st, payload = oc.split_status(c.send(oc.command(35)))
        self.assertEqual(st, 200)
        return sorted(parse_file(r)["name"] for r in parse_records(payload, FILE_RECORD))

    def rows(self, root):
        con = sqlite3.connect(os.path.join(self.work, "ZEDURE.db"))
        try:
            table = "_" + record_id(root).hex().upper()
            return sorted((r[0], bytes(r[1]), r[2]) for r in con.execute("SELECT FileName, ID, FileSize FROM %s" % table))
        finally:
            con.close()

    def wait_published(self, c, paths, seconds=120):
        def parent(path):
            d = path.rsplit("\\", 1)[0]
            return d + "\\" if d.endswith(":") else d

        def done():
            states = {}
            for folder in {parent(p) for p in paths}:
                states.update({n: r["state"] for n, r in (self.file_list(c, folder) or {}).items()})
            return all(states.get(p) == PUBLISHED for p in paths)
        return op.wait_until(done, seconds, 0.2)

    def test_drive_roots(self):
        p_files = {"a.avi": os.urandom(3000), "sub/b.mkv": os.urandom(5000), "notes.txt": b"text", "zero.mp4": b""}
        p = self.drive("P", p_files)
        q_files = {"x.avi": os.urandom(4000), "deep/y.wmv": os.urandom(6000)}
        q = self.drive("Q", q_files)
        r_files = {"a.avi": os.urandom(3500), "sub/b.mkv": os.urandom(4500)}
        r = self.drive("R", r_files)

        proc = self.start()
        with oc.ChannelClient(port=PORT) as c:
            with self.subTest("command 1 on a root, listed by 33, 34 and 35"):
                self.assertEqual(oc.split_status(c.send(oc.command(1, path_field(p))))[0], 200)
                self.assertEqual(self.dir_list(c), [(p, record_id(p))])
                files = self.file_list(c, p)
                self.assertIsNotNone(files, "command 34 on the root answered 200 alone")
                self.assertEqual(sorted(files), [p + "a.avi", p + "sub"])
                self.assertEqual((files[p + "a.avi"]["state"], files[p + "a.avi"]["size"]), (NOT_PUBLISHED, 3000))
                self.assertTrue(struct.unpack_from("<I", files[p + "sub"]["raw"], 0)[0] & ATTR_DIRECTORY)
                self.assertEqual(sorted(self.file_list(c, p + "sub")), [p + "sub\\b.mkv"])
                self.assertEqual(self.unpublished(c), [p + "a.avi", p + "sub\\b.mkv"])
                # The same root written without its backslash, or with two, is the same directory.
                self.assertEqual(oc.split_status(c.send(oc.command(1, path_field(p + "\\"))))[0], 403)
                self.assertEqual(sorted(self.file_list(c, p + "\\") or {}), [p + "a.avi", p + "sub"])

            with self.subTest("command 2 on a root written with two backslashes"):
                self.assertEqual(oc.split_status(c.send(oc.command(2, path_field(q + "\\"))))[0], 200)
                self.assertEqual([d for d, _ in self.dir_list(c)], [p, q])
                self.assertTrue(self.wait_published(c, [q + "x.avi", q + "deep\\y.wmv"]), "the root was not published")
                listed = self.file_list(c, q)
                self.assertEqual(listed[q + "x.avi"]["fid"], file_ids_check.ids(q_files["x.avi"])["fid"])

            with self.subTest("command 5 on a published root"):
                self.assertEqual(oc.split_status(c.send(oc.command(2, path_field(r))))[0], 200)
                r_paths = [r + "a.avi", r + "sub\\b.mkv"]
                self.assertTrue(self.wait_published(c, r_paths), "the root was not published")
                self.assertEqual(c.send(oc.command(5, path_field(r))), b"")
                self.assertTrue(op.wait_until(lambda: sum(m.startswith("AutoPublish Start, ThreadID=(")
                                                          for m in self.main_log()) >= 2, 60),
                                "the watch did not start")
                # The watch publishes its directory when it starts, then reads its changes: once
                # a change is seen, that first pass has queued all it would. Files are put in
                # until one is seen (one put in before the watch read is taken by that pass).
                added = {}
                seen = lambda: any(m.startswith("AutoPub - ") and m.endswith(" - " + r + n)
                                   for m in self.main_log() for n in added)
                for i in range(30):
                    name = "c%02d.avi" % i
                    added[name] = os.urandom(2500 + i)
                    with open(os.path.join(self.tree, "R", name), "wb") as f:
                        f.write(added[name])
                    if op.wait_until(seen, 2):
                        break
                self.assertTrue(seen(), "no change of the watched root was seen")
                r_files.update(added)
                r_paths += [r + n for n in added]
                self.assertTrue(self.wait_published(c, r_paths), "the files put in were not published")
                queued = [m for m in self.main_log() if m.startswith("PUBTASK - ADDTask " + r)]
                self.assertEqual(sorted(set(queued)), sorted("PUBTASK - ADDTask " + x for x in r_paths),
                                 "queued under another path")
        self.stop(proc)

        with self.subTest("rows in one path form"):
            self.assertEqual(self.rows(q), sorted((q + n, record_id(q + n), len(q_files[k]))
                                                  for n, k in [("x.avi", "x.avi"), ("deep\\y.wmv", "deep/y.wmv")]))
            self.assertEqual(self.rows(r), sorted((r + k.replace("/", "\\"), record_id(r + k.replace("/", "\\")),
                                                   len(data)) for k, data in r_files.items()))
        self.passed = True


def main():
    op.run_unittests()


if __name__ == "__main__":
    main()
