// SIGTERM, SIGINT and SIGQUIT ask for the orderly stop, SIGHUP for a reload. Before the
// framework runs, the handlers only raise flags; once the application exists, the
// framework's own signal handling takes over and runs the application's handler on the main
// thread from the event loop (a self-pipe wakes it), so no timer has to look at the flags.
#pragma once

class wxAppConsole;

// Installs the flag-raising handlers (each blocks the other signals while it runs). False
// on failure.
bool install_signal_handlers();

// Hands the four signals to the framework. on_main_thread runs on the main thread after
// each one, and reads the flags with the take_ functions. False on failure.
bool route_signals_to_main_loop(wxAppConsole& app, void (*on_main_thread)());

// Each returns true once per received signal and clears the flag. SIGINT and SIGQUIT count
// as SIGTERM.
bool take_terminate_request();
bool take_reload_request();
