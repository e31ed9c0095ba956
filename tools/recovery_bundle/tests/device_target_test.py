#!/usr/bin/env python3
"""The CMake target `device`, all that ./scripts/run.sh builds, brings everything the firmware's own
paths read: a board folder made from it alone must have its card's assets and a backup partition
with the factory battery curves and a recovery update that a factory reset can install (the
recovery bundle, which brings the update stage and the firmware image).

Reads the build's Ninja graph, so it needs no build of its own.

Usage: device_target_test.py <ninja> <build folder>
"""
import subprocess
import sys

# What `device` must bring besides the programs, each a target whose build makes that part.
NEEDED = {
    "assets/assets": "the card's asset tree and the backup partition's factory battery curves",
    "tools/recovery_bundle/recovery_bundle": "the recovery update (stage, firmware image, resources, manifest)",
}


def inputs(ninja, build, target):
    out = subprocess.run([ninja, "-C", build, "-t", "query", target], capture_output=True, text=True, check=True).stdout
    found, taking = set(), False
    for line in out.splitlines():
        if line.startswith("  input:"):
            taking = True
        elif line.startswith("  outputs:"):
            taking = False
        elif taking and line.startswith("    "):
            found.add(line.strip())
    return found


def main():
    ninja, build = sys.argv[1:3]
    device = inputs(ninja, build, "device")
    missing = [f"{target} ({what})" for target, what in NEEDED.items() if target not in device]
    # The recovery bundle's own command waits for the stage and the firmware image it packs.
    bundle = subprocess.run([ninja, "-C", build, "-t", "query", "tools/recovery_bundle/CMakeFiles/recovery_bundle"],
                            capture_output=True, text=True, check=True).stdout
    for target in ("targets/q47/src/update_stage/update_stage", "tools/dfu_suffix/korvane_firmware_image"):
        if target not in bundle:
            missing.append(f"{target} before the recovery bundle")
    if missing:
        print("FAIL: the target device does not build", "; ".join(missing))
        return 1
    print("device_target_test: as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
