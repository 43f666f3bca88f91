#!/usr/bin/python3
"""Runs real Syncthing instances on this machine that share one folder, as
two or three machines that keep "mp3.txt" in a synced folder would.

Usage as a module:

    from syncsession import SyncGroup

    with SyncGroup(2) as sync:
        write(sync.folder(0) / "mp3.txt", ...)
        sync.wait_in_sync()
        sync.pause(1)            # device 1 goes offline, keeps running
        ...                      # edits on both sides
        sync.resume(1)
        sync.wait_in_sync()

Every device has its own temporary HOME, Syncthing home (config, keys,
database) and folder. Everything listens on 127.0.0.1 only: discovery,
relays, NAT traversal, usage and crash reporting and upgrades are off, and
the devices find each other through explicit tcp://127.0.0.1:PORT addresses.

Run as a program, it checks itself: a file written on one device arrives
on the other, and two edits made at once end in a conflict copy on both.

Needs the syncthing binary (Debian: apt-get install syncthing; made for 1.19).
"""
import calendar
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

FOLDER_ID = "songs"

# Names inside a synced folder that are Syncthing's own, not the user's:
# the folder marker, the ignore file and the files it pulls into before
# renaming them into place.
_MARKER = ".stfolder"
_OWN_NAMES = {_MARKER, ".stignore", ".stversions"}
_TEMP_NAME = re.compile(r"^\.syncthing\..*\.tmp$")

CONFLICT_NAME = re.compile(
    r"^(?P<stem>.*)\.sync-conflict-(?P<date>\d{8})-(?P<time>\d{6})-(?P<device>[A-Z2-7]{7})(?P<ext>\.[^.]*)?$")


