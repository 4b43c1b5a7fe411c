"""What a screen reader sees of a program, through AT-SPI; run on the desktop's session bus.

  atspi_probe.py listen        prints one line per event a screen reader speaks unasked: "EVENT<TAB>ROLE<TAB>NAME"
                               for shown objects and changed names; "listening" once it listens
  atspi_probe.py tree APP      prints the accessible tree of application APP as JSON lines
                               {"window", "role", "name", "depth"}
"""

import json
import sys

import pyatspi


def listen():
    def heard(event):
        try:
            role, name = event.source.getRoleName(), event.source.name
        except Exception:  # the object went away meanwhile
            return
        if event.type.startswith("object:state-changed:showing") and not event.detail1:
            return
        print(f"{event.type}\t{role}\t{name}", flush=True)

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:showing",
                                           "object:property-change:accessible-name")
    print("listening", flush=True)
    pyatspi.Registry.start()


def tree(app_name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != app_name:
            continue

        def walk(node, window, depth):
            for child in node:
                if child is None:
                    continue
                role, name = child.getRoleName(), child.name
                print(json.dumps({"window": window or name, "role": role, "name": name, "depth": depth}))
                if depth < 40:
                    walk(child, window or name, depth + 1)

        walk(app, "", 0)
        return 0
    print(f"no application {app_name}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen()
    else:
        sys.exit(tree(sys.argv[2]))
