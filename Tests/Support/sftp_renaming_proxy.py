#!/usr/bin/env python3
"""An SFTP subsystem for tests that plays a hostile server: it runs OpenSSH's sftp-server and
passes every packet through, except that directory listings show some real names as other text
(names no real server could hold, such as "../x" or "a/b"), and requests for the names a careful
client makes of them reach the real files.

usage: sftp_renaming_proxy.py SFTP_SERVER [REAL SHOWN REQUESTED]...
Each triple: the real name, the name listings show instead, and the name a request may use for it.
A shown name "REPEAT:COUNT:TEXT" stands for TEXT repeated COUNT times (longer than a command line
may hold), and "HEX:DIGITS" for the bytes the digits spell (an empty name or a NUL, which sshd's
configuration cannot pass on).
"""

import os
import struct
import subprocess
import sys
import threading

from sftp_packets import read_packet

FXP_NAME = 104
# Requests whose first field after the id is a path.
PATH_REQUESTS = {3, 7, 9, 11, 13, 14, 15, 16, 17, 19}
FXP_RENAME = 18


def take_string(body, offset):
    (length,) = struct.unpack(">I", body[offset:offset + 4])
    start = offset + 4
    return body[start:start + length], start + length


def pack_string(value):
    return struct.pack(">I", len(value)) + value


def attrs_length(body, offset):
    (flags,) = struct.unpack(">I", body[offset:offset + 4])
    size = 4
    if flags & 0x1:
        size += 8
    if flags & 0x2:
        size += 8
    if flags & 0x4:
        size += 4
    if flags & 0x8:
        size += 8
    if flags & 0x80000000:
        (count,) = struct.unpack(">I", body[offset + size:offset + size + 4])
        size += 4
        for _ in range(count):
            for _ in range(2):
                (length,) = struct.unpack(">I", body[offset + size:offset + size + 4])
                size += 4 + length
    return size


def rewrite_request_path(path, requested_to_real):
    parts = path.split(b"/")
    return b"/".join(requested_to_real.get(part, part) for part in parts)


def rewrite_request(body, requested_to_real):
    kind = body[0]
    if kind in PATH_REQUESTS or kind == FXP_RENAME:
        out = body[:5]
        offset = 5
        for _ in range(2 if kind == FXP_RENAME else 1):
            path, offset = take_string(body, offset)
            out += pack_string(rewrite_request_path(path, requested_to_real))
        return out + body[offset:]
    return body


def rewrite_reply(body, real_to_shown):
    if body[0] != FXP_NAME:
        return body
    out = body[:9]
    (count,) = struct.unpack(">I", body[5:9])
    offset = 9
    for _ in range(count):
        name, offset = take_string(body, offset)
        longname, offset = take_string(body, offset)
        size = attrs_length(body, offset)
        out += pack_string(real_to_shown.get(name, name)) + pack_string(longname) + body[offset:offset + size]
        offset += size
    return out


def pump(source, sink, rewrite):
    while True:
        body = read_packet(source)
        if body is None:
            break
        body = rewrite(body)
        sink.write(struct.pack(">I", len(body)) + body)
        sink.flush()
    sink.close()


def expand(name):
    if name.startswith(b"HEX:"):
        return bytes.fromhex(name[4:].decode())
    if name.startswith(b"REPEAT:"):
        _, count, text = name.split(b":", 2)
        return text * int(count)
    return name


def main():
    server = sys.argv[1]
    names = [expand(os.fsencode(argument)) for argument in sys.argv[2:]]
    real_to_shown, requested_to_real = {}, {}
    for index in range(0, len(names) - 2, 3):
        real, shown, requested = names[index:index + 3]
        real_to_shown[real] = shown
        requested_to_real[requested] = real
    child = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    upstream = threading.Thread(
        target=pump, args=(sys.stdin.buffer, child.stdin, lambda b: rewrite_request(b, requested_to_real)))
    upstream.daemon = True
    upstream.start()
    pump(child.stdout, sys.stdout.buffer, lambda b: rewrite_reply(b, real_to_shown))
    child.wait()


if __name__ == "__main__":
    main()
