"""What the call graph cannot see for itself: where calls through pointers go, how
deep the recursions go, and the stack of the functions no unit of ours defines.

A function named 'file.cpp:name' is the one of that unit, where several have the name.
The lists come from the places that hand the pointers over (grep for the
registering call); a caller missing here is reported, not guessed."""

_EVENT_LOOP_SUBSCRIBERS = [
    "pipe_event_loop.cpp:{anonymous}::on_data_arrived",
    "pipe_event_loop.cpp:{anonymous}::on_space_freed",
    "pipe_event_loop.cpp:{anonymous}::on_pipe_broken",
    "cli_shell_notification_handle",
    "cli_intercom_on_rx_stream",
    "cli_intercom_on_queue",
    "intercom_in_sync_call.cpp:{anonymous}::on_due",
    "status_lights_command_handler",
    "input_queue_handler",
    "input_request_handler",
    "tls_crypto_server_srv.cpp:{anonymous}::on_request",
    "ble.cpp:{anonymous}::service_work_callback",
]
_EVENT_LOOP_CONTRACTS = [
    "message_queue.cpp:{anonymous}::get_level",
    "message_queue.cpp:{anonymous}::get_link",
    "semaphore.cpp:{anonymous}::get_level",
    "semaphore.cpp:{anonymous}::get_link",
    "stream_buffer.cpp:{anonymous}::get_level",
    "stream_buffer.cpp:{anonymous}::get_link",
]
_EVENT_LOOP_CUSTOM = ["intercom_custom_event_callback", "startup_dfu_hook_thread.cpp:{anonymous}::on_custom_event",
                      "input_custom_event", "wifi_custom_event_callback", "ble.cpp:{anonymous}::custom_event_callback"]
_EVENT_LOOP_TIMERS = ["cli_shell_thread.cpp:{anonymous}::on_escape_timeout", "intercom_tx_watchdog",
                      "status_lights_step", "startup_dfu_hook_thread.cpp:{anonymous}::on_warn_timeout",
                      "input_debounce_pass", "input_outbox_flush"]
_PIPE_CALLBACKS = ["cli_shell_thread.cpp:{anonymous}::on_data_arrived", "cli_shell_thread.cpp:{anonymous}::on_pipe_broken",
                   "cli_intercom_on_pipe_data", "cli_intercom_on_pipe_broken", "cli_intercom_io.cpp:{anonymous}::resume_input"]
_PRINT_SINKS = ["buffer.cpp:{anonymous}::put_into_buffer", "console.cpp:{anonymous}::put_to_stdout"]
_SERIAL_EVENTS = ["intercom_srv.cpp:{anonymous}::on_tx_event", "intercom_srv.cpp:{anonymous}::on_rx_event"]
_GPIO_CALLBACKS = ["input_keys.cpp:{anonymous}::on_key_edge", "intercom_sync.cpp:{anonymous}::on_request_line"]
_LIGHT_PRESETS = [
    "free",
    "status_lights_preset_blink.cpp:{anonymous}::blink_alloc",
    "status_lights_preset_blink.cpp:{anonymous}::blink_run",
    "status_lights_preset_fade.cpp:{anonymous}::fade_alloc",
    "status_lights_preset_fade.cpp:{anonymous}::fade_run",
    "status_lights_preset_rainbow_gradient.cpp:{anonymous}::rainbow_alloc",
    "status_lights_preset_rainbow_gradient.cpp:{anonymous}::rainbow_run",
    "status_lights_preset_static_color.cpp:{anonymous}::static_color_alloc",
    "status_lights_preset_static_color.cpp:{anonymous}::static_color_run",
]
_SHELL_KEYS = [
    "cli_shell_completions.cpp:{anonymous}::close", "cli_shell_completions.cpp:{anonymous}::down",
    "cli_shell_completions.cpp:{anonymous}::left", "cli_shell_completions.cpp:{anonymous}::other_key",
    "cli_shell_completions.cpp:{anonymous}::right", "cli_shell_completions.cpp:{anonymous}::select",
    "cli_shell_completions.cpp:{anonymous}::tab", "cli_shell_completions.cpp:{anonymous}::up",
    "cli_shell_line_backspace", "cli_shell_line_delete_word", "cli_shell_line_history_down",
    "cli_shell_line_history_up", "cli_shell_line_insert", "cli_shell_line_skip_word_left",
    "cli_shell_line_skip_word_right", "cli_shell_line_submit", "cli_shell_line_keys.cpp:{anonymous}::clear_screen",
    "cli_shell_line_keys.cpp:{anonymous}::cursor_end", "cli_shell_line_keys.cpp:{anonymous}::cursor_home",
    "cli_shell_line_keys.cpp:{anonymous}::cursor_left", "cli_shell_line_keys.cpp:{anonymous}::cursor_right",
    "cli_shell_line_keys.cpp:{anonymous}::end_of_transmission", "cli_shell_line_keys.cpp:{anonymous}::interrupt",
]

