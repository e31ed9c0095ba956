#!/usr/bin/env python3
"""TCP throughput over the Wi-Fi interface WL in lab mode (as root), beside WL's frame ceiling and a
veth pair between the same namespaces.

Usage: wifi_lab_throughput.py <korvane-board> <korvane> [MiB]

iperf 2 moves MiB (default 64) between the access point's namespace and `iperf -s` (port 5201) in
the firmware's namespace, each direction, over WL and over a veth pair (MTU 1005, 10.0.5.0/24).
The ceiling of each direction is the rate at which a 5 s flood of 1019-byte frames gets through:
from the access point's side counted at WL, and out of WL counted at ap0. Prints one "name value" line per figure; never fails on a figure.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "board", "lab"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from lab_session import LabDevice, require_lab  # noqa: E402

FLOOD_SECONDS = 5
FRAME_BYTES = 1019
DEVICE_LINK_MBPS = 1.1  # MB/s the device's link carries


def iperf(lab, address, mib, reverse):
    args = ["iperf", "-c", address, "-p", "5201", "-n", f"{mib}M", "-y", "C"] + (["-R"] if reverse else [])
    result = lab.lan(*args, timeout=600)
    lines = [line for line in result.stdout.decode().splitlines() if line.count(",") >= 8]
    if result.returncode != 0 or not lines:
        print("iperf failed:", result.stdout.decode()[-400:], file=sys.stderr)
        return 0.0
    return float(lines[-1].split(",")[8]) / 8 / 1e6  # MB/s


def main(board, firmware, mib):
    require_lab("wifi_lab_throughput", ("iperf",))
    settings = ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"secret123","security":"wpa2"}}}')
    with LabDevice(board, firmware, {"apps_data/wifi/settings.json": settings}) as lab:
        lab.ctl({"cmd": "wifi_networks", "ssid": "Home", "passphrase": "secret123", "security": "wpa2"})
        mac = lab.wifi_mac()
        lab.reset()
        address = lab.wait_lease(mac)
        if address is None or lab.wait_log(r"Connection success", 0, 60) is None:
            print("no lease: no figures", file=sys.stderr)
            return 1
        subprocess_ok = lab.fw("ip", "link", "add", "bm0", "type", "veth", "peer", "name", "bm1", "netns", lab.ns("lan"))
        for suffix, name, own in (("fw", "bm0", "10.0.5.1/24"), ("lan", "bm1", "10.0.5.2/24")):
            lab.run_in(suffix, "ip", "link", "set", name, "mtu", "1005")
            lab.run_in(suffix, "ip", "addr", "add", own, "dev", name)
            lab.run_in(suffix, "ip", "link", "set", name, "up")
        if subprocess_ok.returncode != 0:
            print("no veth pair:", subprocess_ok.stdout.decode(), file=sys.stderr)
        lab.spawn("fw", "iperf", "-s", "-p", "5201")
        time.sleep(0.5)

        figures = {}
        figures["wl_lan_to_fw_MBps"] = iperf(lab, address, mib, False)
        figures["wl_fw_to_lan_MBps"] = iperf(lab, address, mib, True)
        figures["veth_lan_to_fw_MBps"] = iperf(lab, "10.0.5.1", mib, False)
        figures["veth_fw_to_lan_MBps"] = iperf(lab, "10.0.5.1", mib, True)

        ap_mac = lab.lan("cat", "/sys/class/net/ap0/address").stdout.decode().strip()
        flood = os.path.join(HERE, "..", "tests", "wifi_lab_over_board.py")
        # Each direction's ceiling: a flood into WL counted at WL, and one out of WL counted at ap0.
        for direction, source, interface, target, counted_in, counted_at in (
                ("lan_to_fw", "lan", "ap0", mac, "fw", "WL"), ("fw_to_lan", "fw", "WL", ap_mac, "lan", "ap0")):
            before = lab.counter(counted_in, counted_at, "rx_packets")
            start = time.monotonic()
            lab.run_in(source, sys.executable, flood, "--flood", interface, target, str(FLOOD_SECONDS), timeout=60)
            time.sleep(0.2)
            elapsed = time.monotonic() - start
            frames = lab.counter(counted_in, counted_at, "rx_packets") - before
            figures[f"wl_ceiling_{direction}_frames_per_s"] = frames / elapsed
            ceiling = frames / elapsed * FRAME_BYTES / 1e6
            figures[f"wl_ceiling_{direction}_MBps"] = ceiling
            tcp = figures[f"wl_{direction}_MBps"]
            figures[f"wl_tcp_to_ceiling_{direction}"] = tcp / ceiling if ceiling else 0.0
            figures[f"wl_to_veth_{direction}"] = tcp / max(figures[f"veth_{direction}_MBps"], 1e-9)
            figures[f"target_met_{direction}"] = 1.0 if tcp >= 0.5 * ceiling and tcp >= DEVICE_LINK_MBPS else 0.0
        for name, value in figures.items():
            print(f"{name} {value:.3f}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 64))
