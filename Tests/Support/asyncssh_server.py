#!/usr/bin/env python3
"""A small SSH server for interoperability tests, made with asyncssh rather than OpenSSH: password
sign-in and public-key sign-in (the keys in the user's ~/.ssh/authorized_keys, read at each
sign-in) for one user, a shell on a pseudo-terminal, exec commands, SFTP (asyncssh's
own server) and direct TCP/IP channels to loopback only. It binds 127.0.0.1 on a free port, then
gives up root for the user's account, so everything it does on the user's behalf runs as that user.
When it listens it prints "listening PORT" and flushes. Stopped with SIGTERM, it closes each open
connection as a server shutting down does: with a disconnect message that gives the reason.

usage: asyncssh_server.py HOST_KEY USER PASSWORD_FILE
"""

import asyncio
import fcntl
import os
import pwd
import signal
import struct
import sys
import termios
import warnings

warnings.simplefilter("ignore")
import asyncssh  # noqa: E402

LOOPBACK = {"127.0.0.1", "localhost", "::1"}
OPEN_CONNECTIONS = set()


class Server(asyncssh.SSHServer):
    def __init__(self, user, password, authorized_keys):
        self.user = user
        self.password = password
        self.authorized_keys = authorized_keys
        self.connection = None

    def connection_made(self, conn):
        self.connection = conn
        OPEN_CONNECTIONS.add(conn)

    def connection_lost(self, exc):
        OPEN_CONNECTIONS.discard(self.connection)

    def begin_auth(self, username):
        if username == self.user and os.path.exists(self.authorized_keys):
            self.connection.set_authorized_keys(self.authorized_keys)
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        return username == self.user and password == self.password

    def connection_requested(self, dest_host, dest_port, orig_host, orig_port):
        # A forward may reach this machine's loopback only: the tests never need more.
        return dest_host in LOOPBACK


async def pump_to_channel(reader, write):
    while True:
        data = await reader.read(65536)
        if not data:
            return
        write(data)


async def pump_from_channel(stream, write, close):
    try:
        while True:
            data = await stream.read(65536)
            if not data:
                break
            write(data)
    except (asyncssh.BreakReceived, asyncssh.SignalReceived, asyncssh.TerminalSizeChanged):
        pass
    finally:
        close()


def set_size(fd, process):
    cols, rows, _, _ = process.get_terminal_size()
    if cols and rows:
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


async def run_terminal(process, shell):
    primary, secondary = os.openpty()
    set_size(secondary, process)

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    env = dict(os.environ, TERM=process.get_terminal_type() or "xterm")
    child = await asyncio.create_subprocess_exec(
        shell, "-i", stdin=secondary, stdout=secondary, stderr=secondary, start_new_session=True,
        preexec_fn=take_terminal, env=env)
    os.close(secondary)
    loop = asyncio.get_running_loop()
    finished = loop.create_future()

    def readable():
        try:
            data = os.read(primary, 65536)
        except OSError:
            data = b""
        if data:
            process.stdout.write(data)
        elif not finished.done():
            finished.set_result(None)

    loop.add_reader(primary, readable)

    async def typed():
        while True:
            try:
                data = await process.stdin.read(65536)
            except asyncssh.TerminalSizeChanged:
                set_size(primary, process)
                continue
            except (asyncssh.BreakReceived, asyncssh.SignalReceived):
                continue
            if not data:
                return
            os.write(primary, data)

    typing = asyncio.ensure_future(typed())
    await finished
    loop.remove_reader(primary)
    typing.cancel()
    os.close(primary)
    process.exit(await child.wait())


async def run_command(process, shell, command):
    child = await asyncio.create_subprocess_exec(
        shell, "-c", command, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.PIPE)
    feeding = asyncio.ensure_future(pump_from_channel(process.stdin, child.stdin.write, child.stdin.close))
    await asyncio.gather(pump_to_channel(child.stdout, process.stdout.write),
                         pump_to_channel(child.stderr, process.stderr.write))
    status = await child.wait()
    feeding.cancel()
    process.exit(status)


def process_factory(shell):
    async def handle(process):
        try:
            if process.command is not None:
                await run_command(process, shell, process.command)
            elif process.get_terminal_type():
                await run_terminal(process, shell)
            else:
                await run_command(process, shell, "exec " + shell)
        except Exception as error:  # reported to the client rather than killing the server
            process.stderr.write(("server: %s\n" % error).encode())
            process.exit(1)
    return handle


async def main():
    host_key, user, password_file = sys.argv[1:4]
    with open(password_file) as source:
        password = source.read().strip()
    account = pwd.getpwnam(user)
    server = await asyncssh.create_server(
        lambda: Server(user, password, os.path.join(account.pw_dir, ".ssh", "authorized_keys")),
        "127.0.0.1", 0, server_host_keys=[asyncssh.read_private_key(host_key)], process_factory=process_factory(account.pw_shell),
        encoding=None, sftp_factory=True, allow_scp=False, agent_forwarding=False,
        x11_forwarding=False)
    port = server.sockets[0].getsockname()[1]
    if os.getuid() == 0:
        os.setgroups([])
        os.setgid(account.pw_gid)
        os.setuid(account.pw_uid)
    os.environ.update(HOME=account.pw_dir, USER=user, LOGNAME=user, SHELL=account.pw_shell)
    os.chdir(account.pw_dir)
    stopping = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stopping.set)
    print("listening %d" % port, flush=True)
    await stopping.wait()
    server.close()
    for conn in list(OPEN_CONNECTIONS):
        conn.close()  # sends SSH_MSG_DISCONNECT "Disconnected by application"


if __name__ == "__main__":
    asyncio.run(main())