_PIPE_EVENTS = ["pipe_event_loop.cpp:{anonymous}::on_data_arrived", "pipe_event_loop.cpp:{anonymous}::on_space_freed",
                "pipe_event_loop.cpp:{anonymous}::on_pipe_broken"]
_IN_SYNC_DUE = "intercom_in_sync_call.cpp:{anonymous}::on_due"


def _event_loop(subscribers=(), custom=(), timers=(), pipe=(), in_sync=()):
    """One thread's event loop: it dispatches only what that thread registered."""
    calls = {"nimo_event_loop_run": list(subscribers) + _EVENT_LOOP_CONTRACTS + list(custom),
             "nimo_event_loop_timer_process_expired": list(timers),
             _IN_SYNC_DUE: list(in_sync)}
    calls.update({event: list(pipe) for event in _PIPE_EVENTS})
    return calls


# By thread: where its own event loop's calls go, in place of the union below.
THREAD_POINTERS = {
    "CliShell": _event_loop(subscribers=_PIPE_EVENTS + ["cli_shell_notification_handle"],
                            timers=["cli_shell_thread.cpp:{anonymous}::on_escape_timeout"],
                            pipe=["cli_shell_thread.cpp:{anonymous}::on_data_arrived",
                                  "cli_shell_thread.cpp:{anonymous}::on_pipe_broken"]),
    "CliIntercomSrv": _event_loop(subscribers=_PIPE_EVENTS + ["cli_intercom_on_rx_stream", "cli_intercom_on_queue"],
                                  pipe=["cli_intercom_on_pipe_data", "cli_intercom_on_pipe_broken",
                                        "cli_intercom_io.cpp:{anonymous}::resume_input"]),
    "IntercomSrv": _event_loop(custom=["intercom_custom_event_callback"], timers=["intercom_tx_watchdog"]),
    "InputSrv": _event_loop(subscribers=["input_queue_handler", "input_request_handler", _IN_SYNC_DUE],
                            custom=["input_custom_event"], timers=["input_debounce_pass", "input_outbox_flush"],
                            in_sync=["input_link.cpp:{anonymous}::open_channel"]),
    "StatusLightsSrv": _event_loop(subscribers=["status_lights_command_handler", _IN_SYNC_DUE],
                                   timers=["status_lights_step"],
                                   in_sync=["status_lights_link.cpp:{anonymous}::on_link_in_sync"]),
    "WifiSrv": _event_loop(custom=["wifi_custom_event_callback"]),
    "BleSrv": _event_loop(subscribers=["ble.cpp:{anonymous}::service_work_callback"],
                          custom=["ble.cpp:{anonymous}::custom_event_callback"]),
    "TlsCryptoServer": _event_loop(subscribers=["tls_crypto_server_srv.cpp:{anonymous}::on_request"]),
    "StartupDfuHook": _event_loop(subscribers=[_IN_SYNC_DUE],
                                  custom=["startup_dfu_hook_thread.cpp:{anonymous}::on_custom_event"],
                                  timers=["startup_dfu_hook_thread.cpp:{anonymous}::on_warn_timeout"],
                                  in_sync=["startup_dfu_hook_thread.cpp:{anonymous}::on_link_in_sync"]),
}

