#!/usr/bin/env python3
"""An SFTP subsystem for tests that plays a slow, once-failing server: it runs OpenSSH's
sftp-server and passes every packet through, holding each read and write request back for a while
so that a transfer of a few MiB lasts seconds; and it answers a write at or past a given offset
with a failure itself, once per file opened and as many times in all as asked (counted in the
marker file, across every SFTP session of the test), so that that many attempts fail half-way. The
marker file records each such failure ("failed OFFSET") and, after the first, the offset of every
write passed on, one per line, so a test can see where the attempts after it started.

With HOLD, such a write is not answered at all (nor passed on): the marker gets "held OFFSET"
instead, and the server goes on answering every other request.

With GATE FILE, read requests (and whatever follows them) wait while FILE exists, so a test can
keep a download from finishing until it has seen what it waits for, and then let it go. While FILE
holds a number, only reads at or past that offset wait: a test lets a download go that far, no
further, whatever the speed.

With TRICKLE RATE, the requests come in and everything the server sends goes out at RATE bytes a
second each way, a few KiB at a time, as over a slow link that the session's transfers share: the
bytes of a large answer or write keep moving long before the whole of it is through.

usage: sftp_slow_proxy.py SFTP_SERVER DELAY_MS FAIL_AT_OFFSET FAIL_TIMES MARKER [HOLD] [GATE FILE]
                          [TRICKLE RATE]
"""

import os
import struct
import subprocess
import sys
import threading
import time

from sftp_packets import read_packet

# A gate left closed by a failed test opens by itself after this long.
GATE_LIMIT_SECONDS = 120
# What a trickling server takes in or sends at once.
TRICKLE_PIECE_BYTES = 2048

FXP_OPEN = 3
FXP_READ = 5
FXP_WRITE = 6
FXP_STATUS = 101
FX_FAILURE = 4


class Pace:
    """One direction of a trickling server: a piece goes when its time comes."""

    def __init__(self, rate):
        self.rate = rate
        self.next_at = time.monotonic()

    def wait(self, count):
        # Paced from the last piece, not from now: after a quiet while the link is no faster.
        self.next_at = max(self.next_at, time.monotonic())
        time.sleep(max(0.0, self.next_at - time.monotonic()))
        self.next_at += count / self.rate


class PacedInput:
    """The client's side of a trickling server's pipe, taken in a piece at a time."""

    def __init__(self, stream, rate):
        self.stream = stream
        self.pace = Pace(rate)

    def read(self, count):
        count = min(count, TRICKLE_PIECE_BYTES)
        self.pace.wait(count)
        return self.stream.read(count)


class Output:
    """The client's side of the pipe, written by both directions' threads."""

    def __init__(self, stream, rate=None):
        self.stream = stream
        self.lock = threading.Lock()
        self.pace = Pace(rate) if rate else None

    def send(self, body):
        data = struct.pack(">I", len(body)) + body
        with self.lock:
            if self.pace is None:
                self.stream.write(data)
                self.stream.flush()
                return
            for start in range(0, len(data), TRICKLE_PIECE_BYTES):
                piece = data[start:start + TRICKLE_PIECE_BYTES]
                self.pace.wait(len(piece))
                self.stream.write(piece)
                self.stream.flush()


def request_offset(body):
    # A read's or a write's id, handle string, then the 64-bit offset.
    (handle_length,) = struct.unpack(">I", body[5:9])
    start = 9 + handle_length
    (offset,) = struct.unpack(">Q", body[start:start + 8])
    return offset


def failure_reply(request_id):
    message = b"injected failure"
    return (struct.pack(">BII", FXP_STATUS, request_id, FX_FAILURE) + struct.pack(">I", len(message)) +
            message + struct.pack(">I", 0))


def note(marker, line):
    with open(marker, "a") as out:
        out.write(line + "\n")


def failures_so_far(marker):
    # A client that gives up on an SFTP session starts another: the count is the server's, not
    # one session's.
    try:
        with open(marker) as lines:
            return sum(1 for line in lines if line.startswith(("failed ", "held ")))
    except FileNotFoundError:
        return 0


def gate_holds(gate, offset):
    try:
        with open(gate) as limit:
            text = limit.read().strip()
    except FileNotFoundError:
        return False
    # Empty: every read waits.
    return not text.isdigit() or offset >= int(text)


def wait_for_gate(gate, offset):
    deadline = time.monotonic() + GATE_LIMIT_SECONDS
    while gate_holds(gate, offset) and time.monotonic() < deadline:
        time.sleep(0.01)


def forward_requests(client, server, output, delay, fail_at, fail_times, marker, hold, gate):
    armed = False
    while True:
        body = read_packet(client)
        if body is None:
            break
        kind = body[0]
        if kind == FXP_OPEN:
            armed = True
        if kind == FXP_READ and gate is not None:
            wait_for_gate(gate, request_offset(body))
        if kind in (FXP_READ, FXP_WRITE):
            time.sleep(delay)
        if kind == FXP_WRITE:
            offset = request_offset(body)
            if armed and offset >= fail_at and failures_so_far(marker) < fail_times:
                armed = False
                if hold:
                    note(marker, "held %d" % offset)
                    continue
                note(marker, "failed %d" % offset)
                (request_id,) = struct.unpack(">I", body[1:5])
                output.send(failure_reply(request_id))
                continue
            if os.path.exists(marker):
                note(marker, "%d" % offset)
        server.write(struct.pack(">I", len(body)) + body)
        server.flush()
    server.close()


def main():
    server_path, delay_ms, fail_at, fail_times = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    marker = sys.argv[5]
    options = sys.argv[6:]
    hold = "HOLD" in options
    gate = options[options.index("GATE") + 1] if "GATE" in options else None
    rate = int(options[options.index("TRICKLE") + 1]) if "TRICKLE" in options else None
    child = subprocess.Popen([server_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    output = Output(sys.stdout.buffer, rate)
    requests = PacedInput(sys.stdin.buffer, rate) if rate else sys.stdin.buffer
    upstream = threading.Thread(target=forward_requests,
                                args=(requests, child.stdin, output, delay_ms / 1000.0, fail_at, fail_times,
                                      marker, hold, gate))
    upstream.daemon = True
    upstream.start()
    while True:
        body = read_packet(child.stdout)
        if body is None:
            break
        output.send(body)
    child.wait()


if __name__ == "__main__":
    main()
