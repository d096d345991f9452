"""Worst-case stack of every thread of the Cortex-M4F build, against its configured size.

usage: python3 scripts/stack_usage BUILD_DIR SOURCE_ROOT
Exits with 1 when a thread's configured stack is smaller than its worst case."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import callgraph  # noqa: E402
import formats  # noqa: E402
import known_calls  # noqa: E402
from knowledge import Knowledge  # noqa: E402
import report  # noqa: E402
import threads  # noqa: E402


def main(build_dir, source_root):
    unlisted = sorted(set(formats.float_format_files(source_root)) - set(known_calls.FLOAT_FORMAT_FILES))
    if unlisted:
        print(f"formats floating-point numbers, not in known_calls.FLOAT_FORMAT_FILES: {', '.join(unlisted)}")
        return 1
    graph = callgraph.load(build_dir)
    tables = (Path(build_dir) / "src" / "applications.cpp").read_text()
    all_threads, table_targets = threads.all_threads(source_root, tables)
    knowledge = Knowledge(graph, table_targets)
    rows = [report.thread_row(knowledge, thread) for thread in all_threads]
    rows.append(report.interrupt_row(knowledge, source_root))
    rows.append(report.crash_dump_row(knowledge))
    print(report.render(rows))
    return 1 if any(row.over for row in rows) else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
