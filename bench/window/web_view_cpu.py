"""CPU time of the web view's processes (WebKit's web, network and GPU
processes) on this X display, from /proc."""
import os

TICK = os.sysconf("SC_CLK_TCK")
WEB_VIEW = ("WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces")


def environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


def web_view_cpu_seconds():
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        if comm.startswith(WEB_VIEW) and os.environ.get("DISPLAY") in environ_of(pid):
            fields = stat[stat.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICK
