"""The stack analysis over a handmade call graph of two units: resolution across
units, calls through pointers, recursion, frames of unknown size."""
import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[2] / "scripts" / "stack_usage"))

import callgraph  # noqa: E402
import formats  # noqa: E402
import report  # noqa: E402
import threads  # noqa: E402
from worst_case import Analysis, Depth  # noqa: E402

GRAPH = callgraph.load(HERE / "fixture")


def function(name):
    return callgraph.lookup(GRAPH, name)


def analysis(targets=None, limits=None, externals=None, bindings=None):
    targets = {function(k).title: [function(t) for t in v] for k, v in (targets or {}).items()}
    limits = {function(k).title: n for k, n in (limits or {}).items()}
    bindings = {function(k).title: {function(c).title: [function(t) for t in ts] for c, ts in v.items()}
                for k, v in (bindings or {}).items()}
    return Analysis(GRAPH, lambda f: targets.get(f.title), lambda f: limits.get(f.title),
                    (externals or {}).get, lambda f: bindings.get(f.title))


class WorstCase(unittest.TestCase):
    def test_depths(self):
        cases = [
            # root, analysis, bytes, deepest path, complete
            ("entry", analysis(), 88, ["entry", "helper", "Shape::Shape"], False),
            ("entry", analysis(targets={"entry": ["small_target"]}), 88, ["entry", "helper", "Shape::Shape"], True),
            ("entry", analysis(targets={"entry": ["small_target", "big_target"]}), 516,
             ["entry", "big_target", "local"], True),
            ("recurse", analysis(), 32, ["recurse", "recurse (recursion)"], False),
            ("recurse", analysis(limits={"recurse": 3}), 96, ["recurse", "recurse (recursion, 2 more)"], True),
            ("growing", analysis(), 40, ["growing"], False),
            ("printing", analysis(externals={"memset": 12, "vendor_call": 4}), 24, ["printing", "memset"], True),
            ("printing", analysis(externals={"memset": 12}), 24, ["printing", "memset"], False),
        ]
        for root, tool, bytes_, path, complete in cases:
            with self.subTest(root=root, bytes=bytes_):
                depth = tool.depth(function(root))
                self.assertEqual(depth.bytes, bytes_)
                self.assertEqual(depth.path, path)
                self.assertEqual(depth.complete, complete)

    def test_reports_what_it_cannot_count(self):
        self.assertEqual(analysis().depth(function("entry")).unresolved, ["entry"])
        self.assertEqual(analysis().depth(function("recurse")).cycles, [["recurse", "recurse"]])
        self.assertEqual(analysis().depth(function("growing")).unbounded, ["growing"])
        self.assertEqual(analysis(externals={"memset": 12}).depth(function("printing")).unknown, ["vendor_call"])

    def test_a_pointer_passed_down_holds_beneath_its_caller_only(self):
        tool = analysis(targets={"entry": ["small_target", "big_target"]},
                        bindings={"caller": {"entry": ["small_target"]}})
        self.assertEqual(tool.depth(function("caller")).bytes, 8 + 88)
        self.assertEqual(tool.depth(function("entry")).bytes, 516)


class CallGraph(unittest.TestCase):
    def test_resolution(self):
        cases = [
            # calling unit, title called, function reached
            ("/src/a.cpp", "_ZL5localv", "/src/a.cpp:_ZL5localv"),
            ("/src/b.cpp", "_ZL5localv", "/src/b.cpp:_ZL5localv"),
            ("/src/a.cpp", "helper", "helper"),
            ("/src/b.cpp", "_ZN5ShapeC1Ev", "_ZN5ShapeC2Ev"),
            ("/src/a.cpp", "vendor_call", None),
        ]
        for unit, title, reached in cases:
            with self.subTest(title=title, unit=unit):
                found = GRAPH.resolve(title, unit)
                self.assertEqual(found.title if found else None, reached)

    def test_names(self):
        cases = [
            ("void ns::f<a, b>(int) [with a = x]", "ns::f<a, b>"),
            ("tskTaskControlBlock* xQueueGetMutexHolder(QueueHandle_t)", "xQueueGetMutexHolder"),
            ("void {anonymous}::put(char, void*)", "{anonymous}::put"),
            ("Shape::Shape()", "Shape::Shape"),
        ]
        for label, name in cases:
            with self.subTest(label=label):
                self.assertEqual(callgraph.short_name(label), name)
        # A label that does not parse names the function by its symbol.
        self.assertEqual(function("printing").name, "printing")

    def test_a_name_of_several_units_needs_its_unit(self):
        with self.assertRaises(LookupError):
            callgraph.lookup(GRAPH, "local")
        self.assertEqual(callgraph.lookup(GRAPH, "b.cpp:local").frame, 400)


class Table(unittest.TestCase):
    def test_a_stack_below_its_worst_case_is_flagged(self):
        cases = [
            # configured, worst, complete, flagged, worst as shown
            (1024, 1200, True, True, "1200"),
            (1280, 1200, True, False, "1200"),
            (1200, 1200, False, False, "1200+"),
            (None, 600, True, False, "600"),
        ]
        for configured, worst, complete, flagged, shown in cases:
            with self.subTest(configured=configured, worst=worst):
                depth = Depth(worst, ["entry"], unknown=[] if complete else ["vendor_call"])
                row = report.Row("Thread", configured, worst, ["entry"], depth)
                self.assertEqual(row.over, flagged)
                line = report.render([row]).splitlines()[1].split()
                self.assertEqual(line[2], shown)
                self.assertEqual(line[-2:] == ["TOO", "SMALL"], flagged)


class Sources(unittest.TestCase):
    def test_float_formats(self):
        cases = [
            ('printf("%d items", n);', False),
            ('printf("ISR Time: %0.2f%%", t);', True),
            ('printf("%5.1f", cpu);', True),
            ('printf("100%%");', False),
            ('printf("%%f is a float");', False),
            ("// %f in a comment", False),
            ('printf("%-10s %lu", a, b);', False),
            ('printf("%Lg", x);', True),
        ]
        for text, floats in cases:
            with self.subTest(text=text):
                self.assertEqual(formats.formats_floats(text), floats)

    def test_generated_tables(self):
        tables = """
const VardelInternalApplication VARDEL_SERVICES[] = {
    {input_srv, "InputSrv", "input", 1280},
};
const VardelInternalOnStartHook VARDEL_ON_SYSTEM_START[] = {
    cli_on_system_start,
};
const VardelInternalCommandApplication VARDEL_CLI_COMMANDS[] = {
    {cli_command_top, "top", 2048, static_cast<CliCommandFlag>(0)},
    {cli_command_help, "help", 2048, static_cast<CliCommandFlag>(CliCommandFlagParallelSafe|CliCommandFlagUseShellThread)},
    {cli_command_echo, "echo", 3072, static_cast<CliCommandFlag>(8)},
};
"""
        found, in_shell = threads.table_threads(tables)
        self.assertEqual([(t.name, t.stack, t.chain[-1], t.service) for t in found],
                         [("InputSrv", 1280, "input_srv", True), ("top", 2048, "cli_command_top", False)])
        self.assertEqual(in_shell, ["cli_command_help", "cli_command_echo"])
        self.assertEqual(threads.table_targets(tables, in_shell),
                         {"vardel_init_services": ["cli_on_system_start"],
                          "cli_shell_execute_command": ["cli_command_help", "cli_command_echo"]})


if __name__ == "__main__":
    unittest.main()
