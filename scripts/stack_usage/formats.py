"""Which firmware sources format floating-point numbers: the float formatter's
stack is counted only beneath the functions that do (known_calls.FLOAT_FORMATTERS)."""
import re
from pathlib import Path

FIRMWARE_FOLDERS = ("applications", "lib", "nimo_hal", "src", "kernel")
_LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"')
_FLOAT_CONVERSION = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t)?[fFeEgGaA]")


def formats_floats(text):
    return any(_FLOAT_CONVERSION.search(literal.replace("%%", "")) for literal in _LITERAL.findall(text))


def float_format_files(source_root):
    root = Path(source_root)
    found = []
    for folder in FIRMWARE_FOLDERS:
        for path in sorted((root / folder).rglob("*.cpp")) + sorted((root / folder).rglob("*.h")):
            if formats_floats(path.read_text(errors="replace")):
                found.append(path.relative_to(root).as_posix())
    return found
