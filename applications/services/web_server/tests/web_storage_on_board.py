#!/usr/bin/env python3
"""The storage and assets modules of the HTTP API on a running device (board and firmware) with a
card whose "/ext" holds 256 MiB, through curl, http.client and raw sockets:

- storage: the status against the card's partition and what its folder holds, listings, the paths
  that are refused, bodies of 0 bytes, beyond their length and chunked, reading, folders, renames
  and removals;
- uploads: 200 MiB through write equal to their source with the firmware's heap as it was; a client
  killed midway, a card write that fails (korvane-ctl card fail_write=N) and a full partition, each
  leaving the earlier file and no temporary; a file being uploaded refused to readers while other
  uploads and requests are served;
- assets: an upload into its application's folder, the names that are refused, removal;
- update, against the download tests' HTTPS server as the update server: the automatic install's
  window; bundles beyond the limit, cut, uploaded twice at once or damaged, each refused with
  nothing left; check, status, changelog and install of a found update, refused while an upload
  holds the session; an install whose download is aborted, which leaves nothing and frees the
  session; the found update and then an uploaded one each restart the firmware into the
  update stage they carry, which installs their resources.

Usage: web_storage_on_board.py <korvane-board> <korvane> <korvane-ctl> <fetch_server.py>
       <update_bundle.py> <update_stage>
"""
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import (CLUSTER, EXT_SECTORS, Checks, Raw, WebDevice, point_updater_at, small_card,  # noqa: E402,F401
                        wait_for)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "system", "updater",
                                "tests"))
from update_board import Server, bundle  # noqa: E402

MIB = 1024 * 1024
OK = b'{"result":"OK"}\n'
BAD = b'{"error":"Bad Request"}\n'
IN_USE = b'{"error":"File in use"}\n'
CHUNK_FAILED = b'{"error":"Failed to write file chunk"}\n'
OPEN_FAILED = b'{"error":"Failed to open file for writing"}\n'
TEMP_SUFFIX = ".upload~"
UPDATE_MAX = 100 * MIB
ENGAGED = b'{"error":"Operation already in progress"}\n'
ACCEPTED = b'{"result":"OK","message":"Update accepted. System will reboot."}\n'
# Bytes a second of a download that must still be running when its abort comes: the bundle takes
# some 20 s at this pace, its first progress report comes after about one.
CRAWL_RATE = 8192
ABORTED = "Update bundle download aborted"


def write_random(path, size):
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            block = os.urandom(min(left, 4 * MIB))
            digest.update(block)
            f.write(block)
            left -= len(block)
    return digest.hexdigest()


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def host_bytes(device, path):
    try:
        with open(device.card_file(path), "rb") as f:
            return f.read()
    except OSError:
        return None


def temporaries(device):
    return [os.path.join(root, name) for root, _, names in os.walk(device.card_file(""))
            for name in names if name.endswith(TEMP_SUFFIX)]


def split(curl_output):
    """(status, head text, body) of curl -i's output (the last response: a 100 Continue goes
    first)."""
    text = curl_output
    while True:
        head, _, body = text.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 100"):
            break
        text = body
    match = re.match(rb"HTTP/1\.1 (\d+)", head)
    return (int(match.group(1)) if match else 0), head.decode(errors="replace"), body


def upload_file(device, target, path, *extra):
    """POST of a file's content, streamed by curl."""
    return split(device.curl("-X", "POST", "-T", path, *extra, "URL" + target, timeout=300))


def heap(device):
    with device.session() as cli:
        lines = cli.run("free")
    values = {}
    for line in lines:
        name, sep, value = line.partition(":")
        if sep and value.strip().isdigit():
            values[name.strip()] = int(value)
    return values


