// SIGTERM, SIGINT, SIGQUIT and SIGHUP only raise flags; the main thread acts on them.
#pragma once

// Installs the handlers: SIGTERM, SIGINT and SIGQUIT ask for the orderly stop, SIGHUP for a
// reload; each blocks the others while it runs. False on failure.
bool install_signal_handlers();

// Each returns true once per received signal and clears the flag.
bool take_terminate_request();
bool take_reload_request();