# By the function that makes the call: every function its pointers can hold,
# whichever thread runs it. An empty list: nothing registers one in this firmware.
INDIRECT_TARGETS = {
    # The kernel stand-in's waits test their condition through a pointer.
    "queue.cpp:{anonymous}::wait_on": ["queue.cpp:{anonymous}::empty", "queue.cpp:{anonymous}::full"],
    "stream_buffer.cpp:{anonymous}::park": ["stream_buffer.cpp:{anonymous}::lacks_data",
                                            "stream_buffer.cpp:{anonymous}::lacks_space"],
    "{anonymous}::timer_task_body": ["event_groups.cpp:{anonymous}::clear_bits_callback",
                                     "event_groups.cpp:{anonymous}::set_bits_callback"],
    # The event loop.
    "nimo_event_loop_run": _EVENT_LOOP_SUBSCRIBERS + _EVENT_LOOP_CONTRACTS + _EVENT_LOOP_CUSTOM,
    "event_loop.cpp:{anonymous}::item_level": _EVENT_LOOP_CONTRACTS,
    "event_loop.cpp:{anonymous}::detach": _EVENT_LOOP_CONTRACTS,
    "event_loop.cpp:{anonymous}::subscribe": _EVENT_LOOP_CONTRACTS,
    "nimo_event_loop_tick_process": [],
    "nimo_event_loop_timer_process_expired": _EVENT_LOOP_TIMERS,
    "pipe_event_loop.cpp:{anonymous}::on_data_arrived": _PIPE_CALLBACKS,
    "pipe_event_loop.cpp:{anonymous}::on_space_freed": _PIPE_CALLBACKS,
    "pipe_event_loop.cpp:{anonymous}::on_pipe_broken": _PIPE_CALLBACKS,
    "intercom_in_sync_call.cpp:{anonymous}::on_due": ["status_lights_link.cpp:{anonymous}::on_link_in_sync",
                                                     "startup_dfu_hook_thread.cpp:{anonymous}::on_link_in_sync",
                                                     "input_link.cpp:{anonymous}::open_channel"],
    # The system core's own hooks.
    "log.cpp:{anonymous}::call_handlers": ["cli_log_tap.cpp:{anonymous}::write", "serial_control_log.cpp:{anonymous}::log_tx"],
    "nimo_pubsub_publish": ["startup_dfu_hook_thread.cpp:{anonymous}::on_input_event"],
    "nimo_thread_set_state": ["startup_dfu_hook.cpp:{anonymous}::free_when_stopped",
                              "crypto_backup_server.cpp:{anonymous}::on_worker_state"],
    "thread.cpp:{anonymous}::nimo_thread_body": [],  # the thread's own function, given per thread
    "thread_stdio.cpp:{anonymous}::flush": ["pipe_io.cpp:{anonymous}::stdout_write"],
    "nimo_thread_stdout_write": ["pipe_io.cpp:{anonymous}::stdout_write"],
    "nimo_thread_stdin_read": ["pipe_io.cpp:{anonymous}::stdin_read"],
    "print::Output::put": _PRINT_SINKS,
    "print_vformat": _PRINT_SINKS,
    "property_value_out": ["cli_device_info.cpp:{anonymous}::print_property"],
    # The command line.
    "cli_shell_thread": ["cli_main_motd"],
    "cli_shell_key_combo_set_dispatch": _SHELL_KEYS,
    "cli_shell_execute_command": ["cli_shell_builtins.cpp:{anonymous}::help",
                                  "cli_shell_builtins.cpp:{anonymous}::exit_shell"],
    "cli_shell_execute.cpp:{anonymous}::command_thread": [],  # the command, given per thread
    # Mbed TLS, as this firmware configures it: opaque keys only, the P-224 and
    # P-256 reductions, PSA's randomness, and the wrapped-key driver's methods
    # (no init, no export of a public key).
    "mbedtls_pk_sign_restartable": ["pk_opaque_sign_wrap"],
    "mbedtls_pk_can_do": ["pk_opaque_can_do"],
    "mbedtls_pk_free": ["pk_opaque_free_wrap"],
    "mbedtls_pk_setup_opaque": ["pk_opaque_alloc_wrap"],
    "mbedtls_mpi_mul_mod": ["ecp_mod_p224", "ecp_mod_p256"],
    "mpi_fill_random_internal": ["mbedtls_psa_get_random"],
    "psa_find_se_slot_for_key": ["crypto_psa_driver.cpp:{anonymous}::allocate"],
    "psa_driver_wrapper_import_key": ["crypto_psa_driver.cpp:{anonymous}::import"],
    "psa_destroy_se_key": ["crypto_psa_driver.cpp:{anonymous}::destroy"],
    "psa_driver_wrapper_sign_hash": ["crypto_psa_driver.cpp:{anonymous}::sign"],
    "psa_init_all_se_drivers": [],
    "psa_driver_wrapper_export_public_key": [],
    # Services.
    "intercom_channel_call_callback": ["intercom_meta_handler", "cli_intercom_rx_callback",
                                       "status_lights_link.cpp:{anonymous}::on_host_message",
                                       "tls_crypto_server_srv.cpp:{anonymous}::on_host_message",
                                       "crypto_backup_server.cpp:{anonymous}::on_host_message",
                                       "ble_intercom_rx_callback"],
    "status_lights_step": _LIGHT_PRESETS,
    # The system commands' table, indexed by a command known to be in range; no pre- or post-processing.
    "ble_command_engine_run": ["ble_commands.cpp:{anonymous}::init_request", "ble_commands.cpp:{anonymous}::enable_request",
                               "ble_commands.cpp:{anonymous}::disable_request",
                               "ble_commands.cpp:{anonymous}::get_state_request",
                               "ble_commands.cpp:{anonymous}::forget_pairing_request",
                               "ble_commands.cpp:{anonymous}::accept_response"],
    "ble_service_set_state": ["ble.cpp:{anonymous}::service_state_changed"],
    "ble_characteristic_set_data": [],  # no observer of a value is registered
    # The request handlers' table, indexed by the request's type once it is known to be in range.
    "wifi_custom_event_callback": ["wifi_init_request_handler", "wifi_scan_request_handler",
                                   "wifi_connect_request_handler", "wifi_disconnect_request_handler",
                                   "wifi_get_backend_info_request_handler"],
    "crypto_command": ["crypto_command_detail::wipe", "crypto_command.cpp:crypto_command_detail::{anonymous}::dump_command",
                       "crypto_command_detail::read", "crypto_command_detail::write", "crypto_command_detail::gen",
                       "crypto_command_detail::gen_csr", "crypto_command_detail::list"],
    "status_lights_command_handler": _LIGHT_PRESETS,
    "nimo_hal_serial_control::serial_control_thread": [
        "serial_control_thread.cpp:{anonymous}::handle_acquire", "serial_control_thread.cpp:{anonymous}::handle_is_busy",
        "serial_control_thread.cpp:{anonymous}::handle_logging", "serial_control_thread.cpp:{anonymous}::handle_release",
        "serial_control_thread.cpp:{anonymous}::handle_stop"],
    # lwIP in LwipWorker: the jobs posted to it, received frames, its timers.
    "tcpip_thread": ["network.cpp:{anonymous}::network_tcpip_init_done_callback", "ethernet_input",
                     "wifi_backend_net.cpp:{anonymous}::wifi_net_tcpip_add_netif_callback",
                     "wifi_net_client.cpp:{anonymous}::wifi_net_tcpip_netif_down_callback",
                     "wifi_net_client.cpp:{anonymous}::wifi_net_tcpip_netif_up_callback",
                     "wifi_net_client.cpp:{anonymous}::wifi_net_tcpip_address_outcome_callback"],
    "netif_add": ["wifi_backend_net.cpp:{anonymous}::wifi_net_tcpip_netif_init_callback"],
    "ethernet_output": ["wifi_net_tcpip_output_callback"],  # the interface's link output
    # The interface's status callback, while a bring-up waits for its address.
    "netif_ip6_addr_set_state": ["wifi_net_client.cpp:{anonymous}::wifi_net_tcpip_netif_status_callback"],
    "netif_set_up": ["wifi_net_client.cpp:{anonymous}::wifi_net_tcpip_netif_status_callback"],
    "netif_set_down": ["wifi_net_client.cpp:{anonymous}::wifi_net_tcpip_netif_status_callback"],
    "sys_check_timeouts": ["lwip_cyclic_timer", "tcpip_tcp_timer"],
    "lwip_cyclic_timer": ["tcp_tmr", "nd6_tmr", "mld6_tmr"],
    "pbuf_free": [],  # no custom pbufs
    "ip6_frag": ["ethip6_output"],  # the interface's IPv6 output
    "ip6_output_if_src": ["ethip6_output"],
    "nd6_send_q.part.0": ["ethip6_output"],
    # No multicast filter is programmed into the radio; no application of
    # lwIP's raw, UDP or TCP protocol control blocks is in this firmware yet.
    "mld6_joingroup_netif": [], "mld6_leavegroup_netif": [],
    "raw_input": [], "udp_input": [],
    "tcp_abandon": [], "tcp_input": [], "tcp_input_delayed_close": [], "tcp_process_refused_data": [],
    "tcp_slowtmr": [],
    # Interrupt handlers and the driver callbacks they run.
    "nimo_hal_interrupt_run": ["nimo_hal_qei::isr"],
    "UDMA0_IRQHandler": ["serial_dma.cpp:{anonymous}::dma_tx_complete", "serial_dma.cpp:{anonymous}::dma_rx_complete"],
    "serial_dma.cpp:{anonymous}::dma_tx_complete": _SERIAL_EVENTS,
    "serial_dma.cpp:{anonymous}::dma_rx_complete": _SERIAL_EVENTS,
    "serial_isr.cpp:{anonymous}::port_isr": _SERIAL_EVENTS,
    "gpio_isr.cpp:{anonymous}::hp_pin_isr": _GPIO_CALLBACKS,
    "ULP_EGPIO_PIN_IRQHandler": _GPIO_CALLBACKS,
    "NPSS_TO_MCU_GPIO_INTR_IRQHandler": _GPIO_CALLBACKS,
    "qei_isr.cpp:{anonymous}::report": ["input_encoder.cpp:{anonymous}::on_encoder_delta"],
}

