"""The whole program's call graph, joined from the compiler's per-unit .ci files."""
import re
from dataclasses import dataclass, field
from pathlib import Path

INDIRECT = "__indirect_call"

_NODE = re.compile(r'^node: \{ title: "(?P<title>[^"]+)" label: "(?P<label>[^"]*)"')
_EDGE = re.compile(r'^edge: \{ sourcename: "(?P<source>[^"]+)" targetname: "(?P<target>[^"]+)"')
_FRAME = re.compile(r"(?P<bytes>\d+) bytes \((?P<qualifier>[a-z,]+)\)")
# Complete and base object constructors and destructors are one body; a unit
# calls one name while another defines the other.
_STRUCTOR_ALIASES = (("C1E", "C2E"), ("C2E", "C1E"), ("D1E", "D2E"), ("D2E", "D1E"))


@dataclass
class Function:
    title: str
    name: str  # source-level name, without return type or parameters
    frame: int
    bounded: bool  # false for a frame that grows at run time without limit
    unit: str
    callees: list = field(default_factory=list)  # titles as the unit wrote them


def short_name(label_line):
    """'void ns::f<a, b>(int) [with a = x]' -> 'ns::f<a, b>'."""
    label_line = label_line.split(" [with ", 1)[0]
    depth = 0
    start = 0
    for i, ch in enumerate(label_line):
        if ch in "<{":
            depth += 1
        elif ch in ">}":
            depth -= 1
        elif ch == " " and depth == 0:
            start = i + 1
        elif ch == "(" and depth == 0:
            return label_line[start:i].lstrip("*&")
    return label_line[start:].lstrip("*&")


class CallGraph:
    def __init__(self):
        self.functions = {}  # title -> Function

    def add_unit(self, text, unit):
        current = {}
        for line in text.splitlines():
            node = _NODE.match(line)
            if node:
                self._add_node(node["title"], node["label"], unit, current)
                continue
            edge = _EDGE.match(line)
            if edge and edge["source"] in current:
                current[edge["source"]].callees.append(edge["target"])

    def _add_node(self, title, label, unit, current):
        frame = _FRAME.search(label)
        if not frame:
            return  # declared here, defined elsewhere
        qualifier = frame["qualifier"].split(",")
        function = Function(title, _name(title, label), int(frame["bytes"]),
                            "dynamic" not in qualifier or "bounded" in qualifier, unit)
        # A body emitted by several units (inline, templates) is the same code: keep the largest.
        kept = self.functions.get(title)
        if kept is None or kept.frame < function.frame:
            self.functions[title] = function
        current[title] = self.functions[title]

    def resolve(self, title, unit):
        """The function a call from `unit` to `title` reaches, or None when no unit defines it."""
        for candidate in _spellings(title):
            local = self.functions.get(f"{unit}:{candidate}")
            if local:
                return local
            found = self.functions.get(candidate)
            if found:
                return found
        return None

    def named(self, name):
        return [f for f in self.functions.values() if f.name == name]


def _name(title, label):
    name = short_name(label.split("\\n")[0])
    # Labels of variadic functions and of those returning function pointers do
    # not parse, and a clone's label gives only its kind: the symbol names them.
    if not re.match(r"[\w{~]", name) or name in ("constprop", "isra", "part", "cold"):
        name = title.rpartition(":")[2]
    return name


def _spellings(title):
    yield title
    for ours, theirs in _STRUCTOR_ALIASES:
        if ours in title:
            yield title.replace(ours, theirs, 1)


def load(build_dir):
    graph = CallGraph()
    for path in sorted(Path(build_dir).rglob("*.ci")):
        text = path.read_text()
        first = text.split("\n", 1)[0]
        unit = re.match(r'graph: \{ title: "([^"]+)"', first)
        graph.add_unit(text, unit[1] if unit else str(path))
    return graph


def lookup_all(graph, key):
    """The functions `key` names: 'name', or 'file.cpp:name' for the one of that unit.
    Copies of one inline function in several units all answer to its name."""
    unit, _, name = key.rpartition(".cpp:")
    if unit:
        found = [f for f in graph.named(name) if f.unit.endswith("/" + unit + ".cpp")]
    else:
        found = graph.named(key)
    if not found:
        raise LookupError(f"no function of the build is named '{key}'")
    return found


def lookup(graph, key):
    """The one function `key` names."""
    found = lookup_all(graph, key)
    if len(found) != 1:
        raise LookupError(f"'{key}' names {len(found)} functions of the build")
    return found[0]
