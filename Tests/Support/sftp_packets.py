"""Reading SFTP packets from a stream, for the test proxies that sit in front of sftp-server."""

import struct


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_packet(stream):
    header = read_exactly(stream, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    return read_exactly(stream, length)
