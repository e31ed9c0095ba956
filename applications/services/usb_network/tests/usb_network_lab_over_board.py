#!/usr/bin/env python3
"""The USB network in lab mode (as root): a running board and firmware in their namespace; the
USB host's side ("usb0", PREFIX-usb) with udhcpc, macvlan clients, python3-zeroconf and raw
sockets as its peers.

Usage: usb_network_lab_over_board.py <korvane-board> <korvane>

Helpers it runs inside PREFIX-usb itself:
    usb_network_lab_over_board.py --bad IFACE       the table of broken DHCP and mDNS messages
    usb_network_lab_over_board.py --request IFACE MAC ADDRESS   a REQUEST for ADDRESS: "reply" or "none"
    usb_network_lab_over_board.py --zeroconf        resolves the device and its web service (python3-zeroconf)
"""
import json
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "board", "lab"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "cli", "tests"))
from device_session import Checks  # noqa: E402
from lab_session import LabDevice, require_lab  # noqa: E402

NAME = "usb_network_lab_over_board"
COOKIE = bytes([99, 130, 83, 99])
# The Debian interpreter that python3-zeroconf is installed for.
SYSTEM_PYTHON = "/usr/bin/python3"
UDHCPC_SCRIPT = """#!/bin/sh
echo "$1 ip=$ip subnet=$subnet lease=$lease domain=$domain router=$router dns=$dns" >> "$LEASE_LOG"
case "$1" in
  bound|renew) ip addr replace "$ip/$mask" dev "$interface" ;;
  deconfig) ip addr flush dev "$interface" ;;
esac
"""
FLOOD_DISCOVERS = 10000
HTTP_PORT = 8080


# --- frames ----------------------------------------------------------------------------------------

def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def bootp(mac, xid, ciaddr=bytes(4)):
    return struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0, ciaddr, bytes(4), bytes(4), bytes(4),
                       mac + bytes(10), bytes(64), bytes(128))


def frame(mac, payload):
    """A broadcast UDP datagram from 0.0.0.0:68 to port 67 as a whole Ethernet frame."""
    udp = struct.pack("!HHHH", 68, 67, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes(4), b"\xff" * 4)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\xff" * 6 + mac + b"\x08\x00" + ip + udp


def reply_for(packet, xid):
    """The DHCP message type of a server reply with `xid` in a received frame, else None."""
    if len(packet) < 14 + 20 + 8 + 240 or packet[12:14] != b"\x08\x00" or packet[23] != 17:
        return None
    ihl = (packet[14] & 0x0F) * 4
    udp = 14 + ihl
    if struct.unpack("!H", packet[udp:udp + 2])[0] != 67:
        return None
    b = packet[udp + 8:]
    if b[0] != 2 or struct.unpack("!I", b[4:8])[0] != xid or b[236:240] != COOKIE:
        return None
    at = 240
    while at + 2 < len(b) and b[at] != 255:
        if b[at] == 0:
            at += 1
            continue
        if b[at] == 53:
            return b[at + 2]
        at += 2 + b[at + 1]
    return None


def exchange(sock, mac, payload, xid, wait=1.0):
    sock.send(frame(mac, payload))
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            kind = reply_for(sock.recv(2048), xid)
        except socket.timeout:
            break
        if kind is not None:
            return kind
    return None


def packet_socket(iface):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    sock.bind((iface, 0))
    return sock


