"""A small real desktop for end-to-end tests: an X server (Xvfb), a window manager (openbox), a tray (trayer), a
private session bus with a notification server (dunst), and a plain X client (xev) that holds the keyboard focus
and records what it is typed. Everything is started inside the test's own namespaces and ends with it."""

import os
import re
import shutil
import subprocess
import time

from program_harness import stop_processes, wait_until

TOOLS = ["Xvfb", "openbox", "trayer", "dbus-daemon", "dunst", "xdotool", "xev", "xprop", "ffmpeg"]

DUNSTRC = """[global]
    font = DejaVu Sans 10
    width = 420
    height = 300
    origin = top-right
    offset = 10x40
    max_icon_size = 160
    icon_position = left
    format = "<b>%s</b>\\n%b"
[urgency_critical]
    timeout = 0
"""


def missing_tools():
    return [tool for tool in TOOLS if not shutil.which(tool)]


class Desktop:
    """The desktop at `width`x`height`; `env` is what a program needs to appear on it."""

    def __init__(self, folder, width=1920, height=1080):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.procs = []
        self.logs = []
        read, write = os.pipe()
        self.xvfb = self._start(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
                                 "-nolisten", "tcp", "-noreset"], "xvfb", pass_fds=(write,))
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        assert number, "Xvfb gave no display number"
        self.display = ":" + number
        home = os.path.join(folder, "home")
        os.makedirs(os.path.join(home, ".config", "dunst"), exist_ok=True)
        with open(os.path.join(home, ".config", "dunst", "dunstrc"), "w") as f:
            f.write(DUNSTRC)
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("XAUTHORITY", None)

        self._start(["openbox", "--sm-disable"], "openbox")
        wait_until("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root"), 20)
        self._start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                     "--SetDockType", "true", "--transparent", "false", "--tint", "0x303030"], "trayer")
        wait_until("the tray", lambda: self.run("xdotool", "search", "--classname", "trayer").strip(), 20)
        time.sleep(0.5)  # the tray's selection follows its window

        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], "dbus", stdout=subprocess.PIPE)
        self.bus = bus.stdout.readline().decode().strip()
        assert self.bus, "the session bus gave no address"
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        self._start(["dunst"], "dunst")
        wait_until("the notification server", self._notifications_owned, 20)

    def _start(self, command, name, **popen):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        self.logs.append(log)
        popen.setdefault("stdout", log)
        proc = subprocess.Popen(command, env=getattr(self, "env", None), stderr=log, stdin=subprocess.DEVNULL,
                                **popen)
        self.procs.append(proc)
        return proc

    def run(self, *command, check=False):
        result = subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"{command}: {result.stdout.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def _notifications_owned(self):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.Notifications"], env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout.decode()
        return "boolean true" in out

    # --- windows and keyboard

    def windows(self, name):
        """The ids of the mapped windows whose title matches the regular expression `name`."""
        out = self.run("xdotool", "search", "--onlyvisible", "--name", name)
        # A window that goes while xdotool looks at it makes it print an X error among the ids.
        return [int(line) for line in out.splitlines() if line.strip().isdigit()]

    def focused(self):
        out = self.run("xdotool", "getwindowfocus").strip()
        return int(out) if out.isdigit() else 0

    def active(self):
        out = self.run("xdotool", "getactivewindow").strip()
        return int(out) if out.isdigit() else 0

    def title(self, window):
        return self.run("xdotool", "getwindowname", str(window)).strip()

    def net_wm_state(self, window):
        return self.run("xprop", "-id", str(window), "_NET_WM_STATE")

    def stacking(self):
        """The client windows from bottom to top, as the window manager stacks them."""
        out = self.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", str(window), check=True)

    def type(self, text):
        """Types into whatever window has the keyboard focus, as a person at the keyboard would."""
        self.run("xdotool", "type", "--delay", "60", text, check=True)

    def key(self, *keys):
        self.run("xdotool", "key", "--delay", "60", *keys, check=True)

    def click(self, x, y, button=1):
        self.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button), check=True)

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def tray_icon(self, wm_class):
        """The centre (x, y) on the screen of the tray icon of the program of WM class `wm_class`, or None."""
        pattern = re.compile(r'0x[0-9a-f]+ "[^"]*": \("[^"]*" "([^"]*)"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)')
        for line in self.run("xwininfo", "-root", "-tree").splitlines():
            found = pattern.search(line)
            # The icon is a small window embedded in the tray, the program's other windows are large.
            if found and found.group(1) == wm_class and int(found.group(2)) <= 64 and int(found.group(3)) <= 64:
                width, height, x, y = (int(v) for v in found.groups()[1:])
                if x >= 0 and y >= 0:
                    return x + width // 2, y + height // 2
        return None

    def screenshot(self, path):
        """The whole screen as a PNG file."""
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.display, "-frames:v", "1",
                        path], env=self.env, check=True, stdin=subprocess.DEVNULL, timeout=60)
        return path

    def close(self):
        stop_processes(self.procs, self.logs)


class FocusHolder:
    """Another program the user types in: an xev window that has the keyboard focus and records each key."""

    def __init__(self, desktop, name="Notes"):
        self.desktop = desktop
        self.path = os.path.join(desktop.folder, "typed.txt")
        self.out = open(self.path, "wb")
        self.proc = subprocess.Popen(["xev", "-name", name, "-geometry", "600x300+80+620", "-event", "keyboard"],
                                     env=desktop.env, stdout=self.out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.window = wait_until("the other program's window", lambda: (w := desktop.windows(f"^{name}$")) and w[0],
                                 20)
        desktop.activate(self.window)

    def typed(self):
        """The text that reached this window (key presses only)."""
        with open(self.path, encoding="utf-8", errors="replace", newline="") as f:
            events = f.read().split("\n\n")
        keys = []
        for event in events:
            if not event.lstrip().startswith("KeyPress"):
                continue
            found = re.search(r'XLookupString gives 1 bytes: \([0-9a-f]+\) "(.)"', event)
            if found:
                keys.append(found.group(1))
        return "".join(keys)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.out.close()