def storage_routes(device, checks):
    # The status against the partition's size and what its folder holds, counted as the card
    # counts: whole clusters for each file and one for each folder. Services write their first
    # files at boot on their own: one caught between the answer and the count is asked again.
    def status_agrees():
        status, _, body = device.request("GET", "/api/storage/status")
        used = 0
        for root, folders, names in os.walk(device.card_file("")):
            used += len(folders)
            used += sum(-(-os.path.getsize(os.path.join(root, name)) // CLUSTER) for name in names)
        want = {"used_bytes": used * CLUSTER, "free_bytes": EXT_SECTORS * 512 - used * CLUSTER,
                "total_bytes": EXT_SECTORS * 512}
        status_agrees.last = f"status: {status} {body!r}, want {want}"
        return status == 200 and json.loads(body) == want and list(json.loads(body)) == list(want)
    checks.expect(wait_for(status_agrees, 30, 0.5), getattr(status_agrees, "last", "status: no answer"))

    status, _, body = device.request("GET", "/api/storage/list?path=/ext/")
    listed = {entry["name"]: entry for entry in json.loads(body)["list"]} if status == 200 else {}
    on_card = os.listdir(device.card_file(""))
    checks.expect(sorted(listed) == sorted(on_card) and all(listed[name]["type"] == "dir" for name in on_card),
                  f"/ext/ lists {sorted(listed)}, the card holds {sorted(on_card)}")

    for path in ("/bkp", "/ext/../bkp", "/ext/%2e%2e/bkp", "/ext/" + "a" * 59):
        status, _, body = device.request("GET", "/api/storage/list?path=" + path)
        checks.expect((status, body) == (400, BAD), f"list {path}: {status} {body!r}")
    for method, target in [("DELETE", "/api/storage/remove?path=/ext"),
                           ("POST", "/api/storage/rename?path=/ext&new_path=/ext/moved"),
                           ("POST", "/api/storage/write?path=/ext")]:
        status, _, body = device.request(method, target, body=b"x" if method == "POST" else None)
        checks.expect((status, body) == (400, BAD), f"{method} {target}: {status} {body!r}")
    # No DELETE reads a body: one that comes along is refused at its head, before the path.
    status, _, body = device.request("DELETE", "/api/storage/remove?path=/ext", body=b"x")
    checks.expect((status, body) == (413, b'{"error":"Payload Too Large"}\n'), f"DELETE with a body: {status} {body!r}")
    checks.expect(sorted(os.listdir(device.card_file(""))) == sorted(on_card), "the root changed")

    status, _, body = device.request("POST", "/api/storage/write?path=/ext/empty.txt", body=b"")
    checks.expect((status, body) == (200, OK) and host_bytes(device, "empty.txt") == b"",
                  f"0 bytes: {status} {body!r} {host_bytes(device, 'empty.txt')!r}")

    raw = Raw(device.connect())
    raw.send(b"POST /api/storage/write?path=/ext/five.txt HTTP/1.1\r\nHost: d\r\nContent-Length: 5\r\n\r\n"
             b"12345 and more")
    response = raw.response()
    raw.close()
    checks.expect(response is not None and response[0] == 200 and host_bytes(device, "five.txt") == b"12345",
                  f"beyond the length: {response} {host_bytes(device, 'five.txt')!r}")

    status, _, body = split(device.curl("-X", "POST", "-H", "Transfer-Encoding: chunked", "--data-binary", "chunked",
                                        "URL/api/storage/write?path=/ext/chunked.txt"))
    checks.expect((status, body) == (411, b'{"error":"Length Required"}\n') and host_bytes(device, "chunked.txt") is None,
                  f"chunked: {status} {body!r}")

    content = os.urandom(300 * 1024)
    status, _, _ = device.request("POST", "/api/storage/write?path=/ext/d1/data.bin", body=content)
    status, headers, body = device.request("GET", "/api/storage/read?path=/ext/d1/data.bin")
    checks.expect(status == 200 and body == content, f"read: {status}, {len(body)} bytes")
    checks.expect(headers.get("content-disposition") == 'attachment; filename="data.bin"'
                  and headers.get("content-type") == "application/octet-stream"
                  and headers.get("access-control-allow-origin") == "*", f"read's headers: {headers}")
    for path in ("/ext/d1", "/ext/missing.bin"):
        status, _, body = device.request("GET", "/api/storage/read?path=" + path)
        checks.expect((status, body) == (400, BAD), f"read of {path}: {status} {body!r}")

    # Folders, renames and removals.
    cases = [
        ("POST", "/api/storage/mkdir?path=/ext/d1/sub", 200),
        ("POST", "/api/storage/mkdir?path=/ext/d1/sub", 400),
        ("POST", "/api/storage/write?path=/ext/d1/sub/inner.txt", 200),
        ("POST", "/api/storage/rename?path=/ext/d1/data.bin&new_path=/ext/d1/moved.bin", 200),
        ("POST", "/api/storage/rename?path=/ext/d1&new_path=/ext/d2", 200),
        ("POST", "/api/storage/rename?path=/ext/missing&new_path=/ext/d3", 400),
    ]
    for method, target, want in cases:
        status, _, body = device.request(method, target, body=b"inner")
        checks.expect(status == want, f"{method} {target}: {status} {body!r}")
    checks.expect(host_bytes(device, "d2/moved.bin") == content and host_bytes(device, "d2/sub/inner.txt") == b"inner"
                  and not os.path.exists(device.card_file("d1")), "the tree after the renames")
    for path in ("/ext/d2", "/ext/d2"):
        status, _, body = device.request("DELETE", "/api/storage/remove?path=" + path)
        checks.expect((status, body) == (200, OK), f"remove {path}: {status} {body!r}")
    checks.expect(not os.path.exists(device.card_file("d2")), "the removed tree is still there")


def uploads(device, checks, ctl):
    source = os.path.join(device.folder, "source.bin")
    digest = write_random(source, 200 * MIB)

    # 200 MiB with the heap as it was: during the upload and after it.
    before = heap(device)
    curl = subprocess.Popen(["curl", "-s", "-S", "-i", "--max-time", "300", "-X", "POST", "-T", source,
                             f"http://127.0.0.1:{device.http_port}/api/storage/write?path=/ext/big.bin"],
                            stdout=subprocess.PIPE)
    temp = device.card_file("big.bin" + TEMP_SUFFIX)
    checks.expect(wait_for(lambda: os.path.exists(temp) and os.path.getsize(temp) > 60 * MIB, 120, 0.01),
                  "the upload never got far")
    during = heap(device)
    output, _ = curl.communicate(timeout=300)
    after = heap(device)
    status, _, body = split(output)
    checks.expect((status, body) == (200, OK), f"200 MiB: {status} {body!r}")
    checks.expect(os.path.exists(device.card_file("big.bin")) and sha256_of(device.card_file("big.bin")) == digest,
                  "200 MiB: the file differs from its source")
    # The body goes through one buffer outside the firmware's heap: what the heap gives the upload
    # (its state, a file handle) is a few hundred bytes and goes back at its end.
    checks.expect(abs(after["Free heap size"] - before["Free heap size"]) < 4096
                  and before["Free heap size"] - during["Free heap size"] < 16384,
                  f"heap before {before}, during {during}, after {after}")

    # Each failure leaves the earlier file byte for byte and no temporary.
    earlier = os.urandom(100 * 1024)
    device.request("POST", "/api/storage/write?path=/ext/keep.bin", body=earlier)
    slow = os.path.join(device.folder, "slow.bin")
    write_random(slow, 20 * MIB)
    curl = subprocess.Popen(["curl", "-s", "-S", "--limit-rate", "2M", "-X", "POST", "-T", slow,
                             f"http://127.0.0.1:{device.http_port}/api/storage/write?path=/ext/keep.bin"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    temp = device.card_file("keep.bin" + TEMP_SUFFIX)
    checks.expect(wait_for(lambda: os.path.exists(temp) and os.path.getsize(temp) > MIB, 30), "the slow upload")
    curl.send_signal(signal.SIGKILL)
    curl.wait()
    checks.expect(wait_for(lambda: not temporaries(device), 45), f"killed client: left {temporaries(device)}")
    checks.expect(host_bytes(device, "keep.bin") == earlier, "killed client: the earlier file changed")

    # The card fails a block write 1 MiB into the upload, and is not ready for a while afterwards.
    subprocess.run([ctl, "--dir", os.path.join(device.folder, "board"), "card", "fail_write=2000"],
                   check=True, capture_output=True, timeout=30)
    status, _, body = upload_file(device, "/api/storage/write?path=/ext/keep.bin", slow)
    device.ctl(cmd="card", fail_write=-1)
    checks.expect((status, body) == (500, CHUNK_FAILED), f"failing card: {status} {body!r}")
    checks.expect(wait_for(lambda: device.request("GET", "/api/storage/status")[0] == 200, 30),
                  "the card does not serve again after the failed write")
    checks.expect(wait_for(lambda: not temporaries(device), 45), f"failing card: left {temporaries(device)}")
    checks.expect(host_bytes(device, "keep.bin") == earlier, "failing card: the earlier file changed")

    # The 200 MiB leave less room than this upload needs.
    free = json.loads(device.request("GET", "/api/storage/status")[2])["free_bytes"]
    full = os.path.join(device.folder, "full.bin")
    write_random(full, free + 8 * MIB)
    status, _, body = upload_file(device, "/api/storage/write?path=/ext/keep.bin", full)
    checks.expect((status, body) == (500, CHUNK_FAILED), f"full partition: {status} {body!r}")
    checks.expect(wait_for(lambda: not temporaries(device), 45), f"full partition: left {temporaries(device)}")
    checks.expect(host_bytes(device, "keep.bin") == earlier, "full partition: the earlier file changed")
    for path in (source, full):
        os.remove(path)
    checks.expect(device.request("DELETE", "/api/storage/remove?path=/ext/big.bin")[0] == 200, "remove big.bin")

    # While X uploads, X is refused to readers; an upload to Y and the version are served.
    new = os.urandom(MIB)
    raw = Raw(device.connect())
    raw.send(f"POST /api/storage/write?path=/ext/keep.bin HTTP/1.1\r\nHost: d\r\nContent-Length: {len(new)}\r\n\r\n")
    raw.send(new[:400 * 1024])
    checks.expect(wait_for(lambda: os.path.exists(temp) and os.path.getsize(temp) == 400 * 1024, 30),
                  "the held upload did not start")
    status, _, body = device.request("GET", "/api/storage/read?path=/ext/keep.bin")
    checks.expect((status, body) == (409, IN_USE), f"read during the upload: {status} {body!r}")
    status, _, body = device.request("POST", "/api/storage/write?path=/ext/other.bin", body=b"other")
    checks.expect((status, body) == (200, OK), f"upload to another file: {status} {body!r}")
    status, _, body = device.request("GET", "/api/version")
    checks.expect(status == 200, f"version during the upload: {status} {body!r}")
    checks.expect(host_bytes(device, "keep.bin") == earlier, "the file changed before its upload ended")
    raw.send(new[400 * 1024:])
    response = raw.response()
    raw.close()
    checks.expect(response is not None and response[0] == 200 and host_bytes(device, "keep.bin") == new,
                  f"the held upload: {response}")


def assets(device, checks):
    status, _, body = device.request("POST", "/api/assets/upload?application_name=a&file=f.png", body=b"picture")
    checks.expect((status, body) == (200, OK) and host_bytes(device, "user_assets/a/f.png") == b"picture",
                  f"asset upload: {status} {body!r}")
    for query, want in [("application_name=a%2Fb&file=f", (500, OPEN_FAILED)),
                        ("application_name=..&file=f", (500, OPEN_FAILED)),
                        ("application_name=a&file=%2Ff", (500, OPEN_FAILED)),
                        ("application_name=&file=f", (400, BAD))]:
        status, _, body = device.request("POST", "/api/assets/upload?" + query, body=b"x")
        checks.expect((status, body) == want, f"asset {query}: {status} {body!r}")
    status, _, body = device.request("DELETE", "/api/assets/upload?application_name=nobody")
    checks.expect((status, body) == (500, b'{"error":"Assets missing"}\n'), f"delete missing: {status} {body!r}")
    status, _, body = device.request("DELETE", "/api/assets/upload?application_name=a")
    checks.expect((status, body) == (200, OK) and not os.path.exists(device.card_file("user_assets/a"))
                  and os.path.isdir(device.card_file("user_assets")), f"delete: {status} {body!r}")


def held_upload(device, data):
    """A bundle upload that has sent half of `data` and waits; its bytes are on the card."""
    raw = Raw(device.connect())
    raw.send(f"POST /api/update HTTP/1.1\r\nHost: d\r\nContent-Length: {len(data)}\r\n\r\n")
    raw.send(data[:len(data) // 2])
    return raw


def bundle_size(device):
    # The firmware may remove a cut upload's file at any moment, also between two looks at it.
    try:
        return os.path.getsize(device.card_file("update/bundle.tar"))
    except FileNotFoundError:
        return -1


def install_state(device):
    status, state = device.json("/api/update/status")
    return state["install"] if status == 200 else {}


def installed_by_stage(device, checks, what, runs, note, text):
    """The firmware went into the update stage once more, which installed `note`, and came back."""
    checks.expect(wait_for(lambda: device.log_text().count("Installed, cleaning up") > runs, 120),
                  f"{what}: the update stage did not install")
    device.wait_http()
    checks.expect(host_bytes(device, note) == text, f"{what}: the stage did not install its resources")


def update(device, checks, server, tool, stage):
    # Installs need the charge or, as here, the debug flag with USB power.
    device.ctl(cmd="usb", state="plug")
    with device.session() as cli:
        cli.run("sysctl debug 1")
    # The firmware installs its own bundle at start.
    server.trust(device)

    for start, want in [("24:00", 400), ("-1:30", 400), ("07:3x", 400), ("07:30", 200)]:
        status, _, body = device.request("POST", "/api/update/autoupdate",
                                         body=json.dumps({"interval_start": start}).encode())
        checks.expect(status == want, f"autoupdate {start}: {status} {body!r}")
    with open(device.card_file("apps_data/updater/settings.json")) as f:
        stored = json.load(f)["values"]
    checks.expect(stored.get("autoupdate_interval_start") == 450, f"07:30 stored as {stored}")
    status, window = device.json("/api/update/autoupdate")
    checks.expect(status == 200 and window["interval_start"] == "07:30", f"autoupdate: {window}")

    # Beyond the limit: curl reads the refusal before it sends a byte, and nothing is stored.
    large = os.path.join(device.folder, "large.tar")
    with open(large, "wb") as f:
        f.truncate(UPDATE_MAX + 1)
    status, _, body = upload_file(device, "/api/update", large)
    os.remove(large)
    checks.expect((status, body) == (413, b'{"error":"Payload Too Large"}\n') and bundle_size(device) == -1,
                  f"100 MiB + 1: {status} {body!r}")

    folder = server.files
    resources = {"stage": stage, "firmware": "none"}
    good = os.path.join(device.folder, "good.tgz")
    bundle(tool, good, dict(resources, resources={"web_update/note.txt": "uploaded"}))
    with open(good, "rb") as f:
        good_bytes = f.read()

    # A cut upload leaves no bundle; one that is open holds the session: a second upload and an
    # install wait for nothing and are refused.
    held = held_upload(device, good_bytes)
    checks.expect(wait_for(lambda: bundle_size(device) > 0, 30), "the held upload did not start")
    status, _, body = upload_file(device, "/api/update", good)
    checks.expect((status, body) == (409, ENGAGED), f"second upload: {status} {body!r}")
    digest = bundle(tool, os.path.join(folder, "bundle.tgz"),
                    dict(resources, resources={"web_update/note.txt": "from the server"}))

    def offer(path):
        """The server's directory offers 9.9 at `path`, and a check has found it."""
        with open(os.path.join(folder, "directory.json"), "w") as f:
            json.dump({"channels": [{"id": "release", "versions": [{
                "version": "9.9", "changelog": "Notes", "files": [{
                    "target": "q47", "type": "update_tgz", "url": server.url(path), "sha256": digest}]}]}]}, f)
        status, _, body = device.request("POST", "/api/update/check")
        checks.expect((status, body) == (200, OK), f"check of {path}: {status} {body!r}")
        checks.expect(wait_for(lambda: b'"event":\t"stop"' in device.request("GET", "/api/update/status")[2], 60),
                      f"the check of {path} did not end")

    offer("/files/bundle.tgz")
    status, state = device.json("/api/update/status")
    checks.expect(state["check"]["status"] == "available" and state["check"]["available_version"] == "9.9"
                  and state["install"]["is_allowed"], f"status after the check: {state}")
    status, changelog = device.json("/api/update/changelog?version=9.9")
    checks.expect(status == 200 and changelog == {"changelog": "Notes"}, f"changelog: {changelog}")
    status, _, body = device.request("POST", "/api/update/install?version=9.9")
    checks.expect((status, body) == (409, ENGAGED), f"install during an upload: {status} {body!r}")
    held.sock.close()
    checks.expect(wait_for(lambda: bundle_size(device) == -1, 30), "a cut upload left its bundle")

    # An install whose download crawls, aborted: the download ends short of its length, the
    # updater takes it for an abort, the card keeps nothing of it and the session is free again.
    offer(f"/slow/bundle.tgz?rate={CRAWL_RATE}")
    aborts = device.log_text().count(ABORTED)
    status, _, body = device.request("POST", "/api/update/install?version=9.9")
    checks.expect((status, body) == (200, OK), f"install of the crawling download: {status} {body!r}")
    # Under way: its first bytes are in the bundle (the progress figures come only every so many
    # pieces, far apart at this pace).
    checks.expect(wait_for(lambda: bundle_size(device) > 0, 60), "the download never got under way")
    state = install_state(device)
    checks.expect((state.get("action"), state.get("status")) == ("download", "engaged"),
                  f"status during the download: {state}")
    status, _, body = device.request("POST", "/api/update/abort_download")
    checks.expect((status, body) == (200, OK), f"abort: {status} {body!r}")
    checks.expect(wait_for(lambda: install_state(device).get("event") == "session_stop", 60),
                  f"the aborted download did not end: {install_state(device)}")
    # The install's thread ends the session as soon as the download's end is told, so the abort's
    # own status lasts no longer than that; what stays is where the download stopped.
    ended = install_state(device)
    received, total = ended["download"]["received_bytes"], ended["download"]["total_bytes"]
    checks.expect((ended["action"], ended["status"]) == ("none", "ok")
                  and total == os.path.getsize(os.path.join(folder, "bundle.tgz")) and 0 < received < total,
                  f"status after the abort: {ended}")
    checks.expect(wait_for(lambda: device.log_text().count(ABORTED) > aborts, 30),
                  "the updater did not take the download's end for an abort")
    left = [path for path in ("update/bundle.tar", ".sys_update.txt", ".update_session.json")
            if os.path.exists(device.card_file(path))]
    checks.expect(not left, f"the aborted download left {left}")
    offer("/files/bundle.tgz")

    # A bundle upload takes the session at its head: the damaged one is read, not refused as
    # engaged. The install's thread frees the session just after it says the session ended.
    bad = os.path.join(device.folder, "bad.tgz")
    bundle(tool, bad, {"archive_fault": "corrupted"})
    answers = []

    def read_not_refused():
        answers.append(upload_file(device, "/api/update", bad))
        return answers[-1][0] != 409
    checks.expect(wait_for(read_not_refused, 30, 0.2), "the session stayed engaged after the abort")
    status, _, body = answers[-1]
    checks.expect(status == 400 and body.startswith(b'{"error":"Update bundle unpack failed: '),
                  f"damaged bundle: {status} {body!r}")
    status, _, body = device.request("POST", "/api/update/install?version=9.8")
    checks.expect((status, body) == (400, b'{"error":"Version mismatch"}\n'), f"install 9.8: {status} {body!r}")

    # The found update, then an uploaded one: each restarts the firmware into its stage.
    runs = device.log_text().count("Installed, cleaning up")
    status, _, body = device.request("POST", "/api/update/install?version=9.9")
    checks.expect((status, body) == (200, OK), f"install 9.9: {status} {body!r}")
    installed_by_stage(device, checks, "install", runs, "web_update/note.txt", b"from the server")
    with device.session() as cli:
        cli.run("sysctl debug 1")
    status, _, body = upload_file(device, "/api/update", good)
    checks.expect((status, body) == (200, ACCEPTED), f"good bundle: {status} {body!r}")
    installed_by_stage(device, checks, "upload", runs + 1, "web_update/note.txt", b"uploaded")


def main():
    board, firmware, ctl, server_script, tool, stage = sys.argv[1:7]
    checks = Checks()
    server = Server(server_script)
    device = WebDevice(board, firmware)
    small_card(device)
    point_updater_at(device, server.url("/files/directory.json"))
    try:
        with device:
            for part in (lambda: storage_routes(device, checks), lambda: uploads(device, checks, ctl),
                         lambda: assets(device, checks), lambda: update(device, checks, server, tool, stage)):
                try:
                    part()
                except Exception as error:  # one part's surprise must not hide the others' results
                    checks.expect(False, f"{type(error).__name__}: {error}")
            checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
    finally:
        server.close()
    return checks.report("web_storage_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
