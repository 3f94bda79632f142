#!/usr/bin/env python3
"""A verify request costs the serving side no more than a downloader's check,
end to end under Wine: OrchardSvc with its P2P core publishes an 80 MiB file;
peers that nobody introduced send 20 UDP datagrams asking a verify of 4 GiB
and 20 asking 64 MiB, and a TCP peer asks 20 verifies of 64 MiB. Every one is
refused (the TCP peer is told to back off), and the server reads nothing for
them and holds no memory for them, while a verify of 300,000 bytes is still
answered with its digests; under an upload limit a verify longer than a
second's worth is refused with the one-second back-off."""

import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import orchard_proc as op  # noqa: E402
import p2p_peers as pp  # noqa: E402
import p2p_wire as w  # noqa: E402
from p2p_serving_edges_test import program_pid  # noqa: E402
from p2p_serving_test import ServingServer  # noqa: E402

ARGS = None
BIG = 80 * 2 ** 20
ASKS = 20
ASK_4GIB = 0xFFFFFFFF  # the largest RangeLength a datagram could have had served
ASK_64MIB = 64 * 2 ** 20
SERVED = 300000
# What refused requests may cost at most: the log and the sockets read a little.
READ_BYTES_MAX = 16 * 2 ** 20
MEMORY_MAX = 32 * 2 ** 20
REFUSED_LINE = "verify range refused"
LIMIT_KB = 100


def proc_io(pid):
    """Bytes the process asked of read calls (files and sockets)."""
    with open("/proc/%d/io" % pid) as f:
        return int(dict(line.split(":") for line in f.read().splitlines())["rchar"])


def proc_status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


class VerifyBound(ServingServer):
    work_prefix = "orchard_verify_"

    def verified(self, peer, fid, content, start, length):
        request, got = peer.verify(fid, start, length, crc_unit=2048)
        self.assertIsNotNone(got, "no answer to a verify of %d bytes" % length)
        self.assertEqual(got.body, w.verify_expected(request, content[start:start + length]))

    def test_verify_bound(self):
        content = pp.random_bytes(BIG, 21)
        self.make("big.mkv", content)
        proc = self.start()
        fid = self.publish({"big.mkv": content})["big.mkv"]
        pid = program_pid(self.work, "OrchardSvc.exe")
        self.assertIsNotNone(pid, "no process of OrchardSvc.exe found")

        with self.subTest("a verify of 300,000 bytes is answered, over UDP and TCP"):
            with pp.UdpPeer(self.udp_port, 9001) as peer:
                self.verified(peer, fid, content, 4096, SERVED)
            with pp.TcpPeer(self.tcp_port, user_id=9002) as peer:
                self.assertEqual(peer.check_have(fid)["result"], 0)
                request, got = peer.verify(4096, SERVED, crc_unit=2048)
                expected = w.verify_expected(w.verify_request(fid, 4096, SERVED, crc_unit=2048),
                                             content[4096:4096 + SERVED])
                self.assertEqual(got, (w.P_VERIFY_ANSWER, expected))

        with self.subTest("verifies of 4 GiB and 64 MiB: refused, nothing read, no memory held"):
            refused_before = self.p2p_log().count(REFUSED_LINE)
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")  # the peak resident size starts again from now
            rss_start, read_start = proc_status_kib(pid, "VmRSS"), proc_io(pid)
            tcp_answers = []
            with pp.UdpPeer(self.udp_port, 9003) as udp, pp.TcpPeer(self.tcp_port, user_id=9004) as tcp:
                self.assertEqual(tcp.check_have(fid)["result"], 0)
                for i in range(ASKS):
                    udp.send(w.verify_request(fid, i * 1024, ASK_4GIB), False)
                    udp.send(w.verify_request(fid, i * 1024, ASK_64MIB), True)
                    tcp.send(w.P_REQ_VERIFY, w.verify_request(bytes(16), i * 1024, ASK_64MIB))
                for _ in range(ASKS):
                    tcp_answers.append(tcp.frame({w.P_VERIFY_ANSWER, w.P_BACK_OFF}, 60))
                # Every datagram was handled once its refusal is in the log; the
                # wait is for the event, bounded for a loaded machine.
                all_refused = op.wait_until(
                    lambda: self.p2p_log().count(REFUSED_LINE) - refused_before >= 2 * ASKS, 60)
                answered = udp.command({w.VERIFY_ANSWER}, 1)
                self.verified(udp, fid, content, 0, SERVED)  # the server still serves
            read = proc_io(pid) - read_start
            peak = (proc_status_kib(pid, "VmHWM") - rss_start) * 1024
            print("refused verifies: %d bytes read, resident peak %+d bytes" % (read, peak))
            self.assertEqual([a and a[0] for a in tcp_answers], [w.P_BACK_OFF] * ASKS)
            self.assertEqual({w.parse_back_off(a[1]) for a in tcp_answers}, {(0, 60000)})
            self.assertTrue(all_refused, "not every datagram's verify was refused")
            self.assertIsNone(answered, "a verify longer than the bound was answered")
            self.assertLess(read, READ_BYTES_MAX, "the refused verifies read %d bytes" % read)
            self.assertLess(peak, MEMORY_MAX, "the refused verifies held %d bytes" % peak)

        with self.subTest("under an upload limit a verify is counted like any read"):
            self.assertEqual(self.command(114, struct.pack("<I", LIMIT_KB))[0], 200)
            try:
                with pp.TcpPeer(self.tcp_port, user_id=9005) as peer:
                    self.assertEqual(peer.check_have(fid)["result"], 0)
                    _, got = peer.verify(0, SERVED)  # three seconds' worth at the limit
                    self.assertIsNotNone(got, "no answer to the verify")
                    self.assertEqual(got[0], w.P_BACK_OFF)
                    self.assertEqual(w.parse_back_off(got[1]), (0, 1000))
                    request, got = peer.verify(0, 8192)
                    self.assertEqual(got, (w.P_VERIFY_ANSWER, w.verify_expected(
                        w.verify_request(fid, 0, 8192), content[:8192])))
            finally:
                self.assertEqual(self.command(114, struct.pack("<I", 0))[0], 200)

        self.stop(proc)
        self.passed = True


def main():
    op.run_unittests()


if __name__ == "__main__":
    main()
