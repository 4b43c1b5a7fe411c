"""Small real Wayland desktops for end-to-end tests, each in the test's own runtime folder with a private session bus
and a notification server. WaylandDesktop: the Sway compositor on its headless backend, its bar with a tray
(StatusNotifierItem, as KDE Plasma has) or without one (as GNOME has by default), dunst showing notifications, and a
terminal (foot) that holds the keyboard and records every byte typed. Keys are typed with wtype through the
compositor's virtual keyboard, as from a real keyboard; which window has the keyboard is read from the compositor's
own tree (swaymsg). WestonDesktop: weston's desktop shell on its headless backend, no tray, and the test's own
notification server (weston has no room for dunst). Everything ends with the test."""

import json
import os
import shutil
import subprocess
import sys
import time

from program_harness import stop_processes, wait_until

TOOLS = ["sway", "swaybar", "swaymsg", "foot", "wtype", "grim", "dbus-daemon", "dunst", "dunstctl", "unshare"]
WESTON_TOOLS = ["weston", "weston-screenshooter", "dbus-daemon"]
NOTIFICATION_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notification_server.py")
# Debian's Python, which python3-dbus and python3-gi serve (the tests' own interpreter may be another one).
SYSTEM_PYTHON = "/usr/bin/python3"

SWAY_CONFIG = """output HEADLESS-1 resolution 1920x1080
default_border normal
# Sway's default: a window that asks to be activated is only marked urgent.
focus_on_window_activation urgent
bar {
    position top
    status_command while true; do echo desk; sleep 60; done
    tray_output TRAY
}
"""

DUNSTRC = """[global]
    font = DejaVu Sans 10
    width = 420
    height = 300
    origin = top-right
    offset = 10x40
    max_icon_size = 160
    icon_position = left
    format = "<b>%s</b>\\n%b"
"""

# The terminal's program: every byte typed into the terminal, as it comes, into a file.
RECORDER = r"""
import os, sys, tty
tty.setraw(0)
with open(sys.argv[1], "ab", buffering=0) as f:
    while True:
        data = os.read(0, 64)
        if not data:
            break
        f.write(data)
"""