def bad(iface):
    """Each broken message must earn no reply; prints one line per case, "ok" or what went wrong."""
    sock = packet_socket(iface)
    failures = 0

    def case(what, payload, xid):
        nonlocal failures
        mac = bytes([0x02, 0xbd, 0, 0, 0, xid & 0xff])
        kind = exchange(sock, mac, payload(mac), xid, 0.5)
        print(f"{what}: {'ok' if kind is None else f'answered with type {kind}'}")
        failures += kind is not None

    case("no option 53", lambda m: bootp(m, 1) + COOKIE + bytes([50, 4, 10, 0, 4, 21, 255]), 1)
    case("250 bytes with an option past the end", lambda m: (bootp(m, 2) + COOKIE + bytes([12, 100, 53, 1, 1])).ljust(250, b"\0"), 2)
    case("an option of length 255 at byte 510",
         lambda m: (bootp(m, 3) + COOKIE).ljust(510, b"\0") + bytes([12, 255, 53, 1, 1, 255]), 3)
    case("no cookie", lambda m: bootp(m, 4) + bytes(4) + bytes([53, 1, 1, 255]), 4)
    case("option 50 of length 3", lambda m: bootp(m, 5) + COOKIE + bytes([53, 1, 3, 50, 3, 10, 0, 4, 255]), 5)
    case("a datagram filling the 1500-byte MTU (516 read)",
         lambda m: (bootp(m, 6) + COOKIE).ljust(600, b"\0") + bytes([53, 1, 1, 255]) + bytes(1472 - 604), 6)
    # Pad is one byte: a DISCOVER with pad before 53 is read correctly and offered an address.
    kind = exchange(sock, bytes([0x02, 0xbd, 0, 0, 0, 7]),
                    bootp(bytes([0x02, 0xbd, 0, 0, 0, 7]), 7) + COOKIE + bytes([0, 0, 53, 1, 1, 255]), 7)
    print(f"pad before 53: {'ok' if kind == 2 else f'not offered ({kind})'}")
    failures += kind != 2

    started = time.monotonic()
    for n in range(FLOOD_DISCOVERS):
        mac = bytes([0x02]) + random.randbytes(5)
        sock.send(frame(mac, bootp(mac, 100000 + n) + COOKIE + bytes([53, 1, 1, 255])))
        if time.monotonic() - started > 60:
            break
    print(f"flood: {n + 1} DISCOVERs in {time.monotonic() - started:.1f} s")

    # mDNS: each broken query gets no answer, the good one after them does.
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
    udp.bind(("0.0.0.0", 0))
    header = struct.pack("!HHHHHH", 9, 0, 1, 0, 0, 0)
    loop = header + bytes([1, ord("a"), 0xC0, 12, 0, 1, 0, 1])
    long_label = header + bytes([64]) + b"a" * 64 + bytes([0, 0, 1, 0, 1])
    for query in (loop, header[:7], long_label):
        udp.sendto(query, ("224.0.0.251", 5353))
    good = struct.pack("!HHHHHH", 77, 0, 1, 0, 0, 0) + b"\x07kuvobar\x05local\x00\x00\x01\x00\x01"
    udp.sendto(good, ("224.0.0.251", 5353))
    udp.settimeout(5)
    try:
        first = udp.recv(1500)
        ok = struct.unpack("!H", first[:2])[0] == 77
    except socket.timeout:
        ok = False
    print(f"mdns: {'ok' if ok else 'the good query after the broken ones was not answered first'}")
    failures += not ok
    return 1 if failures else 0


def request(iface, mac_text, address):
    mac = bytes(int(p, 16) for p in mac_text.split(":"))
    sock = packet_socket(iface)
    xid = random.randrange(1, 1 << 31)
    kind = exchange(sock, mac, bootp(mac, xid) + COOKIE + bytes([53, 1, 3, 50, 4]) + socket.inet_aton(address)
                    + bytes([255]), xid, 2.0)
    print("none" if kind is None else "reply")
    return 0


def zeroconf():
    from zeroconf import DNSOutgoing, DNSQuestion, ServiceBrowser, Zeroconf
    from zeroconf.const import _CLASS_IN, _FLAGS_QR_QUERY, _TYPE_A
    zc_instance = Zeroconf()
    try:
        found = {}

        class Listener:
            def add_service(self, zc_, type_, name):
                info = zc_.get_service_info(type_, name, timeout=5000)
                if info is not None:
                    found[name] = info

            def update_service(self, *args):
                pass

            def remove_service(self, *args):
                pass

        ServiceBrowser(zc_instance, "_http._tcp.local.", Listener())
        deadline = time.monotonic() + 15
        while not found and time.monotonic() < deadline:
            time.sleep(0.1)
        result = {}
        for name, info in found.items():
            result["service"] = name
            result["port"] = info.port
            result["txt"] = {k.decode(): (v.decode() if v is not None else None) for k, v in info.properties.items()}
            result["server"] = info.server
            result["addresses"] = [socket.inet_ntoa(a) for a in info.addresses]
        # The host's own A record, asked directly.
        out = DNSOutgoing(_FLAGS_QR_QUERY)
        out.add_question(DNSQuestion("kuvobar.local.", _TYPE_A, _CLASS_IN))
        zc_instance.send(out)
        deadline = time.monotonic() + 5
        address = None
        while address is None and time.monotonic() < deadline:
            record = zc_instance.cache.get_by_details("kuvobar.local.", _TYPE_A, _CLASS_IN)
            if record is not None:
                address = socket.inet_ntoa(record.address)
            time.sleep(0.1)
        result["host"] = address
        print(json.dumps(result))
    finally:
        zc_instance.close()
    return 0


