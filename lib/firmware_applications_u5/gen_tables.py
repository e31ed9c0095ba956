#!/usr/bin/env python3
"""Writes the source unit of the firmware's tables (applications.h) from module manifests.

Each module that contributes rows has a `korvane_tables.json` beside its CMakeLists.txt:

    {
      "library": "wifi",
      "services": [
        {"position": 13, "name": "WifiSrv", "appid": "wifi", "stack_size": 4096, "entry": "wifi_srv"}
      ],
      "startup_hooks": [{"position": 2, "callback": "network_on_system_start", "stack_size": 512}],
      "commands": [{"position": 0, "name": "unit_tests", "callback": "unit_tests_cli_command",
                    "stack_size": 4096, "flags": []}]
    }

"position" is the row's place in its table. Modules are added one by one, so a table may have
gaps while the firmware grows; rows are sorted by position and two rows may not share one.
"library" (a CMake target, or a list of them) is read by the build, not here.

Usage: gen_tables.py --output <file.c> <manifest>...
"""

import argparse
import json
import re
import sys

APPLICATION_TABLES = {
    "services": "KORVANE_SERVICES",
    "apps": "KORVANE_APPS",
    "system_apps": "KORVANE_SYSTEM_APPS",
    "settings_apps": "KORVANE_SETTINGS_APPS",
    "debug_apps": "KORVANE_DEBUG_APPS",
}
HOOK_TABLE = ("startup_hooks", "KORVANE_ON_SYSTEM_START")
COMMAND_TABLE = ("commands", "KORVANE_CLI_COMMANDS")

APPLICATION_FLAGS = {"InsomniaSafe": "KorvaneInternalApplicationFlagInsomniaSafe"}
COMMAND_FLAGS = {
    name: "CliCommandFlag" + name
    for name in ("ParallelSafe", "InsomniaSafe", "DontAttachStdio", "UseShellThread", "External",
                 "Exclusive")
}

ROW_FIELDS = {
    "application": {"position", "name", "appid", "stack_size", "entry", "flags"},
    "hook": {"position", "callback", "stack_size"},
    "command": {"position", "name", "callback", "stack_size", "flags"},
}

IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
# Names and ids end up in C string literals, thread names and file paths: printable ASCII only,
# no quote or backslash.
TEXT = re.compile(r'^[\x20-\x7e]+$')


class ManifestError(Exception):
    pass


def check_text(where, row, key):
    value = row.get(key)
    if not isinstance(value, str) or not TEXT.match(value) or '"' in value or "\\" in value:
        raise ManifestError(f"{where}: \"{key}\" must be a non-empty printable ASCII text")
    return value


def check_identifier(where, row, key):
    value = row.get(key)
    if not isinstance(value, str) or not IDENTIFIER.match(value):
        raise ManifestError(f"{where}: \"{key}\" must be a C identifier")
    return value


def check_positive(where, row, key):
    value = row.get(key)
    if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
        raise ManifestError(f"{where}: \"{key}\" must be a positive integer")
    return value


def check_flags(where, row, known):
    flags = row.get("flags", [])
    if not isinstance(flags, list) or any(f not in known for f in flags):
        raise ManifestError(f"{where}: \"flags\" must be a list of {sorted(known)}")
    return [known[f] for f in flags]


def check_row(where, row, kind):
    if not isinstance(row, dict):
        raise ManifestError(f"{where}: a row must be an object")
    unknown = set(row) - ROW_FIELDS[kind]
    if unknown:
        raise ManifestError(f"{where}: unknown keys {sorted(unknown)}")
    position = row.get("position")
    if isinstance(position, bool) or not isinstance(position, int) or position < 0:
        raise ManifestError(f"{where}: \"position\" must be an integer from 0")
    if kind == "application":
        return {
            "position": position,
            "name": check_text(where, row, "name"),
            "appid": check_text(where, row, "appid"),
            "stack_size": check_positive(where, row, "stack_size"),
            "function": check_identifier(where, row, "entry"),
            "flags": check_flags(where, row, APPLICATION_FLAGS),
        }
    if kind == "hook":
        return {
            "position": position,
            "function": check_identifier(where, row, "callback"),
            "stack_size": check_positive(where, row, "stack_size"),
        }
    return {
        "position": position,
        "name": check_text(where, row, "name"),
        "function": check_identifier(where, row, "callback"),
        "stack_size": check_positive(where, row, "stack_size"),
        "flags": check_flags(where, row, COMMAND_FLAGS),
    }


