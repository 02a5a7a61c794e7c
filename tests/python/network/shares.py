"""Shares on the loopback, mounted through FUSE: an SMB server of samba's with smbnetfs, and rclone's WebDAV server
with rclone's own mount, with and without its write cache.

Each server has its configuration, state and logs in the test's folder and listens on 127.0.0.1 alone, on a port of
its own. Mounting needs root: `./dev test --network` runs these tests, and installs the programs that they use.
"""

import contextlib
import os
import queue
import re
import select
import socket
import subprocess
import threading
import time

from support import HANG_SECONDS

LOOPBACK = "127.0.0.1"


class Daemon:
    """A program that runs beside the test. Its output is kept, to be waited on and shown when a test fails."""

    def __init__(self, arguments, **options):
        self.name = os.path.basename(arguments[0])
        self.process = subprocess.Popen(
            arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options
        )
        self.lines = []
        self._news = queue.SimpleQueue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)
            self._news.put(line)
        self._news.put(None)

    def wait_for(self, pattern):
        """The first match of `pattern` in a line that it says after those that the last wait read, within
        HANG_SECONDS."""
        deadline = time.monotonic() + HANG_SECONDS
        while True:
            remaining = deadline - time.monotonic()
            assert remaining > 0, f"{self.name} never said {pattern!r}"
            try:
                line = self._news.get(timeout=remaining)
            except queue.Empty:
                continue
            assert line is not None, f"{self.name} ended with {self.process.wait()} before it said {pattern!r}"
            if match := re.search(pattern, line):
                return match

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(HANG_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        print(f"--- {self.name}\n" + "".join(self.lines))  # shown when the test failed


@contextlib.contextmanager
def running(arguments, **options):
    daemon = Daemon(arguments, **options)
    try:
        yield daemon
    finally:
        daemon.end()


def wait_for_mount(folder, client):
    """Until the mount table has `folder`, or the client has ended, on the events of both."""
    deadline = time.monotonic() + HANG_SECONDS
    with open("/proc/self/mountinfo") as table:
        events = select.poll()
        events.register(table, select.POLLPRI)
        ended = os.pidfd_open(client.process.pid)
        events.register(ended, select.POLLIN)
        try:
            while not os.path.ismount(folder):
                assert client.process.poll() is None, f"{client.name} ended with {client.process.returncode}"
                remaining = deadline - time.monotonic()
                assert remaining > 0, "the folder was never mounted"
                events.poll(remaining * 1000)
        finally:
            os.close(ended)


@contextlib.contextmanager
def mounted(folder, arguments, **options):
    """The FUSE client that `arguments` start, once it has mounted `folder`. Should a test that failed still hold a
    file there, the folder is unmounted all the same."""
    with running(arguments, **options) as client:
        try:
            wait_for_mount(folder, client)
            yield client
        finally:
            if os.path.ismount(folder) and subprocess.run(["umount", folder], capture_output=True).returncode != 0:
                subprocess.run(["umount", "--lazy", folder], check=True)


def free_port():
    """A port that nothing listens on just now. smbd takes no port 0, so it is given one."""
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def smb_share(folder):
    """The share's folder as smbnetfs shows it, and the server's folder behind it."""
    served, mount_point, home, state = (folder / name for name in ("served", "mounted", "home", "samba"))
    for each in served, mount_point, home / ".smb", state:
        each.mkdir(parents=True)
    port = free_port()
    configuration = folder / "smb.conf"
    kinds = "private dir", "lock directory", "state directory", "cache directory", "pid directory", "ncalrpc dir"
    for kind in kinds:
        (state / kind.split()[0]).mkdir()
    folders = "\n".join(f"{kind} = {state / kind.split()[0]}" for kind in kinds)
    configuration.write_text(f"""[global]
server role = standalone server
interfaces = {LOOPBACK}
bind interfaces only = yes
smb ports = {port}
disable netbios = yes
{folders}
log file = {state / "log"}
load printers = no
printcap name = /dev/null
disable spoolss = yes
map to guest = Bad User
guest account = nobody
[share]
path = {served}
read only = no
guest ok = yes
force user = root
""")
    # smbnetfs reads its configuration from its user's home, and refuses passwords in a file that others may read.
    # The client asks no name service: the server is named by its address.
    (home / ".smb" / "smb.conf").write_text("[global]\nname resolve order = host\ndisable netbios = yes\n")
    (home / ".smb" / "smbnetfs.conf").write_text('auth "guest" ""\nsmb_query_browsers "false"\n')
    (home / ".smb" / "smbnetfs.conf").chmod(0o600)

    # smbd ends its whole process group when it ends, so it gets a group of its own.
    server_arguments = ["smbd", "--foreground", "--no-process-group", "--debug-stdout", "-d", "2", "-s", configuration]
    with running(server_arguments, start_new_session=True) as server:
        server.wait_for("waiting for connections")
        with mounted(mount_point, ["smbnetfs", "-f", mount_point], env=os.environ | {"HOME": str(home)}):
            # smbnetfs takes a folder's name as the server to ask, and a port after a colon.
            yield mount_point / f"{LOOPBACK}:{port}" / "share", served


@contextlib.contextmanager
def webdav_folder(folder, cache_mode):
    """The folder as rclone mounts it with `cache_mode` ("writes", "full" or "off"), and the server's folder behind
    it."""
    served, mount_point, cache = folder / "served", folder / "mounted", folder / "cache"
    for each in served, mount_point, cache:
        each.mkdir()
    settings = ["--config", str(folder / "rclone.conf")]  # a file that does not exist: rclone's own defaults
    with running(["rclone", "serve", "webdav", served, "--addr", f"{LOOPBACK}:0", *settings]) as server:
        address = server.wait_for(r"started on \[?(http://[0-9.:]+/)")[1]
        client_arguments = ["rclone", "mount", f":webdav,url='{address}':", mount_point, "--vfs-cache-mode", cache_mode]
        with mounted(mount_point, [*client_arguments, "--cache-dir", cache, *settings]):
            yield mount_point, served