# --- the scenario ----------------------------------------------------------------------------------

def main(board, firmware):
    require_lab(NAME, ("udhcpc", "nc", "iperf"))
    checks = Checks()
    me = os.path.abspath(__file__)
    # The web server on a port other than the default: mDNS must announce the one it listens on.
    os.environ["KORVANE_HTTP_PORT"] = str(HTTP_PORT)
    with LabDevice(board, firmware) as lab:
        script = os.path.join(lab.folder, "udhcpc.sh")
        with open(script, "w") as f:
            f.write(UDHCPC_SCRIPT)
        os.chmod(script, 0o755)
        leases_log = os.path.join(lab.folder, "udhcpc.log")

        def usb(*args, **kwargs):
            return lab.run_in("usb", *args, **kwargs)

        def udhcpc(iface, *extra, timeout=30):
            """One lease for `iface` (its fields), or None when udhcpc gives up."""
            open(leases_log, "w").close()
            result = usb("env", f"LEASE_LOG={leases_log}", "udhcpc", "-i", iface, "-f", "-q", "-n", "-t", "3", "-T",
                         "1", "-s", script, *extra, timeout=timeout)
            with open(leases_log) as f:
                for line in f:
                    if line.startswith("bound "):
                        return dict(part.split("=", 1) for part in line.split()[1:])
            return None

        def carrier():
            out = usb("cat", "/sys/class/net/usb0/carrier").stdout.decode().strip()
            return out == "1"

        def macvlan(name, mac):
            usb("ip", "link", "add", name, "link", "usb0", "type", "macvlan", "mode", "bridge", check=True)
            usb("ip", "link", "set", name, "address", mac, "up", check=True)

        def replug():
            offset = lab.log_size()
            lab.ctl({"cmd": "usb", "state": "unplug"})
            checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Unmounted", offset, 20), "unplug: Unmounted")
            offset = lab.log_size()
            lab.ctl({"cmd": "usb", "state": "plug"})
            checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Mounted", offset, 20), "plug: Mounted")
            lab.wait_for(carrier, 10, "carrier on usb0")

        checks.expect(lab.wait_log(r"Startup complete", 0, 60), "the firmware starts")

        # Plugged: the host enumerates, the link comes up.
        offset = lab.log_size()
        lab.ctl({"cmd": "usb", "state": "plug"})
        checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Mounted", offset, 30), "plug: Mounted")
        host = lab.ctl({"cmd": "usb_host"})
        device = host.get("device", {})
        checks.expect(host.get("state") == "configured", f"the host configured the device ({host.get('state')}, {host.get('error')})")
        checks.expect(device.get("usb") == "2.10" and device.get("class") == "0xEF/2/1" and device.get("release") == "1.01",
                      f"device descriptor: {device}")
        configuration = host.get("configuration", {})
        checks.expect(configuration.get("total") == 94 and configuration.get("interfaces") == 2,
                      f"configuration: {configuration.get('total')} bytes, {configuration.get('interfaces')} interfaces")
        kinds = [d.get("type") for d in configuration.get("descriptors", [])]
        checks.expect(kinds == ["association", "interface", "cdc header", "cdc union", "cdc ethernet", "cdc ncm",
                                "endpoint", "interface", "interface", "endpoint", "endpoint"], f"descriptors: {kinds}")
        strings = host.get("strings", {})
        checks.expect(strings.get("1") == "Korvane" and strings.get("2") == "KUVO Bar USB Ethernet"
                      and strings.get("4") == "Network Interface", f"strings: {strings}")
        checks.expect(re.fullmatch(r"[0-9a-f]{24}", strings.get("3", "")) is not None, f"serial: {strings.get('3')}")
        mac = strings.get("5", "")
        checks.expect(re.fullmatch(r"[0-9A-F]{12}", mac) is not None, f"MAC string: {mac}")
        capabilities = [c.get("type") for c in host.get("bos", {}).get("capabilities", [])]
        checks.expect(capabilities == ["WebUSB", "Microsoft OS 2.0"], f"BOS: {capabilities}")
        checks.expect(host.get("url") == "http://kuvobar.local", f"URL: {host.get('url')}")
        ms_os = host.get("ms_os", {})
        checks.expect(ms_os.get("length") == 178 and ms_os.get("read") == 178 and ms_os.get("compatible_id") == "WINNCM"
                      and ms_os.get("property") == "DeviceInterfaceGUIDs", f"Microsoft OS 2.0 set: {ms_os}")
        usb0_mac = usb("cat", "/sys/class/net/usb0/address").stdout.decode().strip().replace(":", "").upper()
        checks.expect(usb0_mac == mac, f"usb0 takes string 5's MAC ({usb0_mac})")
        ex = lab.fw("ip", "-j", "link", "show", "EX").stdout.decode()
        ex_info = json.loads(ex)[0] if ex.strip() else {}
        expected_ex = mac[:10] + "%02X" % (int(mac[10:], 16) ^ 1)
        checks.expect(ex_info.get("address", "").replace(":", "").upper() == expected_ex and ex_info.get("mtu") == 1500,
                      f"EX: MAC with bit 0 inverted and MTU 1500 ({ex_info.get('address')}, {ex_info.get('mtu')})")
        lab.wait_for(carrier, 10, "carrier on usb0")

        # A lease, and the device reached over it.
        lease = udhcpc("usb0")
        checks.expect(lease is not None and lease.get("ip") == "10.0.4.21" and lease.get("subnet") == "255.255.255.0"
                      and lease.get("lease") == "86400" and lease.get("domain") == "usb" and not lease.get("router")
                      and not lease.get("dns"), f"udhcpc on usb0: {lease}")
        cli = usb("nc", "-N", "10.0.4.20", "23", input=b"uptime\r", timeout=30).stdout.decode(errors="replace")
        checks.expect("Uptime" in cli, f"uptime over the USB link: {cli[-200:]!r}")
        listening = usb("nc", "-z", "-w", "5", "10.0.4.20", str(HTTP_PORT), timeout=30).returncode == 0
        checks.expect(listening, f"the web server answers on port {HTTP_PORT}, where SRV points")
        if os.path.exists(SYSTEM_PYTHON):
            found = usb(SYSTEM_PYTHON, me, "--zeroconf", timeout=60).stdout.decode(errors="replace")
            try:
                mdns = json.loads(found.strip().splitlines()[-1])
            except (ValueError, IndexError):
                mdns = {}
            checks.expect(mdns.get("host") == "10.0.4.20", f"zeroconf resolves kuvobar.local: {found[-300:]}")
            checks.expect(mdns.get("service", "").startswith("httpd._http._tcp") and mdns.get("port") == HTTP_PORT
                          and mdns.get("txt") == {"path": "/"}, f"zeroconf finds httpd on port {HTTP_PORT}: {mdns}")
        else:
            print(f"{NAME}: zeroconf part skipped: {SYSTEM_PYTHON} missing")

        # Suspend and resume: the carrier follows.
        offset = lab.log_size()
        lab.ctl({"cmd": "usb_host", "action": "suspend"})
        checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Suspended", offset, 20), "Suspended")
        lab.wait_for(lambda: not carrier(), 10, "usb0 to lose its carrier")
        lab.ctl({"cmd": "usb_host", "action": "resume"})
        checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Resumed", offset, 20), "Resumed")
        lab.wait_for(carrier, 10, "carrier back on usb0")

        # Unplugged and plugged: the leases are forgotten; three clients, not four.
        replug()
        macs = ["02:c1:00:00:00:01", "02:c1:00:00:00:02", "02:c1:00:00:00:03", "02:c1:00:00:00:04"]
        for n, m in enumerate(macs, 1):
            macvlan(f"mv{n}", m)
        got = [udhcpc(f"mv{n}") for n in (1, 2, 3)]
        checks.expect([g and g.get("ip") for g in got] == ["10.0.4.21", "10.0.4.22", "10.0.4.23"],
                      f"three clients: {[g and g.get('ip') for g in got]}")
        checks.expect(udhcpc("mv4") is None, "a fourth client gets no lease")
        held = usb(sys.executable, me, "--request", "mv4", macs[3], "10.0.4.22").stdout.decode().strip()
        checks.expect(held == "none", f"a REQUEST for a held address gets no reply ({held})")
        # The command line serves every host on the link: leased, or with an address set by hand.
        usb("ip", "addr", "add", "10.0.4.24/24", "dev", "mv4")
        for source in ("10.0.4.22", "10.0.4.24"):
            out = usb("nc", "-N", "-s", source, "10.0.4.20", "23", input=b"uptime\r", timeout=30).stdout
            checks.expect(b"Uptime" in out, f"command line from {source}: served")

        # Renewing (option 50 absent, ciaddr set) is acknowledged.
        open(leases_log, "w").close()
        client = lab.spawn("usb", "env", f"LEASE_LOG={leases_log}", "udhcpc", "-i", "mv1", "-f", "-t", "3", "-T", "1",
                           "-s", script)
        lab.wait_for(lambda: "bound ip=10.0.4.21" in open(leases_log).read(), 20, "mv1 bound again")
        # `ip netns exec` execs udhcpc itself: the spawned pid is udhcpc's own.
        client.send_signal(signal.SIGUSR1)
        lab.wait_for(lambda: "renew ip=10.0.4.21" in open(leases_log).read(), 20, "an ACK to the renewal")
        lab.stop(client)

        # Broken input on a fresh link, then real clients are still served, in the same slots.
        for n in range(1, len(macs) + 1):
            usb("ip", "link", "del", f"mv{n}")
        replug()
        first = udhcpc("usb0")
        bad_out = usb(sys.executable, me, "--bad", "usb0", timeout=180)
        text = bad_out.stdout.decode(errors="replace")
        checks.expect(bad_out.returncode == 0, f"broken input ignored:\n{text}")
        after = udhcpc("usb0")
        macvlan("mv5", "02:c1:00:00:00:05")
        other = udhcpc("mv5")
        checks.expect([c and c.get("ip") for c in (first, after, other)] == ["10.0.4.21", "10.0.4.21", "10.0.4.22"],
                      f"served around the broken input: {[c and c.get('ip') for c in (first, after, other)]}")

        # Another address in the settings moves all of it.
        lab.write_card("apps_data/usb_srv/settings.json",
                       '{"version":1,"values":{"ip_config":{"address":"10.0.5.1","netmask":"255.255.255.0",'
                       '"gateway":"0.0.0.0"}}}')
        offset = lab.log_size()
        lab.reset()
        checks.expect(lab.wait_log(r"Startup complete", offset, 60), "restarted")
        checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Mounted", offset, 30), "mounted after the restart")
        moved = udhcpc("usb0")
        checks.expect(moved is not None and moved.get("ip") == "10.0.5.2", f"with 10.0.5.1/24: {moved}")
        # As a charger the host powers the port and enumerates nothing.
        offset = lab.log_size()
        charger = lab.ctl({"cmd": "usb_host", "data": "off"})
        checks.expect(charger.get("state") == "charger" and lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Unmounted", offset, 20),
                      f"data=off: a charger ({charger.get('state')})")
        lab.ctl({"cmd": "usb_host", "data": "on"})
        checks.expect(lab.wait_log(r"\[UsbNet\] (?:\x1b\[0m)?Mounted", offset, 20), "data=on: mounted again")
        print(f"lease {lease}; broken input:\n{text}")
        status = checks.report(NAME)
        if status:
            print("--- board and firmware\n" + "".join(lab.log_text().splitlines(keepends=True)[-80:]))
    return status


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--bad":
        sys.exit(bad(sys.argv[2]))
    if len(sys.argv) == 5 and sys.argv[1] == "--request":
        sys.exit(request(sys.argv[2], sys.argv[3], sys.argv[4]))
    if len(sys.argv) == 2 and sys.argv[1] == "--zeroconf":
        sys.exit(zeroconf())
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
