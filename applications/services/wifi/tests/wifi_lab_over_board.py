#!/usr/bin/env python3
"""Wi-Fi in lab mode (as root): a running board and firmware in their namespace, dnsmasq and the
peers in the access point's namespace.

Usage: wifi_lab_over_board.py <korvane-board> <korvane>

Helpers it runs inside the access point's namespace itself:
    wifi_lab_over_board.py --hostile IFACE MAC   forged DHCP replies to the next DISCOVER of MAC
    wifi_lab_over_board.py --flood IFACE MAC SECONDS   1019-byte frames to MAC, bounded in time and count
"""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "board", "lab"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cli", "tests"))
from device_session import Checks  # noqa: E402
from lab_session import LabDevice, require_lab  # noqa: E402

PASSPHRASE = "secret123"
WIFI_SETTINGS = "apps_data/wifi/settings.json"
NAME_SETTINGS = "apps_data/device_name/settings.json"
COOKIE = bytes([99, 130, 83, 99])
FLOOD_MAX_FRAMES = 2_000_000


def dhcp_settings(management="dhcp", address="0.0.0.0", gateway="0.0.0.0"):
    return ('{"version":1,"values":{"credentials":{"ssid":"Home","passphrase":"%s","security":"wpa2"},'
            '"ip_config":{"management":"%s","ipv4":{"address":"%s","mask":"255.255.255.0","gateway":"%s"}}}}'
            % (PASSPHRASE, management, address, gateway))


# --- frames ----------------------------------------------------------------------------------------

def mac_bytes(text):
    return bytes(int(part, 16) for part in text.split(":"))


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def dhcp_reply(to_mac, xid, chaddr, yiaddr, cookie=COOKIE, options=None):
    """An OFFER from 10.0.3.1 as a whole Ethernet frame; `options` replaces the option bytes."""
    if options is None:
        options = bytes([53, 1, 2, 54, 4, 10, 0, 3, 1, 51, 4, 0, 0, 0x0E, 0x10, 1, 4, 255, 255, 255, 0, 255])
    bootp = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 2, 1, 6, 0, xid, 0, 0, bytes(4), socket.inet_aton(yiaddr),
                        bytes(4), bytes(4), chaddr + bytes(10), bytes(64), bytes(128)) + cookie + options
    udp = struct.pack("!HHHH", 67, 68, 8 + len(bootp), 0) + bootp
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, socket.inet_aton("10.0.3.1"),
                     socket.inet_aton("255.255.255.255"))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return to_mac + bytes([2, 0, 0, 0, 3, 1]) + b"\x08\x00" + ip + udp


def discover_of(frame, mac):
    """The xid of a DHCP DISCOVER that `mac` sent, or None."""
    if len(frame) < 14 + 20 + 8 + 240 or frame[6:12] != mac or frame[12:14] != b"\x08\x00":
        return None
    ihl = (frame[14] & 15) * 4
    udp = 14 + ihl
    if frame[23] != 17 or struct.unpack("!H", frame[udp + 2:udp + 4])[0] != 67:
        return None
    return struct.unpack("!I", frame[udp + 12:udp + 16])[0]


def hostile(interface, mac_text):
    mac = mac_bytes(mac_text)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    s.bind((interface, 0))
    s.settimeout(1)
    deadline = time.monotonic() + 40
    xid = None
    while xid is None and time.monotonic() < deadline:
        try:
            xid = discover_of(s.recv(4096), mac)
        except socket.timeout:
            pass
    if xid is None:
        print("no DISCOVER seen")
        return 1
    good = dhcp_reply(mac, xid, mac, "10.0.3.66")
    bootp_end = len(good)
    replies = [
        good[:14 + 20 + 8 + 200],                                                # truncated
        dhcp_reply(mac, xid, mac, "10.0.3.66", options=bytes([53, 1, 2, 51, 200, 0, 0])),  # option past the end
        dhcp_reply(mac, xid, mac, "10.0.3.66", cookie=bytes(4)),                 # no cookie
        dhcp_reply(mac, xid ^ 0x5A5A5A5A, mac, "10.0.3.66"),                     # foreign xid
        dhcp_reply(mac, xid, bytes([2, 9, 9, 9, 9, 9]), "10.0.3.66"),            # foreign chaddr
        dhcp_reply(mac, xid, mac, "0.0.0.0"),                                    # offering 0.0.0.0
    ]
    for reply in replies:
        s.send(reply)
    print(f"sent {len(replies)} forged replies to xid {xid:08x} ({bootp_end} bytes each when whole)")
    return 0


