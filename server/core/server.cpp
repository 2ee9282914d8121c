#include "server.h"

#include <csignal>
#include <sys/socket.h>

#include <openssl/ssl.h>
#include <stdsoap2.h>

#include "alarm_files.h"
#include "alarm_table.h"
#include "boards.h"
#include "listeners.h"
#include "log.h"
#include "settings.h"
#include "vrx.h"

thread_handle http_listener_handle;
thread_handle https_listener_handle;

namespace {

int open_driver() {
    if (vrxInit(VRX_HEADER_VERSION) == VRX_ERR_NONE) return 0;
    VRXERRORINFO error{};
    vrxGetLastError(&error);
    log_line("Failed to initialize driver");
    log_line(error.message ? error.message : vrxGetErrorString(error.code));
    return 1;
}

// Each listener owns a copy of the template; the template itself is done with
// once both copies exist.
int start_listener(const struct soap *template_context, thread_routine listener, thread_handle *handle,
                   const char *failed) {
    struct soap *copy = soap_copy(template_context);
    int result = copy ? thread_create(listener, copy, handle) : 1;
    if (result == 0) return 0;
    if (copy) soap_free(copy);
    log_line(failed);
    return result;
}

}  // namespace

int server_start() {
    if (open_driver() != 0) return 1;

    // A peer that drops its connection while we write must not end the server,
    // nor a file-size limit that the log file reaches: the write fails instead.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // Request threads are never stopped, so OpenSSL must not tear its state
    // down at exit under a handshake still running.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    soap_ssl_init();

    struct soap template_context;
    // Answers are written as trees: no answer shares data between its
    // parts, and the runtime would otherwise walk its whole pointer table
    // twice per answer looking for shared parts (a tenth of a Ping's time).
    // Requests may still use multi-references.
    soap_init2(&template_context, SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE | SOAP_XML_TREE);
    template_context.bind_flags = SO_REUSEADDR;

    // Every board's I/O lock exists before a listener or watcher could use it.
    if (load_boards(cfg_boards) != 0) {
        soap_done(&template_context);
        return 1;
    }
    // Records of an earlier failed start stay with their watchers.
    alarm_table_init();
    if (create_board_mutexes() != 0) {
        soap_done(&template_context);
        return 1;
    }
    // File alarms start watching at once, so the board locks exist first.
    if (load_default_alarms(cfg_alarms) != 0) {
        log_line("Failed to configure default alarms");
        soap_done(&template_context);
        return 1;
    }

    // A port of 0 or less turns its listener off, as the operator may mean or
    // not: the log says so, or nothing would tell the port is not served.
    int result = 0;
    if (cfg_port > 0)
        result = start_listener(&template_context, http_listener_thread, &http_listener_handle,
                                "Failed to create server thread");
    else
        log_printf(3, "No HTTP listener (port=%d).\n", cfg_port);
    if (result == 0 && cfg_sslport > 0)
        result = start_listener(&template_context, https_listener_thread, &https_listener_handle,
                                "Failed to create SSL server thread");
    else if (result == 0)
        log_printf(3, "No HTTPS listener (sslport=%d).\n", cfg_sslport);
    soap_done(&template_context);
    return result;
}
