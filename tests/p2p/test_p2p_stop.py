"""Seedlift.dll stops while a download task's callback asks for the library's
state, under Wine.

The download client (seedlift_task_driver.exe) logs in to the P2P doubles and
creates a task; at the task's first event its callback, on the library's
scheduler thread, waits until the library's stop has begun and then calls
get_p2p_id and p2p_get_nat_stat. The stop waits for the scheduler thread, so
it ends only if those exports do not wait for the stop in turn.

    test_p2p_stop.py --bin build/win/bin --wine wine
"""
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, HERE)
import p2p_doubles  # noqa: E402
from orchard_proc import run_unittests  # noqa: E402
from p2p_doubles import free_port  # noqa: E402
from seedlift_driver import SeedliftDriver, windows_path  # noqa: E402


class StopDuringCallback(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="p2p_stop_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        ports = dict(cp_port=free_port(), cp_tcp_port=0, sp_port=free_port(), up_port=free_port(socket.SOCK_STREAM),
                     nat_port=free_port())
        with open(os.path.join(self.dir, "P2PCfg.ini"), "w", newline="\r\n") as f:
            f.write("[Netcard]\ntcp_port=%d\n[OthersSet]\nServHost=127.0.0.1\nServPort=%d\nDebug=8\nForceTcp=1\n"
                    "LocalShareList=1\n[AdvanceSet]\nUserID=0\n" % (free_port(socket.SOCK_STREAM), ports["cp_port"]))
        self.doubles = p2p_doubles.Doubles(log_path=os.path.join(self.dir, "doubles.log"), echo=False,
                                           **ports).start()
        self.addCleanup(self.doubles.stop)
        self.driver = SeedliftDriver(ARGS.wine, ARGS.bin, "seedlift_task_driver.exe", self.dir)
        self.addCleanup(self.driver.close)

    def core_log_tail(self):
        path = os.path.join(self.dir, "log", "p2pbase.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("gbk", errors="replace")[-3000:]

    def test_stop_ends_while_a_callback_asks_for_the_id(self):
        self.assertEqual(self.driver.ask("init %d" % free_port(), "ok init"), "ok init 1 1")
        deadline = time.time() + 60
        while self.driver.ask("id", "id ").split()[1] != "1":
            self.assertLess(time.time(), deadline, "the core never logged in")
            time.sleep(0.5)
        fid = bytes([0xB1]) + os.urandom(15)
        self.doubles.peer_lists[fid] = []  # the query is answered: the task's first event
        self.driver.ask("askid 1", "ok askid")
        path = os.path.join(self.dir, "task1.bin")
        self.assertEqual(self.driver.ask("task 1 %s %d %s" % (fid.hex().upper(), 40 * 1024, windows_path(path)),
                                         "task 1 "), "task 1 1 1")
        self.driver.wait_line("asking 1", 60)
        # The callback holds the scheduler thread until the stop has begun.
        try:
            self.driver.ask("uninit", "ok uninit", 120)
        except AssertionError:
            print(self.core_log_tail())
            raise AssertionError("p2p_uninitialize never returned: the stop waits on the callback that waits on it")
        answer = self.driver.wait_line("asked 1 ", 10)[1]
        self.assertIn(answer.split()[2], ("0", "1"), "the callback's exports were answered during the stop")


if __name__ == "__main__":
    run_unittests()
