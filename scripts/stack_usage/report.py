"""The table of threads: configured stack, worst case and margin."""
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import callgraph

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
    depth: object = None  # worst_case.Depth

    @property
    def over(self):
        return self.configured is not None and self.worst > self.configured


def thread_row(knowledge, thread):
    analysis = knowledge.analysis(thread)
    depth = analysis.depth(callgraph.lookup(knowledge.graph, thread.chain[0]))
    return Row(thread.name, thread.stack, depth.bytes + TASK_CONTEXT_BYTES, depth.path, depth)


def crash_dump_row(knowledge):
    """What the crash dump adds to the stack of the thread or handler whose check failed."""
    depth = knowledge.analysis(with_crash_dump=True).depth(knowledge.crash_dump)
    return Row("crash dump (beyond caller)", None, depth.bytes, depth.path, depth)


def interrupt_row(knowledge, source_root):
    """Handlers run on the main stack: the deepest one, with the frame the core stacks for it.
    Each level of nesting (a handler of higher priority) can add as much again."""
    analysis = knowledge.analysis()
    deepest, merged = None, None
    for handler in vector_handlers(source_root):
        function = knowledge.graph.resolve(handler, "")
        if function is None:
            continue
        depth = analysis.depth(function)
        if deepest is None or depth.bytes > deepest.bytes:
            deepest = depth
        merged = _merge(merged, depth)
    return Row("interrupt (per nesting)", None, deepest.bytes + EXCEPTION_FRAME_BYTES, deepest.path, merged)


def _merge(into, depth):
    if into is None:
        return depth
    for name in ("cycles", "limited", "unresolved", "unknown", "unbounded"):
        getattr(into, name).extend(x for x in getattr(depth, name) if x not in getattr(into, name))
    return into


def vector_handlers(source_root):
    text = (Path(source_root) / "nimo_hal" / "vectors.cpp").read_text()
    table = text.split("nimo_hal_vectors[", 1)[1]
    names = re.findall(r"^\s+(\w+),", table, re.MULTILINE)
    return [n for n in dict.fromkeys(names) if n.endswith("Handler") or n.endswith("IRQHandler")]


def _readable(path):
    symbols = [step for step in path if step.startswith("_Z")]
    names = dict(zip(symbols, demangle(symbols)))
    return [names.get(step, step) for step in path]


def demangle(names):
    tool = shutil.which("arm-none-eabi-c++filt") or shutil.which("c++filt")
    if not tool or not names:
        return names
    out = subprocess.run([tool], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines()


def render(rows):
    lines = [f"{'Thread':<26} {'Stack':>6} {'Worst':>6} {'Margin':>7}"]
    for row in rows:
        configured = "-" if row.configured is None else str(row.configured)
        margin = "-" if row.configured is None else str(row.configured - row.worst)
        worst = f"{row.worst}{'' if row.depth.complete else '+'}"
        flag = "  TOO SMALL" if row.over else ""
        lines.append(f"{row.name:<26} {configured:>6} {worst:>6} {margin:>7}{flag}")
    lines.append(f"Worst: deepest call chain, plus {TASK_CONTEXT_BYTES} bytes of saved context on a task's stack "
                 f"and {EXCEPTION_FRAME_BYTES} for an interrupt's frame; each nesting level of interrupts adds its "
                 "row again; +: some calls not counted (below).")
    lines.append("")
    lines.extend(f"{row.name}: {' > '.join(_readable(row.path))}" for row in rows)
    lines.extend(_not_counted(rows))
    return "\n".join(lines)


def _not_counted(rows):
    out = []
    for row in rows:
        d = row.depth
        out.extend(f"{row.name}: recursion with no known limit: {' > '.join(c)}" for c in d.cycles)
        out.extend(f"{row.name}: call through a pointer with no known targets in {name}" for name in d.unresolved)
        out.extend(f"{row.name}: frame grows at run time in {name}" for name in d.unbounded)
    unknown = sorted({title for row in rows for title in row.depth.unknown})
    if unknown:
        out.append("No code in this build (vendor SDK, kernel port), not counted: " + ", ".join(demangle(unknown)))
    limited = sorted({cycle[0] for row in rows for cycle in row.depth.limited})
    if limited:
        out.append("Recursions counted to their known limit (known_calls.py): " + ", ".join(limited))
    return [""] + out if out else []