def flood(interface, mac_text, seconds):
    """1019-byte frames of an unknown EtherType to `mac` for `seconds`, at most FLOOD_MAX_FRAMES."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((interface, 0))
    frame = mac_bytes(mac_text) + bytes([2, 0, 0, 0, 3, 2]) + b"\x88\xb5" + bytes(1005)
    sent = refused = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and sent + refused < FLOOD_MAX_FRAMES:
        try:
            s.send(frame)
            sent += 1
        except OSError:
            refused += 1
            time.sleep(0.0005)
    print(f"sent {sent} refused {refused}")
    return 0


def discover_host_names(pcap_path):
    """Option 12 of every DHCP DISCOVER in a capture, in order."""
    names = []
    try:
        data = open(pcap_path, "rb").read()
    except OSError:
        return names
    pos = 24
    while pos + 16 <= len(data):
        length = struct.unpack("<I", data[pos + 8:pos + 12])[0]
        frame = data[pos + 16:pos + 16 + length]
        pos += 16 + length
        if len(frame) < 14 + 20 + 8 + 240 or frame[12:14] != b"\x08\x00":
            continue
        ihl = (frame[14] & 15) * 4
        bootp = frame[14 + ihl + 8:]
        if bootp[0] != 1 or bootp[236:240] != COOKIE:
            continue
        options, at, kind, name = bootp[240:], 0, None, None
        while at + 1 < len(options) and options[at] != 255:
            if options[at] == 0:
                at += 1
                continue
            code, size = options[at], options[at + 1]
            value = options[at + 2:at + 2 + size]
            if code == 53 and size == 1:
                kind = value[0]
            elif code == 12:
                name = value.decode(errors="replace")
            at += 2 + size
        if kind == 1:
            names.append(name)
    return names


# --- the scenario ----------------------------------------------------------------------------------

def main(board, firmware):
    require_lab("wifi_lab_over_board", ("tcpdump", "iperf", "nc", "ping"))
    checks = Checks()
    me = os.path.abspath(__file__)
    with LabDevice(board, firmware, {WIFI_SETTINGS: dhcp_settings()}) as lab:
        capture = os.path.join(lab.folder, "dhcp.pcap")
        lab.spawn("lan", "tcpdump", "-i", "ap0", "-U", "-n", "-w", capture, "udp port 67 or udp port 68")
        lab.ctl({"cmd": "wifi_networks", "ssid": "Home", "passphrase": PASSPHRASE, "security": "wpa2"})
        mac = lab.wifi_mac()

        def connected(offset, timeout=60):
            found = lab.wait_log(r"IPv4 address:\s+([0-9.]+)", offset, timeout)
            return found.group(1) if found else None

        def reboot_u5():
            lab.fw("nc", "-N", "127.0.0.1", "23", input=b"power reboot u5\r", timeout=30)

        # A lease for the reported MAC, on the interface and in the kernel.
        offset = lab.log_size()
        lab.reset()
        address = lab.wait_lease(mac)
        checks.expect(address is not None, f"dnsmasq leases an address to {mac}")
        checks.expect(connected(offset) == address, "the firmware reports the leased address")
        wl_address, wl_up = lab.interface("fw", "WL")
        checks.expect(wl_address == address and wl_up, f"WL carries it and is up ({wl_address}, {wl_up})")
        checks.expect("default via 10.0.3.1 dev WL" in lab.fw("ip", "route").stdout.decode(), "default route via WL")

        # Reachable from the access point's side; the command line only at the loopback address.
        checks.expect(lab.lan("ping", "-c", "2", "-W", "2", address).returncode == 0, "ping from lan")
        from_lan = lab.lan("nc", "-N", "-w", "5", address, "23", input=b"uptime\r", timeout=20)
        checks.expect(from_lan.returncode == 0 and b"Uptime" not in from_lan.stdout,
                      "the command line takes the connection from Wi-Fi and closes it without a shell")
        checks.expect("Uptime:" in lab.cli("uptime"), "uptime at the firmware's loopback address")

        # The radio loses the network and finds it again: Reconnecting, then Connected, same address.
        offset = lab.log_size()
        lab.ctl({"cmd": "wifi_event", "event": "lost"})
        checks.expect(lab.wait_log(r'Disconnected from "Home", trying to reconnect', offset, 10), "lost: Reconnecting")
        checks.expect(lab.interface("fw", "WL")[0] is None, "lost: WL has no address")
        offset = lab.log_size()
        lab.ctl({"cmd": "wifi_event", "event": "back"})
        checks.expect(lab.wait_log(r'Reconnected to "Home"', offset, 10), "back: reconnecting")
        checks.expect(connected(offset, 30) == address, "back: Connected with the same address")

        # Given up: Disconnected, so a shutdown has nothing to disconnect; after the reboot the
        # saved network connects by itself.
        lab.ctl({"cmd": "wifi_event", "event": "lost"})
        lab.ctl({"cmd": "wifi_event", "event": "abandoned"})
        time.sleep(0.5)
        disconnects = lab.ctl({"cmd": "wifi_status"})["requests"]["disconnect"]
        offset = lab.log_size()
        reboot_u5()
        checks.expect(connected(offset) == address, "after a reboot the saved network connects by itself")
        checks.expect(lab.ctl({"cmd": "wifi_status"})["requests"]["disconnect"] == disconnects,
                      "abandoned: Disconnected (the shutdown sent no Disconnect)")

        # A new name and a reboot: the shutdown disconnects first, the next DISCOVER names the device.
        lab.write_card(NAME_SETTINGS, '{"version":1,"values":{"name":"Kitchen"}}')
        offset = lab.log_size()
        reboot_u5()
        checks.expect(connected(offset) == address, "connected again after the rename")
        log = lab.log_since(offset)
        checks.expect(lab.ctl({"cmd": "wifi_status"})["requests"]["disconnect"] == disconnects + 1,
                      "the shutdown sent a Disconnect")
        checks.expect(log.find("Disconnecting") != -1 and log.find("Disconnecting") < log.find("Initializing"),
                      "the Disconnect went out before the firmware restarted")

        # Forged replies from the access point's side are ignored; the real lease still comes.
        os.kill(lab.dnsmasq_pid(), signal.SIGSTOP)
        offset = lab.log_size()
        lab.reset()
        forged = lab.lan(sys.executable, me, "--hostile", "ap0", mac, timeout=60)
        os.kill(lab.dnsmasq_pid(), signal.SIGCONT)
        checks.expect(forged.returncode == 0, "forged replies sent: " + forged.stdout.decode().strip())
        checks.expect(connected(offset) == address, "the real lease comes after the forged replies")
        checks.expect("10.0.3.66" not in lab.log_since(offset), "no forged address taken")

        # No DHCP server: ConfigurationFailed at 30 s; the co-processor's reports and the keys are
        # served meanwhile.
        os.kill(lab.dnsmasq_pid(), signal.SIGSTOP)
        try:
            offset = lab.log_size()
            lab.reset()
            waiting = lab.wait_log(r"Waiting for IP configuration", offset, 60)
            started = time.monotonic()
            checks.expect(waiting is not None, "the firmware waits for its configuration")
            for event in ("lost", "back", "lost", "back", "lost"):
                checks.expect(lab.ctl({"cmd": "wifi_event", "event": event})["ok"], f"wifi_event {event}")
            keys = lab.log_size()
            lab.ctl({"cmd": "switch", "position": "apps"})
            checks.expect(lab.wait_log(r"\[Loader\].*Starting", keys, 5), "a switch move meanwhile is handled at once")
            failed = lab.wait_log(r"Failed to receive IP configuration", offset, 45)
            elapsed = time.monotonic() - started
            checks.expect(failed is not None and 28 <= elapsed <= 40, f"ConfigurationFailed at 30 s ({elapsed:.1f} s)")
            checks.expect(lab.wait_log(r"Disconnecting", offset, 10), "the connection is undone")
        finally:
            os.kill(lab.dnsmasq_pid(), signal.SIGCONT)

        # A static configuration.
        lab.write_card(WIFI_SETTINGS, dhcp_settings("static", "10.0.3.50", "10.0.3.1"))
        offset = lab.log_size()
        lab.reset()
        checks.expect(connected(offset) == "10.0.3.50", "the static address is taken")
        checks.expect(lab.lan("ping", "-c", "2", "-W", "2", "10.0.3.50").returncode == 0, "and answers a ping")

        # A frame too short for Ethernet: dropped and counted, the link stays up.
        offset = lab.log_size()
        lab.ctl({"cmd": "wifi_fault", "frame": "short"})
        checks.expect(lab.wait_log(r"frame of 10 bytes dropped", offset, 10), "a 10-byte frame is dropped")
        checks.expect(lab.ctl({"cmd": "coprocessor"})["link"] == "up", "the link stays up")

        # A flood from the access point's side: the board keeps fewer than 8 frames waiting, drops
        # are logged at most once a second, keys work, TCP goes on afterwards.
        lab.spawn("fw", "iperf", "-s", "-p", "5201")
        offset = lab.log_size()
        most_waiting = 0
        flooding = subprocess.Popen(["ip", "netns", "exec", lab.ns("lan"), sys.executable, me, "--flood", "ap0", mac,
                                     "5"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        start = time.monotonic()
        switched = None
        while flooding.poll() is None and time.monotonic() - start < 30:
            most_waiting = max(most_waiting, lab.ctl({"cmd": "wifi_status"})["frames_waiting_credit"])
            if switched is None and time.monotonic() - start > 2:
                switched = lab.log_size()
                lab.ctl({"cmd": "switch", "position": "settings"})
            time.sleep(0.05)
        flood_output = flooding.communicate(timeout=30)[0].decode().strip()
        checks.expect(most_waiting < 8, f"the board keeps fewer than 8 frames waiting ({most_waiting})")
        checks.expect(switched is not None and lab.wait_log(r"\[Loader\].*Starting", switched, 5),
                      "a switch move during the flood is handled")
        drops = len(re.findall(r"dropped|failed with error|pbuf_alloc failed", lab.log_since(offset)))
        checks.expect(drops <= 8, f"drop lines at most once a second ({drops} in the flood: {flood_output})")
        tcp = lab.lan("iperf", "-c", "10.0.3.50", "-p", "5201", "-n", "1M", timeout=60)
        checks.expect(tcp.returncode == 0 and b"MBytes" in tcp.stdout, "TCP goes on after the flood")

        checks.expect(PASSPHRASE not in lab.log_text(), "no passphrase in the log")
        time.sleep(0.5)
        names = discover_host_names(capture)
        checks.expect("KUVO Bar" in names, f"DISCOVERs carry \"KUVO Bar\" ({names})")
        checks.expect("KUVO Bar Kitchen" in names, "after the rename and a reboot: \"KUVO Bar Kitchen\"")
        print(f"lease {address}; flood: {flood_output}, most frames waiting {most_waiting}, drop lines {drops}; "
              f"DISCOVER host names {sorted(set(n for n in names if n))}")
        status = checks.report("wifi_lab_over_board")
        if status:
            print("--- board and firmware\n" + "".join(lab.log_text().splitlines(keepends=True)[-60:]))
    return status


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "--hostile":
        sys.exit(hostile(sys.argv[2], sys.argv[3]))
    if len(sys.argv) >= 5 and sys.argv[1] == "--flood":
        sys.exit(flood(sys.argv[2], sys.argv[3], float(sys.argv[4])))
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
