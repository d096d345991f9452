"""Worst-case stack depth from a root of the call graph, and what the figure cannot see."""
from dataclasses import dataclass, field

from callgraph import INDIRECT


@dataclass
class Depth:
    bytes: int
    path: list  # function names from the root down the deepest chain
    cycles: list = field(default_factory=list)  # recursions with no known limit, each a list of names
    limited: list = field(default_factory=list)  # recursions counted to their known limit
    unresolved: list = field(default_factory=list)  # functions calling through pointers with no known targets
    unknown: list = field(default_factory=list)  # called functions that no unit defines nor the bounds give
    unbounded: list = field(default_factory=list)  # frames that grow at run time

    @property
    def complete(self):
        return not (self.cycles or self.unresolved or self.unknown or self.unbounded)


class Analysis:
    """`targets(function)`: what an indirect call in `function` reaches, or None when not known.
    `bindings(function)`: {title: targets} that hold for indirect calls beneath `function` (the
    pointer it passes down), or None. `limit(function)`: how many times a recursion may hold
    `function` on one chain, or None. `external(title)`: the stack a function outside the graph
    needs, or None. `skipped`: titles not followed (paths reported on their own). `gated`:
    {title: titles} followed only beneath one of those titles. `cut`: {caller title: callee
    titles} calls that cannot happen on this root's paths."""

    def __init__(self, graph, targets, limit, external, bindings=lambda f: None, skipped=(), gated=None,
                 cut=None):
        self.graph = graph
        self.targets = targets
        self.bindings = bindings
        self.limit = limit
        self.external = external
        self.skipped = set(skipped)
        self.gated = gated or {}
        self.cut = cut or {}
        self._openers = set().union(*self.gated.values()) if self.gated else set()

    def depth(self, root):
        self._memo = {}
        self._path = []
        self._bound = []  # (caller title, {title: targets}) in force, outermost first
        self._found = Depth(0, [])
        bytes_, path = self._walk(root)
        found = self._found
        return Depth(bytes_, path, found.cycles, found.limited, sorted(set(found.unresolved)),
                     sorted(set(found.unknown)), sorted(set(found.unbounded)))

    def _walk(self, function):
        # Beneath a pointer passed down the same function is other code: not a recursion.
        key = (function.title, tuple(caller for caller, _ in self._bound), self._open())
        if key in self._memo:
            return self._memo[key]
        keys = [k for k, _ in self._path]
        if key in keys:
            return self._recursion([f for _, f in self._path[keys.index(key):]])
        self._path.append((key, function))
        binding = self.bindings(function)
        if binding:
            self._bound.append((function.title, binding))
        if not function.bounded:
            self._found.unbounded.append(function.name)
        deepest, chain = 0, []
        for bytes_, path in self._callees(function):
            if bytes_ > deepest or not chain:
                deepest, chain = bytes_, path
        if binding:
            self._bound.pop()
        self._path.pop()
        result = (function.frame + deepest, [function.name] + chain)
        self._memo[key] = result
        return result

    def _recursion(self, loop):
        """A call back into `loop[0]`: the further rounds the limit allows, each the loop's frames."""
        names = [f.name for f in loop] + [loop[0].name]
        limits = [n for n in (self.limit(f) for f in loop) if n is not None]
        if not limits:
            if names not in self._found.cycles:
                self._found.cycles.append(names)
            return 0, [f"{loop[0].name} (recursion)"]
        rounds = min(limits) - 1
        if names not in self._found.limited:
            self._found.limited.append(names)
        return rounds * sum(f.frame for f in loop), [f"{loop[0].name} (recursion, {rounds} more)"]

    def _callees(self, function):
        for title in dict.fromkeys(function.callees):
            if title == INDIRECT:
                yield from self._indirect(function)
                continue
            callee = self.graph.resolve(title, function.unit)
            if callee is not None and (callee.title in self.skipped or self._closed(callee)
                                       or callee.title in self.cut.get(function.title, ())):
                continue
            if callee is not None:
                yield self._walk(callee)
                continue
            yield self._outside(title)

    def _open(self):
        return tuple(sorted({f.title for _, f in self._path if f.title in self._openers}))

    def _closed(self, callee):
        gate = self.gated.get(callee.title)
        return gate is not None and not any(f.title in gate for _, f in self._path)

    def _indirect(self, function):
        bound = [found[function.title] for _, found in self._bound if function.title in found]
        targets = bound[-1] if bound else self.targets(function)
        if targets is None:
            self._found.unresolved.append(function.name)
            return
        for target in targets:
            yield self._walk(target)

    def _outside(self, title):
        bytes_ = self.external(title)
        if bytes_ is None:
            self._found.unknown.append(title)
            return 0, [f"{title} (unknown)"]
        return bytes_, [title]