def missing_tools(weston=False):
    missing = [tool for tool in (WESTON_TOOLS if weston else TOOLS) if not shutil.which(tool)]
    if weston and subprocess.run([SYSTEM_PYTHON, "-c", "import dbus, gi"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode != 0:
        missing.append("python3-dbus, python3-gi")
    return missing


class _Session:
    """What every desktop here has: its folder, a home, a private session bus; `env` is what a client needs."""

    def __init__(self, folder, runtime):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.runtime = runtime
        self.procs = []
        self.logs = []
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, ".config", "dunst"), exist_ok=True)
        with open(os.path.join(home, ".config", "dunst", "dunstrc"), "w") as f:
            f.write(DUNSTRC)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "XAUTHORITY")}
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], "dbus",
                          stdout=subprocess.PIPE)
        self.bus = bus.stdout.readline().decode().strip()
        assert self.bus, "the session bus gave no address"
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        self.notification_log = None

    def _wait_socket(self, before):
        socket = wait_until("the compositor's socket", lambda: [n for n in set(os.listdir(self.runtime)) - before
                                                                 if n.startswith("wayland-") and "." not in n], 20)
        self.env["WAYLAND_DISPLAY"] = socket[0]

    def _start_notifications(self, server):
        if server == "dunst":
            self._start(["dunst"], "dunst")
        else:
            self.notification_log = os.path.join(self.folder, "notifications.jsonl")
            self._start([SYSTEM_PYTHON, "-B", NOTIFICATION_SERVER, self.notification_log], "notification-server")
        wait_until("the notification server", lambda: self._owned("org.freedesktop.Notifications"), 20)

    def _start(self, command, name, env=None, **popen):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        self.logs.append(log)
        popen.setdefault("stdout", log)
        proc = subprocess.Popen(command, env=env or self.env, stderr=log, stdin=subprocess.DEVNULL, **popen)
        self.procs.append(proc)
        return proc

    def run(self, *command, check=False):
        result = subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"{command}: {result.stdout.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def _owned(self, name):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        return "boolean true" in out

    def close(self):
        stop_processes(self.procs, self.logs)

    # --- notifications

    def notifications(self):
        """What the test's notification server was asked, in order: dicts with "notify" (the id), summary, body,
        actions, hints, timeout; or "closed" (the id)."""
        assert self.notification_log, "dunst shows the notifications here"
        with open(self.notification_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def shown_notifications(self):
        """The notifications up now, the latest Notify of each: by the test's server's record, or dunst's count."""
        if not self.notification_log:
            count = self.run("dunstctl", "count", "displayed").strip()
            return [{}] * int(count) if count.isdigit() else []
        shown = {}
        for record in self.notifications():
            if "notify" in record:
                shown[record["notify"]] = record
            else:
                shown.pop(record["closed"], None)
        return list(shown.values())

    def click_notification(self, nid=0, token=""):
        """The user clicks the notification (its default action): the one of id `nid` on the test's server, which
        sends `token` as its activation token first; the newest one on dunst."""
        if not self.notification_log:
            self.run("dunstctl", "action", "0", check=True)
            return
        self.run("dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.Notifications",
                 "/org/freedesktop/Notifications", "org.qorin.TestNotifications.Invoke", f"uint32:{nid}",
                 "string:default", f"string:{token}", check=True)


class WestonDesktop(_Session):
    """Weston's desktop shell, headless and drawn in memory, without a tray, with the test's notification server."""

    def __init__(self, folder, runtime, width=1280, height=1024):
        super().__init__(folder, runtime)
        before = set(os.listdir(runtime))
        # --debug offers the screenshot interface.
        self._start(["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={width}",
                     f"--height={height}", "--idle-time=0", "--debug", "--socket=wayland-weston"], "weston")
        self._wait_socket(before)
        self._start_notifications("test")

    def screenshot(self, path):
        folder = os.path.join(self.folder, "shot")
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.move(os.path.join(folder, os.listdir(folder)[0]), path)
        return path


class WaylandDesktop(_Session):
    """Sway in `runtime` (the clients' XDG_RUNTIME_DIR) with its files in `folder`, its bar with a tray or without,
    dunst or the test's own notification server."""

    def __init__(self, folder, runtime, tray=True, notifications="dunst"):
        super().__init__(folder, runtime)
        config = os.path.join(folder, "sway.cfg")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG.replace("TRAY", "*" if tray else "none"))
        # Sway refuses to run as root; in a user namespace of its own it is nobody, with our rights on files.
        before = set(os.listdir(runtime))
        self._start(["unshare", "--user", "sway", "-c", config], "sway",
                    env=dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"))
        self._wait_socket(before)
        ipc = wait_until("the compositor's control socket",
                         lambda: [n for n in os.listdir(runtime) if n.startswith("sway-ipc.")], 20)
        self.env["SWAYSOCK"] = os.path.join(runtime, ipc[0])
        wait_until("the compositor answering", lambda: "\"major\"" in self.run("swaymsg", "-t", "get_version"), 20)
        if tray:
            wait_until("the tray", lambda: self._owned("org.kde.StatusNotifierWatcher"), 20)
        self._start_notifications(notifications)

    # --- windows and keyboard

    def windows(self):
        """The compositor's windows: dicts with app_id, name (title), focused, urgent, visible, pid."""
        found = []

        def walk(node):
            if node.get("pid"):
                found.append({key: node.get(key) for key in ("app_id", "name", "focused", "urgent", "visible", "pid")})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.run("swaymsg", "-t", "get_tree", check=True)))
        return found

    def window(self, app_id):
        return next((w for w in self.windows() if w["app_id"] == app_id), None)

    def focused(self):
        """The app_id of the window that has the keyboard, or None."""
        return next((w["app_id"] for w in self.windows() if w["focused"]), None)

    def focus(self, app_id):
        """The user clicks into the window of `app_id`."""
        self.run("swaymsg", f'[app_id="{app_id}"] focus', check=True)
        wait_until(f"{app_id} focused", lambda: self.focused() == app_id, 10)

    def _wtype(self, *arguments):
        # Each wtype is a new virtual keyboard: Sway drops a key that follows the keyboard's arrival too closely.
        self.run("wtype", "-s", "200", *arguments, check=True)

    def key(self, *keys):
        """Presses and releases each named key (xkb names: Tab, space, Return) on the virtual keyboard."""
        arguments = []
        for key in keys:
            arguments += ["-k", key, "-s", "60"]
        self._wtype(*arguments)

    def type(self, text):
        self._wtype("-d", "60", text)

    def ctrl(self, key):
        self._wtype("-M", "ctrl", key, "-m", "ctrl")

    def screenshot(self, path):
        self.run("grim", path, check=True)
        return path



class Terminal:
    """Another program the user types in: a terminal (app_id "notes") that has the keyboard and records each byte."""

    APP_ID = "notes"

    def __init__(self, desktop):
        self.desktop = desktop
        self.path = os.path.join(desktop.folder, "typed.bin")
        open(self.path, "wb").close()
        self.proc = desktop._start(["foot", "--app-id", self.APP_ID, "--title", "Notes", sys.executable, "-B", "-c",
                                    RECORDER, self.path], "foot")
        wait_until("the terminal's window", lambda: desktop.window(self.APP_ID), 20)
        desktop.focus(self.APP_ID)
        time.sleep(0.5)  # the recorder puts its terminal into raw mode

    def typed(self):
        with open(self.path, "rb") as f:
            return f.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
