"""What the call graph is told (known_calls and the generated tables), resolved against one build."""
import callgraph
import known_calls
from worst_case import Analysis


class Knowledge:
    """The tables of known_calls, resolved against one build, plus what the generated tables add."""

    def __init__(self, graph, table_targets):
        self.graph = graph
        self._targets = {}
        for calls in (known_calls.INDIRECT_TARGETS, table_targets):
            self._add(calls)
        self._limits = {f.title: n for key, n in known_calls.RECURSION_LIMITS.items()
                        for f in callgraph.lookup_all(graph, key)}
        self._passed_down = {f.title: self._add(calls, {}) for key, calls in known_calls.POINTERS_PASSED_DOWN.items()
                             for f in callgraph.lookup_all(graph, key)}
        self.crash_dump = callgraph.lookup(graph, known_calls.CRASH_DUMP)
        self._after_return = {f.title: {c.title for key in callees for c in callgraph.lookup_all(graph, key)}
                              for caller, callees in known_calls.AFTER_SERVICE_RETURNS.items()
                              for f in callgraph.lookup_all(graph, caller)}
        formatters = {f.title for key in known_calls.FLOAT_FORMATTERS for f in callgraph.lookup_all(graph, key)}
        self._gated = {f.title: formatters for f in callgraph.lookup_all(graph, known_calls.FLOAT_CONVERSION)}

    def _add(self, calls, into=None, replace=False):
        into = self._targets if into is None else into
        for caller, targets in calls.items():
            for function in callgraph.lookup_all(self.graph, caller):
                entry = [] if replace else into.get(function.title, [])
                entry.extend(t for key in targets for t in callgraph.lookup_all(self.graph, key))
                into[function.title] = entry
        return into

    def analysis(self, thread=None, with_crash_dump=False):
        """For `thread`: its own event loop's calls, and the chain of functions it is entered by."""
        targets = {title: list(found) for title, found in self._targets.items()}
        if thread:
            self._add(known_calls.THREAD_POINTERS.get(thread.name, {}), targets, replace=True)
            self._add({caller: [callee] for caller, callee in zip(thread.chain, thread.chain[1:])}, targets)
        return Analysis(self.graph, lambda f: targets.get(f.title), lambda f: self._limits.get(f.title),
                        known_calls.LIBRARY_FRAMES.get, lambda f: self._passed_down.get(f.title),
                        () if with_crash_dump else (self.crash_dump.title,), self._gated,
                        self._after_return if thread and thread.service else None)