class SyncError(RuntimeError):
    """Syncthing did not start, connect or settle in time; the message says what was seen."""

    def __init__(self, message, http_status=None):
        super().__init__(message)
        self.http_status = http_status


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    """Runs in the child before exec: a test runner killed outright takes
    its Syncthing instances along instead of leaving them running."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _is_own(name):
    return name in _OWN_NAMES or bool(_TEMP_NAME.match(name))


def folder_files(path):
    """{relative name: bytes} of every file below `path`, Syncthing's own left out.

    Directories are listed with the value None so that an empty one counts too.
    """
    found = {}
    root = Path(path)
    for dirpath, dirnames, filenames in os.walk(root):
        rel = Path(dirpath).relative_to(root)
        dirnames[:] = sorted(d for d in dirnames if not _is_own(d))
        for d in dirnames:
            found[str(rel / d)] = None
        for f in sorted(filenames):
            if not _is_own(f):
                found[str(rel / f)] = (Path(dirpath) / f).read_bytes()
    return found


def _rfc3339_ns(text):
    """Nanoseconds since the epoch of a time as Syncthing's REST API writes it."""
    m = re.match(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$", text)
    if not m:
        raise ValueError("not an RFC 3339 time: %r" % text)
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    seconds = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
    fraction = int((m.group(7) or "0").ljust(9, "0")[:9])
    zone = m.group(8)
    if zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        seconds -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return seconds * 1_000_000_000 + fraction


class Device:
    """One Syncthing instance: its temporary directories, ports, key and process."""

    def __init__(self, index, base):
        self.index = index
        self.root = Path(base) / ("device%d" % index)
        self.home = self.root / "home"          # HOME of the instance and of programs run "on" it
        self.st_home = self.root / "syncthing"   # config.xml, keys, database
        self.folder = self.root / "songs"        # the synced folder
        self.log_path = self.root / "syncthing.log"
        for d in (self.home, self.st_home, self.folder):
            d.mkdir(parents=True)
        self.gui_port = free_port()
        self.sync_port = free_port()
        self.api_key = "songrove-test-key-%d" % index
        self.process = None
        self._log = None
        # STMONITORED: no monitor process (1.19 starts one even with
        # --no-restart), so the process we start is Syncthing itself and
        # ends when asked. TZ: the time in the names of conflict copies is
        # Syncthing's local time; UTC keeps it predictable.
        self.env = dict(os.environ, HOME=str(self.home), STNODEFAULTFOLDER="1", STNOUPGRADE="1",
                        STNORESTART="1", STMONITORED="yes", TZ="UTC", LC_ALL="C")
        # Variables from a Syncthing setup of the caller would override ours.
        for name in ("STGUIADDRESS", "STGUIAPIKEY", "STTRACE", "STHOMEDIR", "STCONFDIR", "STDATADIR"):
            self.env.pop(name, None)
        out = subprocess.run(["syncthing", "generate", "--home=%s" % self.st_home, "--no-default-folder"],
                             env=self.env, capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise SyncError("syncthing generate failed: %s%s" % (out.stdout, out.stderr))
        self.id = subprocess.run(["syncthing", "serve", "--home=%s" % self.st_home, "--device-id"],
                                 env=self.env, capture_output=True, text=True, timeout=60,
                                 check=True).stdout.strip()
        if not re.match(r"^[A-Z2-7]{7}(-[A-Z2-7]{7}){7}$", self.id):
            raise SyncError("unexpected device ID %r" % self.id)
        self.short_id = self.id[:7]

    # Configuration -------------------------------------------------------

    def write_config(self, peers, folder_config):
        """Rewrites config.xml: loopback only, `peers` (all devices, self included) known, one folder."""
        path = self.st_home / "config.xml"
        tree = ET.parse(path)
        cfg = tree.getroot()
        defaults = cfg.find("defaults")
        device_template = defaults.find("device")
        folder_template = defaults.find("folder")

        def set_text(parent, tag, value):
            element = parent.find(tag)
            if element is None:
                element = ET.SubElement(parent, tag)
            element.text = str(value)

        options = cfg.find("options")
        for tag, value in {
            "listenAddress": "tcp://127.0.0.1:%d" % self.sync_port,
            "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false",
            "relaysEnabled": "false",
            "natEnabled": "false",
            "startBrowser": "false",
            "urAccepted": "-1",
            "urSeen": "3",
            "autoUpgradeIntervalH": "0",
            "crashReportingEnabled": "false",
            # Redial a device that went away after 5 s (the least Syncthing
            # takes), not a minute.
            "reconnectionIntervalS": "5",
            # Under a parallel build a niced Syncthing would fall far behind.
            "setLowPriority": "false",
            "announceLANAddresses": "false",
        }.items():
            set_text(options, tag, value)
        # Global discovery is off; with no server listed either it has nothing to reach.
        for element in options.findall("globalAnnounceServer"):
            options.remove(element)
        ET.SubElement(options, "globalAnnounceServer").text = ""
        # The GUI would nag about a missing password; it is loopback only.
        for element in options.findall("unackedNotificationID"):
            options.remove(element)

        gui = cfg.find("gui")
        gui.set("enabled", "true")
        gui.set("tls", "false")
        set_text(gui, "address", "127.0.0.1:%d" % self.gui_port)
        set_text(gui, "apikey", self.api_key)

        # Every device, this one included, with its explicit address.
        for element in cfg.findall("device") + cfg.findall("folder"):
            cfg.remove(element)
        for position, peer in enumerate(peers):
            device = _copy(device_template)
            device.set("id", peer.id)
            device.set("name", "device%d" % peer.index)
            for element in device.findall("address"):
                device.remove(element)
            address = ET.Element("address")
            address.text = "tcp://127.0.0.1:%d" % peer.sync_port
            device.insert(0, address)
            set_text(device, "paused", "false")
            cfg.insert(position, device)

        folder = _copy(folder_template)
        folder.set("id", FOLDER_ID)
        folder.set("label", FOLDER_ID)
        folder.set("path", str(self.folder))
        folder.set("type", "sendreceive")
        for key, value in folder_config.items():
            folder.set(key, str(value))
        for element in folder.findall("device"):
            folder.remove(element)
        for i, peer in enumerate(peers):
            shared = ET.Element("device", {"id": peer.id, "introducedBy": ""})
            ET.SubElement(shared, "encryptionPassword").text = ""
            folder.insert(1 + i, shared)
        # No versioning: a replaced file is gone, as on a plain setup.
        versioning = folder.find("versioning")
        for key in list(versioning.attrib):
            del versioning.attrib[key]
        for element in folder.findall("paused"):
            element.text = "false"
        cfg.insert(len(peers), folder)

        tree.write(path, encoding="unicode")
        # Syncthing refuses a folder whose marker is missing (it takes that
        # for an unmounted disk), so lay the marker as it would itself.
        (self.folder / _MARKER).mkdir(exist_ok=True)

    # Process ---------------------------------------------------------------

    def start(self):
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            ["syncthing", "serve", "--home=%s" % self.st_home, "--no-browser", "--no-restart",
             "--no-upgrade", "--logflags=3", "--log-max-old-files=0"],
            env=self.env, cwd=self.home, stdin=subprocess.DEVNULL, stdout=self._log,
            stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)

    def stop(self, timeout=10):
        """Ends the instance: asked politely through the API, then SIGTERM, then SIGKILL."""
        if self.process is None:
            return
        if self.process.poll() is None:
            try:
                self.api("POST", "/rest/system/shutdown", timeout=2)
            except (OSError, SyncError):
                pass
            for sig in (None, signal.SIGTERM, signal.SIGKILL):
                if sig is not None:
                    # Its own process group: whatever it started goes too.
                    try:
                        os.killpg(self.process.pid, sig)
                    except ProcessLookupError:
                        pass
                try:
                    self.process.wait(timeout)
                    break
                except subprocess.TimeoutExpired:
                    pass
        self.process = None
        if self._log:
            self._log.close()
            self._log = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log_tail(self, lines=30):
        try:
            return "\n".join(self.log_path.read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""

    # REST API --------------------------------------------------------------

    def api(self, method, path, params=None, body=None, timeout=10):
        """JSON (or None) that the REST API answers to `method path?params`."""
        url = "http://127.0.0.1:%d%s" % (self.gui_port, path)
        if params:
            url += "?" + urllib.parse.urlencode(params)
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"X-API-Key": self.api_key,
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                text = answer.read()
        except urllib.error.HTTPError as e:
            raise SyncError("device%d %s %s: HTTP %d %s" % (self.index, method, path, e.code,
                                                             e.read().decode(errors="replace").strip()),
                            http_status=e.code)
        if not text.strip():
            return None
        try:
            return json.loads(text)
        except ValueError:
            return text.decode(errors="replace")


def _copy(element):
    return ET.fromstring(ET.tostring(element))


class SyncGroup:
    """`count` (2 or more) real Syncthing devices sharing the folder "songs".

    `rescan_interval_s` and `watcher_delay_s` set how soon a change on disk is
    seen: the watcher picks it up after about `watcher_delay_s`, the periodic
    full scan at the latest. `keep` leaves the temporary directories (with
    each device's syncthing.log) behind for a look afterwards; `base` is
    where they are made.
    """

    def __init__(self, count=2, rescan_interval_s=10, watcher_delay_s=1, start_timeout=60,
                 keep=False, base=None):
        if count < 2:
            raise ValueError("a synced folder needs at least two devices")
        if shutil.which("syncthing") is None:
            raise SyncError("syncthing is not installed (apt-get install syncthing)")
        self.count = count
        self.start_timeout = start_timeout
        self.keep = keep
        self.folder_config = {"rescanIntervalS": rescan_interval_s, "fsWatcherEnabled": "true",
                              "fsWatcherDelayS": watcher_delay_s, "ignorePerms": "false",
                              "autoNormalize": "true"}
        self.base = Path(tempfile.mkdtemp(prefix="songrove-sync-", dir=base))
        self.devices = []
        self._paused = set()   # running, off the network
        self._stopped = set()  # Syncthing not running

    # Context manager ---------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        """Makes the devices, starts them and waits until each is connected to every other."""
        begun = time.monotonic()
        self.devices = [Device(i, self.base) for i in range(self.count)]
        for device in self.devices:
            device.write_config(self.devices, self.folder_config)
        for device in self.devices:
            device.start()
        deadline = begun + self.start_timeout
        for device in self.devices:
            self._wait_api(device, deadline)
        self.wait_connected(timeout=max(1.0, deadline - time.monotonic()))
        self.startup_s = time.monotonic() - begun

    def stop(self):
        """Stops every instance and, unless kept, removes all temporary directories."""
        for device in self.devices:
            device.stop()
        if not self.keep:
            shutil.rmtree(self.base, ignore_errors=True)

    # Access ------------------------------------------------------------

    def folder(self, i):
        """The path of device i's synced folder (where its "mp3.txt" lives)."""
        return self.devices[i].folder

    def home(self, i):
        """Device i's HOME, to run a program "on" that machine with its own settings."""
        return self.devices[i].home

    def env(self, i):
        """An environment for a program run on device i: its HOME, the rest
        as ours, so that settings kept under HOME are per machine."""
        env = dict(os.environ, HOME=str(self.devices[i].home))
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env.pop(name, None)
        return env

    def device_id(self, i):
        return self.devices[i].id

    def short_id(self, i):
        """The first seven characters of device i's ID, as conflict copies are named."""
        return self.devices[i].short_id

    def api(self, i, method, path, params=None, body=None):
        """Calls device i's REST API; the answer's JSON."""
        return self.devices[i].api(method, path, params, body)

    def files(self, i):
        """{name: bytes} of device i's folder, Syncthing's own files left out."""
        return folder_files(self.folder(i))

    def conflict_copies(self, i):
        """Names of the conflict copies in device i's folder."""
        return sorted(name for name in self.files(i) if CONFLICT_NAME.match(Path(name).name))

    # Waiting -----------------------------------------------------------

    def _wait_api(self, device, deadline):
        while True:
            if not device.running():
                raise SyncError("device%d's syncthing exited:\n%s" % (device.index, device.log_tail()))
            try:
                if device.api("GET", "/rest/system/ping", timeout=2) == {"ping": "pong"}:
                    return
            except (OSError, SyncError):
                pass
            if time.monotonic() > deadline:
                raise SyncError("device%d's REST API did not answer:\n%s" % (device.index, device.log_tail()))
            time.sleep(0.1)

    def _connected(self, i, j):
        connections = self.devices[i].api("GET", "/rest/system/connections")["connections"]
        return connections.get(self.devices[j].id, {}).get("connected", False)

    def online(self):
        """Indices of the devices that are running and on the network."""
        return [i for i in range(self.count) if i not in self._paused and i not in self._stopped]

    def wait_connected(self, timeout=30):
        """Waits until every online device sees every other online one as connected."""
        deadline = time.monotonic() + timeout
        online = self.online()
        while True:
            missing = [(i, j) for i in online for j in online if i != j and not self._connected(i, j)]
            if not missing:
                return
            if time.monotonic() > deadline:
                raise SyncError("devices not connected after %ss: %s\n%s" % (
                    timeout, missing, "\n".join(d.log_tail(10) for d in self.devices)))
            time.sleep(0.2)

    def _settle_problems(self, group):
        """What stands between the devices `group` and a settled folder right
        now ([] when settled), and a snapshot of what must stay the same for
        the folder to count as stable."""
        problems = []
        snapshot = []
        contents = {i: self.files(i) for i in group}
        for i in group:
            device = self.devices[i]
            status = device.api("GET", "/rest/db/status", {"folder": FOLDER_ID})
            snapshot.append((status.get("sequence"), status.get("globalFiles"), status.get("version")))
            if status.get("state") != "idle":
                problems.append("device%d is %s" % (i, status.get("state")))
            need = status.get("needTotalItems", 0) + status.get("needDeletes", 0)
            if need:
                problems.append("device%d needs %d items" % (i, need))
            if status.get("pullErrors"):
                problems.append("device%d has %d pull errors" % (i, status["pullErrors"]))
            for j in group:
                if j == i:
                    continue
                completion = device.api("GET", "/rest/db/completion",
                                        {"folder": FOLDER_ID, "device": self.devices[j].id})
                if completion.get("completion") != 100 or completion.get("needItems", 0) \
                        or completion.get("needDeletes", 0):
                    problems.append("device%d sees device%d at %s%%" % (i, j, completion.get("completion")))
            # Changes on disk that the scanner has not taken in yet: a file
            # whose size or time differs from the database, or a count that does.
            files = [name for name, data in contents[i].items() if data is not None]
            if status.get("localFiles") != len(files):
                problems.append("device%d: %d files on disk, %s in its database" % (
                    i, len(files), status.get("localFiles")))
            for name in files:
                try:
                    entry = device.api("GET", "/rest/db/file", {"folder": FOLDER_ID, "file": name})["local"]
                except SyncError as e:
                    if e.http_status != 404:
                        raise
                    entry = {}   # not in the index at all yet
                try:
                    st = os.stat(self.folder(i) / name)
                except FileNotFoundError:
                    problems.append("device%d: %s went away while looking" % (i, name))
                    continue
                modified = entry.get("modified")
                if entry.get("deleted") or entry.get("size") != st.st_size or not modified \
                        or _rfc3339_ns(modified) != st.st_mtime_ns:
                    problems.append("device%d: %s changed on disk, not scanned yet" % (i, name))
        first = group[0]
        for i in group[1:]:
            if contents[i] != contents[first]:
                only = sorted(set(contents[first]) ^ set(contents[i]))
                differ = sorted(n for n in set(contents[first]) & set(contents[i])
                                if contents[first][n] != contents[i][n])
                problems.append("device%d and device%d differ: only on one %s, other bytes %s" % (
                    first, i, only, differ))
        snapshot.append(contents[first])
        return problems, snapshot

    def unsettled(self, group=None):
        """What keeps the online devices (or `group`) from being in sync right
        now, one line each; empty when nothing does at this moment."""
        return self._settle_problems(list(group) if group is not None else self.online())[0]

    def wait_in_sync(self, timeout=60, stable_s=2.0, group=None):
        """Returns once every online device is idle, needs nothing, has
        scanned all its changes and holds the same files with the same bytes,
        all of it unchanged for `stable_s` seconds. Devices paused or stopped
        are left out; `group` (a list of indices) narrows it further, e.g. to
        one paused device to know it has taken in its own edits. Returns the
        seconds it took."""
        begun = time.monotonic()
        deadline = begun + timeout
        group = list(group) if group is not None else self.online()
        stable_since = None
        last = None
        while True:
            dead = [i for i in group if not self.devices[i].running()]
            if dead:
                raise SyncError("syncthing of device%s exited:\n%s" % (
                    dead, "\n".join(self.devices[i].log_tail() for i in dead)))
            problems, snapshot = self._settle_problems(group)
            now = time.monotonic()
            if problems:
                stable_since = None
            elif stable_since is None or snapshot != last:
                stable_since = now
            elif now - stable_since >= stable_s:
                return now - begun
            last = snapshot
            if now > deadline:
                raise SyncError("not in sync after %ss: %s\n%s" % (
                    timeout, "; ".join(problems) or "still changing",
                    "\n".join("--- device%d\n%s" % (d.index, d.log_tail(15)) for d in self.devices)))
            time.sleep(0.25)

    # Actions -----------------------------------------------------------

    def rescan(self, i):
        """Makes device i scan its folder now, without waiting for the watcher."""
        self.devices[i].api("POST", "/rest/db/scan", {"folder": FOLDER_ID})

    def pause(self, i):
        """Takes device i off the network: it and the others stop talking to
        each other, while its Syncthing goes on running and scanning local
        edits, as a laptop without network would. Returns once disconnected."""
        me = self.devices[i]
        others = [j for j in range(self.count) if j != i and j not in self._stopped]
        for j in others:
            me.api("POST", "/rest/system/pause", {"device": self.devices[j].id})
            self.devices[j].api("POST", "/rest/system/pause", {"device": me.id})
        self._paused.add(i)
        deadline = time.monotonic() + 20
        while any(self._connected(i, j) or self._connected(j, i) for j in others):
            if time.monotonic() > deadline:
                raise SyncError("device%d still connected after pausing" % i)
            time.sleep(0.1)

    def resume(self, i, timeout=30):
        """Brings device i back onto the network and waits until it is connected."""
        me = self.devices[i]
        for j in range(self.count):
            if j != i and j not in self._paused and j not in self._stopped:
                me.api("POST", "/rest/system/resume", {"device": self.devices[j].id})
                self.devices[j].api("POST", "/rest/system/resume", {"device": me.id})
        self._paused.discard(i)
        self.wait_connected(timeout)

    def stop_device(self, i):
        """Shuts device i's Syncthing down, as a machine switched off: nothing
        is scanned there until start_device(i)."""
        self.devices[i].stop()
        self._stopped.add(i)

    def start_device(self, i, timeout=30):
        """Starts device i's Syncthing again and waits until it is connected;
        it scans its folder on start, so edits made meanwhile are found."""
        device = self.devices[i]
        device.start()
        self._wait_api(device, time.monotonic() + timeout)
        self._stopped.discard(i)
        self.wait_connected(timeout)


# Self-check ----------------------------------------------------------------

def _write(path, data):
    # As a program saving a file would: the whole new contents at once.
    Path(path).write_bytes(data)


def main():
    begun = time.monotonic()
    with SyncGroup(2) as sync:
        print("started and connected in %.1f s: device0 %s, device1 %s" % (
            sync.startup_s, sync.short_id(0), sync.short_id(1)))

        # A file written on one device arrives on the other. Just written,
        # it is neither scanned nor on the other device, and the group says so.
        _write(sync.folder(0) / "mp3.txt", b"Alpha\nBravo\n")
        problems = sync.unsettled()
        assert any("not scanned yet" in p for p in problems), problems
        assert any("differ" in p for p in problems), problems
        took = sync.wait_in_sync()
        print("first file in sync after %.1f s" % took)
        assert (sync.folder(1) / "mp3.txt").read_bytes() == b"Alpha\nBravo\n"
        assert sync.conflict_copies(0) == []

        # Two edits at once on connected devices: both are scanned before
        # either sees the other's, so Syncthing keeps both. The later edit
        # keeps the name; the earlier one becomes a copy, made on the device
        # that lost and named after the device whose edit replaced it.
        _write(sync.folder(0) / "mp3.txt", b"Alpha\nBravo\nCharlie from 0\n")
        time.sleep(0.05)
        _write(sync.folder(1) / "mp3.txt", b"Alpha\nBravo\nDelta from 1\n")
        took = sync.wait_in_sync()
        files = sync.files(0)
        print("after a concurrent edit, in sync after %.1f s: %s" % (took, sorted(files)))
        copies = sync.conflict_copies(0)
        assert copies == sync.conflict_copies(1) and len(copies) == 1, files
        first = CONFLICT_NAME.match(copies[0])
        assert first.group("stem") == "mp3" and first.group("ext") == ".txt", copies
        assert files["mp3.txt"] == b"Alpha\nBravo\nDelta from 1\n", files
        assert files[copies[0]] == b"Alpha\nBravo\nCharlie from 0\n", files
        assert first.group("device") == sync.short_id(1), (copies, sync.short_id(1))

        # Edits while device 1 is off the network, then it comes back.
        sync.pause(1)
        _write(sync.folder(1) / "mp3.txt", b"Alpha\nBravo\nEcho offline on 1\n")
        time.sleep(0.05)
        _write(sync.folder(0) / "mp3.txt", b"Alpha\nBravo\nFoxtrot on 0\n")
        for i in (0, 1):
            sync.wait_in_sync(group=[i])   # each side has scanned its own edit
        # Apart, the two never agree, and waiting for them says so.
        try:
            sync.wait_in_sync(timeout=3, group=[0, 1])
        except SyncError as e:
            assert "differ" in str(e), e
        else:
            raise AssertionError("devices apart with different files counted as in sync")
        resumed = time.monotonic()
        sync.resume(1)
        took = sync.wait_in_sync()
        files = sync.files(0)
        print("after offline edits, reconnected and in sync after %.1f s: %s" % (
            time.monotonic() - resumed, sorted(files)))
        copies = sync.conflict_copies(0)
        assert copies == sync.conflict_copies(1) and len(copies) == 2, files
        assert files["mp3.txt"] == b"Alpha\nBravo\nFoxtrot on 0\n", files
        second = [c for c in copies if c != first.group(0)]
        assert files[second[0]] == b"Alpha\nBravo\nEcho offline on 1\n", files
        assert CONFLICT_NAME.match(second[0]).group("device") == sync.short_id(0), (copies, sync.short_id(0))

        # Two edits at once of a conflict copy: Syncthing makes no copy of a
        # copy; the earlier edit is simply replaced.
        _write(sync.folder(0) / first.group(0), b"copy edited on 0\n")
        time.sleep(0.05)
        _write(sync.folder(1) / first.group(0), b"copy edited on 1\n")
        took = sync.wait_in_sync()
        files = sync.files(0)
        print("after a concurrent edit of a copy, in sync after %.1f s: %s" % (took, sorted(files)))
        assert sync.conflict_copies(0) == copies, files
        assert files[first.group(0)] == b"copy edited on 1\n", files
        base = sync.base
    assert not base.exists()
    print("self-check passed in %.1f s" % (time.monotonic() - begun))


if __name__ == "__main__":
    main()
