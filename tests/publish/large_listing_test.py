#!/usr/bin/env python3
"""A published directory of 20,000 files whose rows an older build stored
(written straight into "ZEDURE.db", its file table without an index on ID):
command 34 lists every file with its row, as queued, or as found on disk;
command 35 lists the files not published, those of sub-directories too;
command 49 exports a link for each published file; and the open gave the
table its index and left every row as it was."""

import hashlib
import os
import sqlite3
import struct

import orchard_channel as oc
import orchard_proc as op
from orchard_server import FILE_RECORD, PORT, PublishingServerTest, parse_file, path_field, record_id, win

FILETIME_1970 = 116444736000000000
ATTR_DIRECTORY = 0x10
COUNT = 20000
NOT_PUBLISHED, WAITING, PUBLISHED = 1, 6, 8
NO_ID = "0" * 32

CREATE_DIR_TABLE = ("create table tbDirV2(\t\t\t\t\t DIRID blob PRIMARY KEY,\t\t\t\t\t FileName vargraphic(260),"
                    "\t\t\t\t\t PubALL INT4)")
CREATE_FILE_TABLE = ("create table %s(\t\t\t\t\t ID blob,\t\t\t\t\t FileName vargraphic(260),\t\t\t\t\t "
                     "FileSize INT8,\t\t\t\t\t LastModTime INT8,\t\t\t\t\t PubTime INT8,\t\t\t\t\t MaxConn INT4,"
                     "\t\t\t\t\t FID blob,\t\t\t\t\t SID blob)")


def on_disk(path):
    """The record of a file that has no row of a published file: as its directory entry gives it."""
    st = os.stat(path)
    return {"size": st.st_size, "lmt": st.st_mtime_ns // 100 + FILETIME_1970, "pubTime": 0, "maxConn": 0,
            "fid": NO_ID, "sid": NO_ID}


