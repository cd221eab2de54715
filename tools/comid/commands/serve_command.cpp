// comid serve: the card events of one reader, offered to the programs and web pages of this
// machine over HTTP, while the reader is read as `comid read --json` reads it.
#include <memory>

#include "access_policy.h"
#include "cli_options.h"
#include "clock_text.h"
#include "commands.h"
#include "configuration_options.h"
#include "event_server.h"
#include "log.h"
#include "read_loop.h"
#include "stop_signal.h"
#include "summary_signal.h"

namespace comid {

namespace {

struct ServeCommandOptions {
    ReadOptions read;
    ServeOptions serve;
};

// Each event of the read loop to the server, as it is.
class ServerSink : public ReadEventSink {
public:
    explicit ServerSink(EventServer& server) : m_server(server) {}

    bool deliver(const Event& event) override {
        // Clients hear of cards and changes of state; the summary is for the log.
        if (event.kind == Kind::summary) {
            return true;
        }
        ServedEvent served;
        switch (event.kind) {
            case Kind::initialized:
                served.kind = ServedEvent::Kind::initialized;
                break;
            case Kind::read:
                served.kind = ServedEvent::Kind::card;
                break;
            case Kind::deviceLost:
                served.kind = ServedEvent::Kind::deviceLost;
                break;
            case Kind::reconnect:
                served.kind = ServedEvent::Kind::reconnect;
                break;
            case Kind::deviceBack:
                served.kind = ServedEvent::Kind::deviceBack;
                break;
            case Kind::summary:
                break;
        }
        served.json = event.json;
        served.uid = event.uid;
        served.ok = event.ok;
        served.device = event.device;
        served.detail = event.detail;
        served.time = rfc3339Utc(event.time);
        m_server.publish(std::move(served));
        return true;
    }

private:
    EventServer& m_server;
};

// Mistakes in the options are usage errors, said before anything starts.
void checkServeOptions(const ServeOptions& options) {
    ListenAddress address;
    std::string error;
    if (!parseListenAddress(options.listen, address, error)) {
        throw CLI::ValidationError("--listen", error);
    }
    if (!address.loopback && !options.allowRemote) {
        throw CLI::ValidationError(
            "--listen", options.listen +
                            " is not a loopback address: every machine that reaches it could "
                            "read the cards, as there is no authentication; add --allow-remote "
                            "if that is meant");
    }
    for (const std::string& origin : options.allowOrigins) {
        std::string normalised;
        if (!normaliseOrigin(origin, normalised, error)) {
            throw CLI::ValidationError("--allow-origin", error);
        }
    }
}

int runServe(const CommonOptions& common, ServeCommandOptions& options) {
    EventServer server(options.serve);
    std::string error;
    if (!server.listen(error)) {
        logLine(LogLevel::error, error);
        return kExitFailed;
    }
    const std::string url = "http://" + server.address() + "/";
    server.start();
    logLine(LogLevel::info,
            "serving the card events on " + url + " (events, ws, lines; the status page at /)");
    options.read.json = true;
    options.read.statusNote = "; serving on " + url;
    ServerSink sink(server);
    const int exitCode = runReadLoop(common, options.read, sink);
    server.stop();
    return exitCode;
}

}  // namespace

void addServeCommand(CLI::App& app, const CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<ServeCommandOptions>();
    CLI::App* serve = app.add_subcommand(
        "serve", "read cards and offer them to the programs and web pages of this machine");
    serve
        ->add_option("--listen", options->serve.listen,
                     "the address and port to serve on (a loopback address unless "
                     "--allow-remote)")
        ->type_name("HOST:PORT")
        ->default_str("127.0.0.1:8777");
    serve->add_flag("--allow-remote", options->serve.allowRemote,
                    "let --listen name an address other machines reach (there is no "
                    "authentication: any of them could read the cards)");
    serve
        ->add_option("--allow-origin", options->serve.allowOrigins,
                     "a web page origin (https://kiosk.example, or null for a local file) whose "
                     "pages may get the events; repeat for more (none by default but comid's own "
                     "page)")
        ->type_name("ORIGIN")
        ->take_all();
    serve
        ->add_option("--allow-host", options->serve.allowHosts,
                     "a name by which clients reach the server (the Host header), besides its "
                     "address and localhost; repeat for more")
        ->type_name("NAME")
        ->take_all();
    serve
        ->add_option("--max-clients", options->serve.maxClients,
                     "clients connected at once (event streams, WebSockets, lines)")
        ->type_name("N")
        ->default_str("100")
        ->check(wholeNumber(1, 10000));
    serve
        ->add_option("--max-queue", options->serve.maxQueue,
                     "events waiting for one client before it is dropped as one that does not "
                     "read")
        ->type_name("N")
        ->default_str("256")
        ->check(wholeNumber(1, 100000));
    serve->add_flag("--show-uid", options->serve.showUid,
                    "show the last card's number on the status page (not only its time)");
    serve->add_option("--cards", options->read.cards, "stop after N cards (0: until stopped)")
        ->type_name("N")
        ->check(wholeNumber(0));
    serve
        ->add_option("--reads", options->read.reads,
                     "stop after N reads, those that ended without a card included "
                     "(0: until stopped)")
        ->type_name("N")
        ->check(wholeNumber(0));
    serve->add_flag("--trace", options->read.trace,
                    "hex dump of the traffic on stderr, with timestamps");
    serve->add_flag("--reconnect", options->read.reconnect,
                    "when the device fails or goes away, initialise again until it is back");
    serve->add_flag("--strict", options->read.strict,
                    "fail to start (exit 1) when the configuration draws a warning too");
    addConfigurationOptions(*serve, options->read.configuration);
    serve->callback([&common, &exitCode, options] {
        checkServeOptions(options->serve);
        installStopHandlers();
        installSummaryRequest();
        exitCode = runServe(common, *options);
    });
}

}  // namespace comid