_INTO_BUFFER = ["buffer.cpp:{anonymous}::put_into_buffer"]
_TO_STDOUT = ["console.cpp:{anonymous}::put_to_stdout"]

# Pointers a function passes down: beneath it, these calls go only where it says.
POINTERS_PASSED_DOWN = {
    "print_vsnprintf": {"print_vformat": _INTO_BUFFER, "print::Output::put": _INTO_BUFFER},
    "printf": {"print_vformat": _TO_STDOUT, "print::Output::put": _TO_STDOUT},
    "vprintf": {"print_vformat": _TO_STDOUT, "print::Output::put": _TO_STDOUT},
    "vfprintf": {"print_vformat": _TO_STDOUT, "print::Output::put": _TO_STDOUT},
}

# A service's function never returns (the thread body crashes if it does), so
# what the body does after it cannot happen on a service's stack.
AFTER_SERVICE_RETURNS = {
    "thread.cpp:{anonymous}::nimo_thread_body": ["nimo_delay_ms", "memmgr_heap_get_thread_memory",
                                                 "nimo_log_print_format", "memmgr_heap_disable_thread_trace",
                                                 "nimo_thread_stdout_flush", "nimo_message_queue_put", "vTaskSuspend"],
}

# Formats are string literals; those with a floating-point conversion
# (FLOAT_FORMAT_FILES, checked against the sources) are formatted only beneath
# these functions, so the formatter's float branch is counted only there.
FLOAT_CONVERSION = "print::convert_float"
FLOAT_FORMATTERS = ["cli_top_screen_compose"]
FLOAT_FORMAT_FILES = ["applications/services/cli/cli_top_screen.cpp"]

