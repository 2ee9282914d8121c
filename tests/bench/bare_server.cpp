// The baseline of the load benchmark: the plainest gSOAP server of the same
// interface, generated with the runtime's own service class. Its operations do
// nothing (Ping answers 0, the rest are not implemented); like the server it
// keeps connections alive and gives each one a thread of its own.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <string>
#include <thread>

#include "command_line.h"
#include "soapzelmService.h"
#include "zelm.nsmap"

namespace {

class BareService : public zelmService {
public:
    using zelmService::zelmService;
    int Ping(int *result) override {
        *result = 0;
        return SOAP_OK;
    }
    zelmService *copy() override {
        auto *dup = new BareService;
        soap_done(dup->soap);
        soap_copy_context(dup->soap, soap);
        return dup;
    }
};

}  // namespace

constexpr const char *kUsage =
    "usage: zelm-bare-server PORT\n"
    "  Baseline of the load benchmark: the plainest server of the service's interface,\n"
    "  on PORT of every interface, until it is killed.\n"
    "Exit status: 1 the port cannot be bound; 2 wrong arguments (with this text on\n"
    "standard error): PORT is a whole number from 1 to 65535.\n";

int main(int argc, char **argv) {
    if (AsksForHelp(argc, argv)) {
        fputs(kUsage, stdout);
        return 0;
    }
    char *end = nullptr;
    const long port = argc == 2 ? strtol(argv[1], &end, 10) : 0;
    if (argc != 2 || end == argv[1] || *end != '\0' || port < 1 || port > 65535) {
        // The word refused: an option, a word after PORT, or PORT itself.
        const char *word = argc > 1 ? argv[argc > 2 ? 2 : 1] : nullptr;
        if (!word)
            RefuseMissing("zelm-bare-server", "no PORT given", kUsage);
        else if (IsOption(word) || argc > 2)
            RefuseArgument("zelm-bare-server", word, kUsage);
        else
            RefuseMissing("zelm-bare-server", (std::string("no port: ") + word).c_str(), kUsage);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    BareService service(SOAP_IO_KEEPALIVE, SOAP_IO_KEEPALIVE);
    service.soap->bind_flags = SO_REUSEADDR;
    if (!soap_valid_socket(service.bind(nullptr, static_cast<int>(port), 100))) {
        service.soap_stream_fault(std::cerr);
        return 1;
    }
    for (;;) {
        if (!soap_valid_socket(service.accept())) continue;
        zelmService *connection = service.copy();
        std::thread([connection] {
            connection->soap->recv_timeout = 60;
            connection->soap->send_timeout = 30;
            connection->serve();
            connection->destroy();
            delete connection;
        }).detach();
    }
}