class LargeListingTest(PublishingServerTest):
    work_prefix = "orchard_large_"

    def make_library(self):
        """The files on disk and the rows an older build stored for them. Returns
        the expected record of every publishable file by its Wine path (None for
        a row whose file is gone), and the rows as written."""
        lib = os.path.join(self.tree, "lib")
        os.makedirs(os.path.join(lib, "sub", "deeper"))
        self.dir = win(lib)
        expected, rows = {}, []
        paths = [os.path.join(lib, "clip%05d.avi" % i) for i in range(COUNT)]
        paths += [os.path.join(lib, n) for n in (".hidden.avi", "sub/a.mkv", "sub/b.mp4", "sub/c.flv",
                                                  "sub/deeper/d.wmv")]
        for i, p in enumerate(paths):
            with open(p, "wb") as f:
                f.write(b"v" * (1 + i % 700))
        for name, size in (("empty.avi", 0), ("notes.txt", 5), ("x.rmv", 5), ("sub/empty.mkv", 0)):
            with open(os.path.join(lib, name), "wb") as f:
                f.write(b"n" * size)
        paths.append(os.path.join(lib, "gone.avi"))  # a row whose file was deleted since
        for i, p in enumerate(paths):
            w = win(p)
            kind = i % 4  # 0: no row, 2: queued (no file id), 1 and 3: published
            if kind == 0 and not p.endswith("gone.avi"):
                expected[w] = dict(on_disk(p), state=NOT_PUBLISHED)
                continue
            fid = bytes(16) if kind == 2 else hashlib.md5(b"fid" + w.encode("utf-16-le")).digest()
            row = (record_id(w), w, 100000 + i, 5000 + i, 1234 + i, i % 9, fid,
                   hashlib.md5(b"sid" + w.encode("utf-16-le")).digest())
            rows.append(row)
            if p.endswith("gone.avi"):
                continue
            if kind == 2:
                expected[w] = dict(on_disk(p), state=WAITING)
            else:
                expected[w] = {"size": row[2], "lmt": row[3], "pubTime": row[4], "maxConn": row[5],
                               "fid": row[6].hex().upper(), "sid": row[7].hex().upper(), "state": PUBLISHED}
        con = sqlite3.connect(os.path.join(self.work, "ZEDURE.db"))
        con.execute("PRAGMA encoding='UTF-16le'")  # as the server's sqlite3_open16 makes it
        con.execute(CREATE_DIR_TABLE)
        con.execute("INSERT INTO tbDirV2 (DIRID, FileName, PubALL) VALUES(?,?,?)", (record_id(self.dir), self.dir, 1))
        self.table = "_" + record_id(self.dir).hex().upper()
        con.execute(CREATE_FILE_TABLE % self.table)
        con.executemany("INSERT INTO %s (ID,FileName,FileSize,LastModTime,PubTime,MaxConn,FID,SID) "
                        "VALUES(?,?,?,?,?,?,?,?)" % self.table, rows)
        con.commit()
        con.close()
        return expected, rows

    def records(self, c, code, path=None):
        st, payload = oc.split_status(c.send(oc.command(code, path_field(path) if path else b"")))
        self.assertEqual(st, 200)
        (n,) = struct.unpack_from("<I", payload, 0)
        self.assertEqual(len(payload), 4 + n * FILE_RECORD)
        return [parse_file(payload[4 + i * FILE_RECORD:4 + (i + 1) * FILE_RECORD]) for i in range(n)]

    def check_files(self, records, expected):
        """Every file record as expected, each once; the records of directories returned."""
        dirs, seen = [], set()
        for r in records:
            if r["attrs"] & ATTR_DIRECTORY:
                dirs.append(r)
                continue
            name = r["name"]
            self.assertIn(name, expected, "listed but not expected")
            self.assertNotIn(name, seen, "listed twice")
            seen.add(name)
            want = expected[name]
            got = {k: r[k] for k in want}
            self.assertEqual(got, want, name)
            self.assertEqual(r["id"], record_id(name), name)
            self.assertEqual(r["dirId"], record_id(self.dir), name)
        return dirs, seen

    def test_every_record_of_a_large_directory(self):
        expected, rows = self.make_library()
        with open(os.path.join(self.work, "od_svr_cfg.ini"), "w", newline="") as f:
            f.write("[service]\r\nservicetype=0\r\n")  # no P2P core: the queued rows stay queued
        proc = op.WineProcess(self.args.wine, self.work, "OrchardSvc.exe", env=self.env)
        self.procs.append(proc)
        self.assertTrue(op.wait_for_port(PORT, 60, proc), "OrchardSvc did not open its channel")
        top = {k: v for k, v in expected.items() if k.count("\\") == self.dir.count("\\") + 1}
        sub = self.dir + "\\sub"
        with oc.ChannelClient(port=PORT, timeout=600) as c:
            # Command 34: every publishable file of the directory once, its sub-directory as one record.
            dirs, seen = self.check_files(self.records(c, 34, self.dir), top)
            self.assertEqual(seen, set(top))
            self.assertEqual([(d["name"], d["state"]) for d in dirs], [(sub, NOT_PUBLISHED)])
            self.assertEqual(len(top), COUNT + 1)
            self.assertEqual(sum(1 for v in top.values() if v["state"] == PUBLISHED), COUNT // 2)
            # ... and of a sub-directory, its files found among the same table's rows.
            below = {k: v for k, v in expected.items()
                     if k.startswith(sub + "\\") and k.count("\\") == sub.count("\\") + 1}
            dirs, seen = self.check_files(self.records(c, 34, sub), below)
            self.assertEqual(seen, set(below))
            self.assertEqual([d["name"] for d in dirs], [sub + "\\deeper"])
            # Command 35: the files not published, in every sub-directory, and no directory records.
            unpublished = {k: v for k, v in expected.items() if v["state"] != PUBLISHED}
            dirs, seen = self.check_files(self.records(c, 35), unpublished)
            self.assertEqual(dirs, [])
            self.assertEqual(seen, set(unpublished))
            # Command 49: a vxhd link for each published file, those of sub-directories too.
            request = struct.pack("<IIIQQ", 1, 0, 0, 0, 0) + b"\0" * 520 + path_field(self.dir)
            st, payload = oc.split_status(c.send(oc.command(49, request)))
            self.assertEqual(st, 200)
            (units,) = struct.unpack_from("<I", payload, 0)
            lines = payload[4:4 + 2 * units].decode("utf-16-le").split("\r\n")
            self.assertEqual(lines[-1], "")
            want = sorted("vxhd://%d|%s|%s" % (v["size"], v["fid"], k.rsplit("\\", 1)[1])
                          for k, v in expected.items() if v["state"] == PUBLISHED)
            self.assertEqual(sorted(lines[:-1]), want)
            self.assertEqual(c.send(oc.command(129)), struct.pack("<H", 200))
        self.assertEqual(proc.wait(60), 0)
        # The table an older build made has its index now, and every row as written.
        con = sqlite3.connect(os.path.join(self.work, "ZEDURE.db"))
        self.assertEqual(con.execute("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=?",
                                     (self.table,)).fetchall(), [(self.table + "_ID",)])
        self.assertEqual(sorted(con.execute("SELECT * FROM %s" % self.table).fetchall()), sorted(rows))
        self.assertEqual(con.execute("PRAGMA integrity_check").fetchone(), ("ok",))
        con.close()
        self.passed = True


if __name__ == "__main__":
    op.run_unittests()
