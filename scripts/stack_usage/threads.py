"""Every thread the firmware starts, its configured stack and the functions it enters by."""
import re
from dataclasses import dataclass
from pathlib import Path

# The system core starts each of its threads in this body, which calls the thread's own function.
THREAD_BODY = "thread.cpp:{anonymous}::nimo_thread_body"
# A command's thread runs this, which calls the command.
COMMAND_BODY = "cli_shell_execute.cpp:{anonymous}::command_thread"
USE_SHELL_THREAD = 1 << 3  # CliCommandFlagUseShellThread


@dataclass
class Thread:
    name: str
    stack: int  # bytes
    chain: list  # the function the kernel enters, then each one the previous calls through a pointer
    service: bool = False  # its function never returns


@dataclass
class FixedThread:
    name: str
    chain: list
    source: str  # file that sets the stack size
    constant: str
    bytes_per_unit: int = 1
    service: bool = False


# Threads that the code starts itself, beside the generated tables. On the chip
# the kernel's own tasks come from the vendor's kernel; its stand-in here gives
# the figure of the code we compile.
FIXED_THREADS = [
    FixedThread("Init", [THREAD_BODY, "init_task"], "src/main.cpp", "kInitStackSize"),
    FixedThread("CliShell", [THREAD_BODY, "cli_shell_thread"], "lib/cli/shell/cli_shell.cpp", "kShellStackSize"),
    FixedThread("IntercomRxSrv", [THREAD_BODY, "intercom_rx_thread"], "applications/services/intercom/intercom_srv.cpp",
                "kRxThreadStackSize", service=True),
    FixedThread("StartupDfuHook", [THREAD_BODY, "startup_dfu_hook_thread"],
                "applications/services/startup_dfu_hook/startup_dfu_hook.cpp", "kThreadStackSize"),
    FixedThread("CryptoBackup", [THREAD_BODY, "crypto_backup_worker"],
                "applications/system/crypto_backup/crypto_backup_server.cpp", "kWorkerStackSize"),
    FixedThread("BleWorker", [THREAD_BODY, "ble_worker_thread"], "applications/services/ble/worker/ble_worker.cpp",
                "kWorkerStackSize"),
    FixedThread("SerialControlDriver", [THREAD_BODY, "nimo_hal_serial_control::serial_control_thread"],
                "nimo_hal/serial_control.cpp", "kThreadStackSize", service=True),
    FixedThread("device_info", [THREAD_BODY, COMMAND_BODY, "cli_command_device_info"], "lib/cli/cli_registry.cpp",
                "kDefaultStackSize"),
    FixedThread("LwipWorker", [THREAD_BODY, "sys_arch_thread.cpp:{anonymous}::sys_thread_wrapper", "tcpip_thread"],
                "lib/lwip_glue/lwipopts.h", "TCPIP_THREAD_STACKSIZE", service=True),
    FixedThread("(-_-)", ["kernel::idle_task"], "lib/nimo/core/thread_hooks.cpp", "kKernelTaskStackWords", 4),
    FixedThread("TimersSrv", ["{anonymous}::timer_task_body"], "lib/nimo/core/thread_hooks.cpp",
                "kKernelTaskStackWords", 4),
]

_SERVICE_ROW = re.compile(r'\{(\w+), "([^"]+)", "[^"]*", (\d+)\}')
_COMMAND_ROW = re.compile(r'\{(\w+), "([^"]+)", (\d+), static_cast<CliCommandFlag>\(([^)]*)\)\}')
_HOOKS = re.compile(r"VARDEL_ON_SYSTEM_START\[\] = \{(.*?)\};", re.DOTALL)
_FLAG_NAMES = {"CliCommandFlagUseShellThread": USE_SHELL_THREAD}


def constant_value(source_root, fixed):
    text = (Path(source_root) / fixed.source).read_text()
    # A constant (NAME = N) or a macro (#define NAME N).
    found = re.search(rf"\b{re.escape(fixed.constant)}\s*=\s*(\d+)", text) or \
        re.search(rf"#define\s+{re.escape(fixed.constant)}\s+(\d+)", text)
    if not found:
        raise LookupError(f"{fixed.source} no longer sets {fixed.constant}")
    return int(found[1]) * fixed.bytes_per_unit


def command_runs_in_shell(flags):
    value = 0
    for word in flags.split("|"):
        word = word.strip()
        value |= _FLAG_NAMES.get(word, 0) if not word.isdigit() else int(word)
    return bool(value & USE_SHELL_THREAD)


def table_threads(tables_text):
    """Threads of the generated service and command tables; also the commands that borrow the shell's thread."""
    threads = [Thread(name, int(stack), [THREAD_BODY, entry], service=True)
               for entry, name, stack in _SERVICE_ROW.findall(tables_text)]
    in_shell = []
    for callback, name, stack, flags in _COMMAND_ROW.findall(tables_text):
        if command_runs_in_shell(flags):
            in_shell.append(callback)
        else:
            threads.append(Thread(name, int(stack), [THREAD_BODY, COMMAND_BODY, callback]))
    return threads, in_shell


def table_targets(tables_text, in_shell):
    """Calls through the tables' pointers that every thread shares: the start-up hooks, the shell's own commands."""
    hooks = re.findall(r"(\w+),", _HOOKS.search(tables_text)[1])
    return {"vardel_init_services": [h for h in hooks if h != "nullptr"],
            "cli_shell_execute_command": in_shell}


def all_threads(source_root, tables_text):
    """The threads, and the indirect targets the generated tables add."""
    threads = [Thread(f.name, constant_value(source_root, f), f.chain, f.service) for f in FIXED_THREADS]
    from_tables, in_shell = table_threads(tables_text)
    return threads + from_tables, table_targets(tables_text, in_shell)
