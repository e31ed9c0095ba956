"""The table generator: row order, the rendered rows, and the manifests it refuses."""

import json
import os
import tempfile
import unittest

import gen_tables


def service(position, name, entry=None, appid=None):
    return {"position": position, "name": name, "appid": appid or name.lower(),
            "stack_size": 1024, "entry": entry or name.lower() + "_srv"}


class GenTablesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def manifest(self, content):
        path = os.path.join(self.dir.name, f"m{len(os.listdir(self.dir.name))}.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def test_rows_follow_positions_across_manifests(self):
        a = self.manifest({"services": [service(13, "WifiSrv"), service(1, "StorageSrv")]})
        b = self.manifest({"library": ["x", "y"], "services": [service(4, "PowerSrv")]})
        tables = gen_tables.collect([a, b])
        self.assertEqual([r["name"] for r in tables["services"]], ["StorageSrv", "PowerSrv", "WifiSrv"])

    def test_rendered_rows_and_counts(self):
        path = self.manifest({
            "services": [service(0, "Svc")],
            "startup_hooks": [{"position": 0, "callback": "hook_start", "stack_size": 512}],
            "debug_apps": [dict(service(0, "Dbg", entry="dbg_app"), flags=["InsomniaSafe"])],
            "commands": [{"position": 0, "name": "unit_tests", "callback": "unit_tests_cmd",
                          "stack_size": 4096, "flags": ["ParallelSafe", "UseShellThread"]}],
        })
        text = gen_tables.render(gen_tables.collect([path]))
        for expected in [
            "int32_t svc_srv(void* context);",
            "void hook_start(void);",
            "void unit_tests_cmd(PipeSide* pipe, VexoString* args, void* context);",
            '{.app = svc_srv, .name = "Svc", .appid = "svc", .stack_size = 1024, '
            '.flags = KorvaneInternalApplicationFlagDefault},',
            ".flags = KorvaneInternalApplicationFlagInsomniaSafe},",
            "{.callback = hook_start, .stack_size = 512},",
            ".flags = (CliCommandFlag)(CliCommandFlagParallelSafe | CliCommandFlagUseShellThread)},",
            "const size_t KORVANE_SERVICES_COUNT = 1;",
            "const size_t KORVANE_APPS_COUNT = 0;",
            'const char KORVANE_AUTORUN_APP_NAME[] = "";',
        ]:
            self.assertIn(expected, text)

    def test_refused_manifests(self):
        cases = {
            "position taken": [{"services": [service(3, "A")]}, {"services": [service(3, "B")]}],
            "appid taken across tables": [{"services": [service(0, "A", appid="same")],
                                           "apps": [service(0, "B", appid="same")]}],
            "unknown table": [{"service": []}],
            "unknown row key": [{"services": [dict(service(0, "A"), stack=1)]}],
            "negative position": [{"services": [service(-1, "A")]}],
            "zero stack": [{"services": [dict(service(0, "A"), stack_size=0)]}],
            "entry not an identifier": [{"services": [service(0, "A", entry="a-b")]}],
            "quote in a name": [{"services": [service(0, 'A"')]}],
            "unknown flag": [{"commands": [{"position": 0, "name": "c", "callback": "c",
                                            "stack_size": 4, "flags": ["Fast"]}]}],
            "not JSON": ["{"],
        }
        for name, manifests in cases.items():
            with self.subTest(name):
                paths = [self.manifest(m) for m in manifests]
                with self.assertRaises(gen_tables.ManifestError):
                    gen_tables.collect(paths)


if __name__ == "__main__":
    unittest.main()
