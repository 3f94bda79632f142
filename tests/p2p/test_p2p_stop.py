"""Seedlift.dll stops while a download task's callback is running, under Wine.

The download client (seedlift_task_driver.exe) logs in to the P2P doubles and
creates a task; at the task's first event its callback runs on the library's
scheduler thread. Either it waits until the library's stop has begun and then
calls get_p2p_id and p2p_get_nat_stat: the stop waits for the scheduler
thread, so it ends only if those exports do not wait for the stop in turn. Or
the callback stops the library itself with p2p_uninitialize: the scheduler
thread cannot wait for its own end, so the call returns at once and the
thread finishes the stop when it leaves its loop (and starts the library
again when the callback asked for that too). A callback that starts and
stops the library while another thread's stop waits for it leaves the end to
that stop.

    test_p2p_stop.py --bin build/win/bin --wine wine
"""
import glob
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

    def core_log(self):
        path = os.path.join(self.dir, "log", "p2pbase.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("gbk", errors="replace")

    def all_core_logs(self):
        """The logs a new start rotated away (dated, oldest first), then the current one."""
        text = ""
        rotated = sorted(glob.glob(os.path.join(self.dir, "log", "p2pbase_*.log")))
        for path in rotated + [os.path.join(self.dir, "log", "p2pbase.log")]:
            if not os.path.exists(path):
                continue
            with open(path, "rb") as f:
                text += f.read().decode("gbk", errors="replace")
        return text

    def core_log_tail(self):
        return self.core_log()[-3000:]

    def log_in(self, port):
        self.assertEqual(self.driver.ask("init %d" % port, "ok init"), "ok init 1 1")
        deadline = time.time() + 60
        while self.driver.ask("id", "id ").split()[1] != "1":
            self.assertLess(time.time(), deadline, "the core never logged in")
            time.sleep(0.5)

    def start_task(self, first_byte):
        """Task 1, on a file whose peer query the doubles answer: its first event comes at once."""
        fid = bytes([first_byte]) + os.urandom(15)
        self.doubles.peer_lists[fid] = []
        path = os.path.join(self.dir, "task1.bin")
        self.assertEqual(self.driver.ask("task 1 %s %d %s" % (fid.hex().upper(), 40 * 1024, windows_path(path)),
                                         "task 1 "), "task 1 1 1")

    def wait_log(self, text, after, timeout):
        """Index of text in the core's log at or after index `after`, once written there."""
        deadline = time.time() + timeout
        while True:
            at = self.core_log().find(text, after)
            if at >= 0:
                return at
            if time.time() > deadline:
                print(self.core_log_tail())
                raise AssertionError("no %r in the core's log within %d s" % (text, timeout))
            time.sleep(0.2)

    def test_stop_ends_while_a_callback_asks_for_the_id(self):
        self.log_in(free_port())
        self.driver.ask("askid 1", "ok askid")
        self.start_task(0xB1)
        self.driver.wait_line("asking 1", 60)
        # The callback holds the scheduler thread until the stop has begun.
        try:
            self.driver.ask("uninit", "ok uninit", 120)
        except AssertionError:
            print(self.core_log_tail())
            raise AssertionError("p2p_uninitialize never returned: the stop waits on the callback that waits on it")
        answer = self.driver.wait_line("asked 1 ", 10)[1]
        self.assertIn(answer.split()[2], ("0", "1"), "the callback's exports were answered during the stop")

    def test_a_callback_that_stops_the_library_does_not_wait_for_itself(self):
        udp_port = free_port()
        self.log_in(udp_port)
        self.driver.ask("uninitcb 1", "ok uninitcb")
        self.start_task(0xB2)
        # A wait on its own thread would take the stop's whole bound (a minute) and leave the session running.
        try:
            self.driver.wait_line("uninit-cb 1 ", 30)
        except AssertionError:
            print(self.core_log_tail())
            raise AssertionError("p2p_uninitialize in a callback did not return: it waits for its own thread")
        # The scheduler thread ends its loop behind the callback and finishes the stop itself.
        ended = self.wait_log("terminate p2p kernel ok", 0, 60)
        self.wait_log("p2p_uninitialize ok.", ended, 60)
        self.assertNotIn("left running", self.core_log(), "the session was abandoned, not ended")
        # Ended cleanly, its socket freed: a new session binds the same port, logs in and stops as usual
        # (in a log of its own).
        self.log_in(udp_port)
        self.assertEqual(self.driver.ask("uninit", "ok uninit", 120), "ok uninit")
        self.wait_log("p2p_uninitialize ok.", 0, 10)
        self.assertNotIn("left running", self.core_log())

    def test_a_callback_that_stops_and_starts_the_library_has_it_running_again(self):
        self.log_in(free_port())
        self.driver.ask("restartcb 1", "ok restartcb")
        self.start_task(0xB3)
        self.assertEqual(self.driver.wait_line("restart-cb 1 ", 30)[1], "restart-cb 1 1")
        # The stop ends, then the start asked during it runs (a new log holds it).
        deadline = time.time() + 60
        while self.all_core_logs().count("P2P init ok") < 2:
            if time.time() > deadline:
                print(self.core_log_tail())
                raise AssertionError("the library did not start again after the callback's stop")
            time.sleep(0.2)
        logs = self.all_core_logs()
        self.assertLess(logs.find("terminate p2p kernel ok"), logs.rfind("P2P init ok"), "started after the stop")
        self.assertEqual(logs.count("p2p_uninitialize ok."), 1)
        # Started for real, count and all: the caller's one stop ends it.
        self.assertEqual(self.driver.ask("uninit", "ok uninit", 120), "ok uninit")
        self.wait_log("p2p_uninitialize ok.", 0, 10)
        self.assertNotIn("left running", self.all_core_logs())

    def test_a_callback_that_starts_and_stops_during_a_stop_leaves_that_stop_to_end_it(self):
        udp_port = free_port()
        self.log_in(udp_port)
        self.driver.ask("reinitcb 1", "ok reinitcb")
        self.start_task(0xB4)
        self.driver.wait_line("reinit-waiting 1", 60)
        # The callback holds the scheduler thread until this stop has begun, then takes the count
        # up and down again there. The stop waiting for the thread still ends it: were the thread
        # to end the library itself, it would wait for the lock this stop holds, for the whole bound.
        self.assertEqual(self.driver.ask("uninit", "ok uninit", 120), "ok uninit")
        self.assertEqual(self.driver.wait_line("reinit-cb 1 ", 10)[1], "reinit-cb 1 1")
        self.wait_log("p2p_uninitialize ok.", 0, 10)
        self.assertNotIn("left running", self.core_log(), "the session was abandoned, not ended")
        # Its socket freed: a new session binds the same port and stops as usual.
        self.log_in(udp_port)
        self.assertEqual(self.driver.ask("uninit", "ok uninit", 120), "ok uninit")
        self.assertNotIn("left running", self.all_core_logs())


if __name__ == "__main__":
    run_unittests()
