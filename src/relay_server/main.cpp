// ferrybox-relay: serves public links for shares that connect to it.
#include "relay_server/relay_options.h"
#include "relay_server/relay_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

// Exit codes after sysexits.h, which service managers and scripts know.
namespace {
// Bad options exit with exitUsage and unexpected exceptions with exitSoftware; a RelayStartError
// carries its own code.
constexpr int exitUsage = 64;
constexpr int exitSoftware = 70;
} // namespace

int main(int argc, char *argv[])
{
    // The arguments after the program name go to the parser; a parse failure prints its error and
    // exits with 64.
    std::vector<std::string> args(argv + 1, argv + argc);
    const RelayOptionsResult parsed = parseRelayOptions(args);
    if (!parsed.options) {
        std::cerr << "ferrybox-relay: " << parsed.error << '\n';
        return exitUsage;
    }
    // Help prints the usage and exits before any socket is opened.
    if (parsed.options->help) {
        std::cout << relayUsage();
        return 0;
    }
    // A receiver that goes away mid-write must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        // One thread runs the io_context; the concurrency hint 1 lets Asio skip its internal
        // locking.
        boost::asio::io_context io(1);
        {
            // The server and the signal set live in an inner scope, so both are destroyed before
            // "stopped" is printed.
            RelayServer server(io, *parsed.options);
            boost::asio::signal_set stop(io, SIGINT, SIGTERM);
            // The first signal drains (downloads finish, shares move on); a second stops at once.
            stop.async_wait([&](const boost::system::error_code &ec, int) {
                // The wait reports an error when it is cancelled, as when io shuts down; then
                // nothing is done.
                if (ec)
                    return;
                std::cerr << "ferrybox-relay: draining for at most " << parsed.options->drainSeconds << " s"
                          << std::endl;
                // drain calls its handler when done, which stops io; the second wait is armed only
                // after the first signal.
                server.drain([&io] { io.stop(); });
                stop.async_wait([&io](const boost::system::error_code &again, int) {
                    if (!again)
                        io.stop();
                });
            });
            server.start();
            if (parsed.options->secretFile.empty())
                std::cerr << "ferrybox-relay: no --secret-file; public links change when the relay restarts\n";
            std::cerr << "ferrybox-relay: web front on " << parsed.options->listenHost << ':' << server.frontPort()
                      << (parsed.options->tlsCert.empty() ? " (http)" : " (https)") << ", tunnels on port "
                      << server.tunnelPort();
            if (server.metricsPort())
                std::cerr << ", metrics on " << parsed.options->metricsHost << ':' << server.metricsPort();
            if (!server.nodePrefix().empty())
                std::cerr << ", node " << server.nodePrefix();
            std::cerr << std::endl;
            // Runs until io.stop, from the end of draining or from a second signal.
            io.run();
        }
        std::cerr << "ferrybox-relay: stopped" << std::endl;
        return 0;
    } catch (const RelayStartError &e) {
        std::cerr << "ferrybox-relay: " << e.what() << '\n';
        // A start error exits with its own code, such as 69 when a port cannot be bound.
        return e.exitCode;
    } catch (const std::exception &e) {
        std::cerr << "ferrybox-relay: " << e.what() << '\n';
        return exitSoftware;
    }
}
