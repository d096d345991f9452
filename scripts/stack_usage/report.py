"""The table of threads: configured stack, worst case and margin."""
import re
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import callgraph
import known_calls
import threads
from worst_case import Analysis

# What a task's own stack holds beyond its calls on the Cortex-M4F: the frame
# the core stacks when an interrupt or the context switch takes it (26 words
# with the floating-point registers, and a word to align it), and the
# registers the kernel's switch saves beside it (r4-r11, lr, s16-s31).
TASK_CONTEXT_BYTES = 108 + 100
EXCEPTION_FRAME_BYTES = 108


@dataclass
class Row:
    name: str
    configured: int  # None where this build does not set it
    worst: int
    path: list
    depth: object = None
    notes: list = field(default_factory=list)

    @property
    def over(self):
        return self.configured is not None and self.worst > self.configured


class Knowledge:
    """The tables of known_calls, resolved against one build, plus what the generated tables add."""

    def __init__(self, graph, table_targets):
        self.graph = graph
        self._targets = {}
        for calls in (known_calls.INDIRECT_TARGETS, table_targets):
            self._add(calls)
        self._limits = {f.title: n for key, n in known_calls.RECURSION_LIMITS.items()
                        for f in callgraph.lookup_all(graph, key)}

    def _add(self, calls, into=None):
        into = self._targets if into is None else into
        for caller, targets in calls.items():
            for function in callgraph.lookup_all(self.graph, caller):
                entry = into.setdefault(function.title, [])
                entry.extend(t for key in targets for t in callgraph.lookup_all(self.graph, key))
        return into

    def analysis(self, thread_calls=None):
        """`thread_calls` ({caller: [targets]}): what one thread's own pointers add."""
        targets = {title: list(found) for title, found in self._targets.items()}
        if thread_calls:
            self._add(thread_calls, targets)
        return Analysis(self.graph, lambda f: targets.get(f.title), lambda f: self._limits.get(f.title),
                        known_calls.LIBRARY_FRAMES.get)


def thread_row(knowledge, thread):
    chain_calls = {caller: [callee] for caller, callee in zip(thread.chain, thread.chain[1:])}
    analysis = knowledge.analysis(chain_calls)
    depth = analysis.depth(callgraph.lookup(knowledge.graph, thread.chain[0]))
    return Row(thread.name, thread.stack, depth.bytes + TASK_CONTEXT_BYTES, depth.path, depth)


def interrupt_row(knowledge):
    """Handlers run on the main stack; in the worst case each one interrupts another."""
    analysis = knowledge.analysis()
    total, deepest, merged = 0, (0, []), None
    for handler in vector_handlers():
        function = knowledge.graph.resolve(handler, "")
        if function is None:
            continue
        depth = analysis.depth(function)
        total += depth.bytes + EXCEPTION_FRAME_BYTES
        deepest = max(deepest, (depth.bytes, depth.path), key=lambda d: d[0])
        merged = _merge(merged, depth)
    return Row("interrupts (main stack)", None, total, deepest[1], merged)


def _merge(into, depth):
    if into is None:
        return depth
    for name in ("cycles", "limited", "unresolved", "unknown", "unbounded"):
        getattr(into, name).extend(x for x in getattr(depth, name) if x not in getattr(into, name))
    return into


def vector_handlers(source_root=Path(__file__).resolve().parents[2]):
    text = (source_root / "nimo_hal" / "vectors.cpp").read_text()
    table = text.split("nimo_hal_vectors[", 1)[1]
    names = re.findall(r"^\s+(\w+),", table, re.MULTILINE)
    return [n for n in dict.fromkeys(names) if n.endswith("Handler") or n.endswith("IRQHandler")]


def demangle(names):
    tool = shutil.which("arm-none-eabi-c++filt") or shutil.which("c++filt")
    if not tool or not names:
        return names
    out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines()


def render(rows):
    lines = [f"{'Thread':<24} {'Stack':>6} {'Worst':>6} {'Margin':>7}"]
    for row in rows:
        configured = "-" if row.configured is None else str(row.configured)
        margin = "-" if row.configured is None else str(row.configured - row.worst)
        worst = f"{row.worst}{'' if row.depth.complete else '+'}"
        flag = "  TOO SMALL" if row.over else ""
        lines.append(f"{row.name:<24} {configured:>6} {worst:>6} {margin:>7}{flag}")
    lines.append("")
    for row in rows:
        lines.extend(_details(row))
    return "\n".join(lines)


def _details(row):
    d = row.depth
    out = [f"{row.name}: {' > '.join(row.path)}"]
    for cycle in d.cycles:
        out.append(f"  recursion, not bounded: {' > '.join(cycle)}")
    for cycle in d.limited:
        out.append(f"  recursion, counted to its limit: {' > '.join(cycle)}")
    for name in d.unresolved:
        out.append(f"  call through a pointer with no known targets, not counted: in {name}")
    for name in demangle(d.unknown):
        out.append(f"  stack of {name} unknown, not counted")
    for name in d.unbounded:
        out.append(f"  frame grows at run time, not bounded: {name}")
    return out