# Not followed from the threads: the crash dump runs once, on whichever stack
# failed, and has a line of its own.
CRASH_DUMP = "__nimo_crash"

# Recursions that end: the most times the function may be on one chain, and why.
RECURSION_LIMITS = {
    # The heap's per-thread accounting allocates for itself once, with its
    # depth counter stopping a second round.
    "pvPortMalloc": 2,
    "vPortFree": 2,
    # A check failing inside the crash dump starts it once more; the dump runs
    # with interrupts masked, where the log takes no lock and its checks hold.
    "__nimo_crash": 2,
    # A text spliced from itself is copied first, and the copy is not the text.
    "string.cpp:{anonymous}::splice": 2,
    # A packet whose next hop is not yet known sends a neighbour solicitation
    # through the same output: that one goes to a multicast address, which
    # needs no resolution, and is small enough never to be fragmented.
    "ip6_output_if": 2,
    # Nodes of four keys: each inner node below the root has at least three
    # children, so nine levels take 2 * 3^7 = 4,374 leaves; the heap holds at
    # most 3,563 nodes (36 bytes and more, plus the heap's 8-byte header).
    "nimo::BPlusTree<K, V, MaxKeys>::insert_into": 8,
    "nimo::BPlusTree<K, V, MaxKeys>::remove_from": 8,
    "nimo::BPlusTree<K, V, MaxKeys>::release": 8,
}

# Bytes of stack of C library and compiler support routines, from the
# disassembly of the toolchain's libraries (arm-none-eabi 12.2, v7e-m+fp/hard,
# newlib and newlib-nano alike): pushes, vpush and sp adjustments, callees included.
LIBRARY_FRAMES = {
    "memcpy": 0,
    "memset": 12,
    "memmove": 16,
    "memcmp": 16,
    "memchr": 16,
    "strlen": 8,
    "strcmp": 16,
    "strncpy": 8,
    "powf": 88,
    "__aeabi_uldivmod": 48,
    "__aeabi_dcmple": 20,
    "__aeabi_dcmpun": 0,
    "__aeabi_f2d": 12,
    "__aeabi_dmul": 32,
}
