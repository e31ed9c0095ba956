#!/usr/bin/env python3
"""Lab mode's network: three namespaces around a board and its firmware (as root).

    lab.py up PREFIX [--dir DIR]    makes PREFIX-fw, PREFIX-lan and PREFIX-usb
    lab.py down PREFIX              stops what `up` started (by pid) and deletes the namespaces

PREFIX is "kv" followed by the pid of the test that owns the lab (kv12345). Before `up` makes
anything, the namespaces and processes of labs whose owner is gone are deleted. When the machine
cannot make the namespaces or their devices (a container without the rights, no TAP driver), `up`
removes what it made and exits with status 77, which the lab tests take as their reason to skip.

- PREFIX-fw: the board and the firmware (`ip netns exec PREFIX-fw korvane-board --lab PREFIX`);
  the persistent TAP "WL" the firmware attaches to, and "EX", one end of a veth pair.
- PREFIX-lan: the access point's side, 10.0.3.0/24: the TAP "ap0" (10.0.3.1/24, MTU 1005) that
  the board's co-processor opens, and dnsmasq on it (DHCP only, 10.0.3.100 to 10.0.3.199, its
  lease file and log in DIR).
- PREFIX-usb: the USB host's side: "usb0", the other end of the veth pair.

Every namespace has its loopback up, IPv6 off and a resolver file of its own
(/etc/netns/NAME/resolv.conf, naming 10.0.3.1, where nothing answers DNS): name look-ups of the
programs inside stay inside the lab. What `up` started is written to
/run/korvane-lab/PREFIX.json, which `down` and later clean-ups read.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

STATE_DIR = "/run/korvane-lab"
PREFIX = re.compile(r"^kv(\d+)$")
SUFFIXES = ("fw", "lan", "usb")
LAN_ADDRESS = "10.0.3.1/24"
LAN_RANGE = "10.0.3.100,10.0.3.199,255.255.255.0,12h"
MTU = 1005
# The exit status of `up` when this machine cannot make namespaces or their devices.
NOT_POSSIBLE = 77


def run(*args, check=True):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def in_ns(ns, *args, check=True):
    return run("ip", "netns", "exec", ns, *args, check=check)


def state_path(prefix):
    return os.path.join(STATE_DIR, prefix + ".json")


def namespaces():
    out = run("ip", "netns", "list", check=False).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def stop_pid(pid, name):
    """Ends `pid` if it still runs the program `name` (a reused pid is left alone)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            if name.encode() not in f.read():
                return
    except OSError:
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.02)
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
    if alive(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def down(prefix):
    try:
        with open(state_path(prefix)) as f:
            state = json.load(f)
    except (OSError, ValueError):
        state = {}
    for name, pid in state.get("pids", {}).items():
        stop_pid(int(pid), name)
    for suffix in SUFFIXES:
        ns = f"{prefix}-{suffix}"
        if ns in namespaces():
            run("ip", "netns", "del", ns, check=False)
        shutil.rmtree(f"/etc/netns/{ns}", ignore_errors=True)
    try:
        os.remove(state_path(prefix))
    except OSError:
        pass


def clean_leftovers():
    prefixes = set()
    for ns in namespaces():
        head = ns.rsplit("-", 1)[0]
        if PREFIX.match(head):
            prefixes.add(head)
    if os.path.isdir(STATE_DIR):
        for name in os.listdir(STATE_DIR):
            if name.endswith(".json") and PREFIX.match(name[:-5]):
                prefixes.add(name[:-5])
    for prefix in sorted(prefixes):
        if not alive(int(PREFIX.match(prefix).group(1))):
            down(prefix)


def make_devices(fw, lan, usb):
    """The namespaces and their devices; what fails here is the machine's lack (no namespaces, no
    TAP or veth devices), not the lab's."""
    for ns in (fw, lan, usb):
        run("ip", "netns", "add", ns)
        in_ns(ns, "ip", "link", "set", "lo", "up")
        for key in ("all", "default"):
            in_ns(ns, "sysctl", "-q", "-w", f"net.ipv6.conf.{key}.disable_ipv6=1")
        os.makedirs(f"/etc/netns/{ns}", exist_ok=True)
        with open(f"/etc/netns/{ns}/resolv.conf", "w") as f:
            f.write("nameserver 10.0.3.1\n")
    in_ns(fw, "ip", "tuntap", "add", "dev", "WL", "mode", "tap")
    in_ns(lan, "ip", "tuntap", "add", "dev", "ap0", "mode", "tap")
    in_ns(lan, "ip", "link", "set", "ap0", "mtu", str(MTU))
    in_ns(lan, "ip", "addr", "add", LAN_ADDRESS, "dev", "ap0")
    in_ns(lan, "ip", "link", "set", "ap0", "up")
    run("ip", "link", "add", "EX", "netns", fw, "type", "veth", "peer", "name", "usb0", "netns", usb)


def up(prefix, folder):
    if not PREFIX.match(prefix):
        sys.exit(f"lab.py: PREFIX must be kv followed by a pid, not {prefix!r}")
    clean_leftovers()
    down(prefix)  # a lab of the same owner left half-made
    os.makedirs(STATE_DIR, exist_ok=True)
    os.makedirs(folder, exist_ok=True)
    fw, lan, usb = (f"{prefix}-{s}" for s in SUFFIXES)
    state = {"prefix": prefix, "dir": folder, "pids": {}}
    try:
        make_devices(fw, lan, usb)
    except (subprocess.CalledProcessError, OSError) as error:
        down(prefix)
        if isinstance(error, subprocess.CalledProcessError):
            error = f"{' '.join(error.cmd)}: {error.stderr.strip()}"
        print(f"lab.py: up {prefix}: lab mode is not possible here: {error}", file=sys.stderr)
        sys.exit(NOT_POSSIBLE)
    try:
        dnsmasq = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"
        process = subprocess.Popen(
            ["ip", "netns", "exec", lan, dnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--port=0",
             "--bind-interfaces", "--interface=ap0", "--except-interface=lo", "--user=root", "--group=root",
             f"--dhcp-range={LAN_RANGE}", "--dhcp-option=3,10.0.3.1", "--dhcp-authoritative", "--no-ping", "--log-dhcp",
             f"--dhcp-leasefile={folder}/dnsmasq.leases", f"--log-facility={folder}/dnsmasq.log",
             f"--pid-file={folder}/dnsmasq.pid"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        # `ip netns exec` execs the program: the pid is dnsmasq's own.
        state["pids"]["dnsmasq"] = process.pid
        with open(state_path(prefix), "w") as f:
            json.dump(state, f)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"{folder}/dnsmasq.pid") and time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError(f"dnsmasq ended at once (status {process.returncode}); see {folder}/dnsmasq.log")
            time.sleep(0.02)
    except (subprocess.CalledProcessError, RuntimeError) as error:
        detail = error.stderr if isinstance(error, subprocess.CalledProcessError) else str(error)
        down(prefix)
        sys.exit(f"lab.py: up {prefix} failed: {detail}")
    return state


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=("up", "down"))
    parser.add_argument("prefix")
    parser.add_argument("--dir", help="where dnsmasq keeps its lease file and log (default /tmp/PREFIX)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("lab.py: lab mode needs root (network namespaces, TAP devices)")
    if args.action == "up":
        state = up(args.prefix, os.path.abspath(args.dir or f"/tmp/{args.prefix}"))
        print(json.dumps(state))
    else:
        down(args.prefix)


if __name__ == "__main__":
    main()