def table_kinds():
    kinds = {key: "application" for key in APPLICATION_TABLES}
    kinds[HOOK_TABLE[0]] = "hook"
    kinds[COMMAND_TABLE[0]] = "command"
    return kinds


def collect(manifest_paths):
    """Rows per table key, sorted by position."""
    kinds = table_kinds()
    tables = {key: [] for key in kinds}
    for path in manifest_paths:
        try:
            with open(path, encoding="utf-8") as f:
                manifest = json.load(f)
        except (OSError, ValueError) as error:
            raise ManifestError(f"{path}: {error}") from error
        if not isinstance(manifest, dict):
            raise ManifestError(f"{path}: the manifest must be an object")
        unknown = set(manifest) - set(kinds) - {"library"}
        if unknown:
            raise ManifestError(f"{path}: unknown keys {sorted(unknown)}")
        for key, kind in kinds.items():
            rows = manifest.get(key, [])
            if not isinstance(rows, list):
                raise ManifestError(f"{path}: \"{key}\" must be a list")
            for index, row in enumerate(rows):
                checked = check_row(f"{path}: {key}[{index}]", row, kind)
                checked["origin"] = f"{path}: {key}[{index}]"
                tables[key].append(checked)

    for key, rows in tables.items():
        rows.sort(key=lambda r: r["position"])
        for previous, row in zip(rows, rows[1:]):
            if previous["position"] == row["position"]:
                raise ManifestError(
                    f"{row['origin']}: position {row['position']} is taken by {previous['origin']}")

    appids = {}
    for key in APPLICATION_TABLES:
        for row in tables[key]:
            if row["appid"] in appids:
                raise ManifestError(
                    f"{row['origin']}: appid \"{row['appid']}\" is taken by {appids[row['appid']]}")
            appids[row["appid"]] = row["origin"]
    return tables


def flags_expression(flags, default):
    return " | ".join(flags) if flags else default


def render_table(out, row_type, symbol, rows, render_row):
    out.append(f"const {row_type} {symbol}[] = {{")
    out.extend(f"    {render_row(row)}," for row in rows)
    out.append("};")
    out.append(f"const size_t {symbol}_COUNT = {len(rows)};")
    out.append("")


def render(tables):
    out = [
        "/* Written by gen_tables.py from the build's korvane_tables.json manifests; do not edit. */",
        "",
        "#include \"applications.h\"",
        "",
    ]

    # One declaration per function, so that one entry may serve two rows.
    declarations = {}
    for key in APPLICATION_TABLES:
        for row in tables[key]:
            declarations[row["function"]] = f"int32_t {row['function']}(void* context);"
    for row in tables[HOOK_TABLE[0]]:
        declarations[row["function"]] = f"void {row['function']}(void);"
    for row in tables[COMMAND_TABLE[0]]:
        declarations[row["function"]] = (
            f"void {row['function']}(PipeSide* pipe, VexoString* args, void* context);")
    out.extend(declarations[name] for name in sorted(declarations))
    if declarations:
        out.append("")

    def application_row(row):
        return (f"{{.app = {row['function']}, .name = \"{row['name']}\", .appid = \"{row['appid']}\", "
                f".stack_size = {row['stack_size']}, "
                f".flags = {flags_expression(row['flags'], 'KorvaneInternalApplicationFlagDefault')}}}")

    for key, symbol in APPLICATION_TABLES.items():
        render_table(out, "KorvaneInternalApplication", symbol, tables[key], application_row)

    render_table(out, "KorvaneInternalOnStartHook", HOOK_TABLE[1], tables[HOOK_TABLE[0]],
                 lambda row: f"{{.callback = {row['function']}, .stack_size = {row['stack_size']}}}")

    render_table(
        out, "KorvaneInternalCommandApplication", COMMAND_TABLE[1], tables[COMMAND_TABLE[0]],
        lambda row: (f"{{.callback = {row['function']}, .name = \"{row['name']}\", "
                     f".stack_size = {row['stack_size']}, "
                     f".flags = (CliCommandFlag)({flags_expression(row['flags'], 'CliCommandFlagDefault')})}}"))

    out.append("const char KORVANE_AUTORUN_APP_NAME[] = \"\";")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("manifests", nargs="*")
    args = parser.parse_args(argv)
    try:
        text = render(collect(args.manifests))
    except ManifestError as error:
        print(f"gen_tables: {error}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
