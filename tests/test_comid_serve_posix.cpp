// comid serve as the programs on a kiosk meet it: cards from comid sim over UDP to many clients
// at once, in order and none lost; foreign hosts and origins refused; a client that does not
// read dropped without holding up the others.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <regex>

#include "access_policy.h"
#include "comid_process.h"
#include "temp_folder.h"
#include "udp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::ComidProcess;
using testing_support::TempFolder;

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string uidOf(const std::string& json) {
    static const std::regex uid(R"re("event":"read".*"uid":"([^"]*)")re");
    std::smatch found;
    return std::regex_search(json, found, uid) ? found[1].str() : "";
}

std::string tenDigits(unsigned n) {
    std::string text = std::to_string(n);
    return std::string(10 - text.size(), '0') + text;
}

// `comid serve` reading a UDP reader on a free port, on a port of its own choosing.
class Server {
public:
    explicit Server(std::vector<std::string> options = {})
        : m_readerPort(testing_support::freeUdpPort()) {
        m_folder.write("config/static.ini",
                       "[udp]\ntype=udp\nport=127.0.0.1:" + std::to_string(m_readerPort) +
                           "\nparam=127.0.0.1\ntimeouts=200\n");
        m_folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=udp\n");
        std::vector<std::string> args{"serve", "--root", m_folder.path(), "--listen",
                                      "127.0.0.1:0"};
        args.insert(args.end(), options.begin(), options.end());
        m_process = std::make_unique<ComidProcess>(args);
        const std::string said = "serving the card events on http://127.0.0.1:";
        // Clients that connect once the reader is initialised get cards only.
        if (m_process->waitForError(said) &&
            m_process->waitForError("hardware_COMID: section [udp]")) {
            const std::string errors = m_process->errors();
            m_port = static_cast<std::uint16_t>(
                std::stoi(errors.substr(errors.find(said) + said.size())));
        }
    }

    std::uint16_t port() const { return m_port; }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    ComidProcess& process() { return *m_process; }

    // comid sim sending `count` numbered cards from `first` to the reader, `everyMs` apart.
    // Its report of each card goes nowhere: unread, it would fill the pipe and stop it.
    ComidProcess sendCards(unsigned first, unsigned count, double everyMs) const {
        return ComidProcess::shell(
            R"(exec "$0" sim --udp "$1" --format line --sequence "$2" --count "$3" --every "$4" >/dev/null)",
            {"127.0.0.1:" + std::to_string(m_readerPort), std::to_string(first),
             std::to_string(count), std::to_string(everyMs)});
    }

private:
    TempFolder m_folder;
    std::uint16_t m_readerPort;
    std::uint16_t m_port = 0;
    std::unique_ptr<ComidProcess> m_process;
};

// A client on a plain socket: one request, then the response as it comes.
class Client {
public:
    // `receiveBuffer`: a small one for a client that stops reading.
    explicit Client(std::uint16_t port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends GET `path` with these header lines ("Name: value"); answers the status code (0
    // when no response head came).
    int get(const std::string& path, const std::string& host,
            const std::vector<std::string>& headers = {}, const char* version = "HTTP/1.1") {
        std::string request = "GET " + path + " " + version + "\r\n";
        if (!host.empty()) {
            request += "Host: " + host + "\r\n";
        }
        for (const std::string& header : headers) {
            request += header + "\r\n";
        }
        request += "\r\n";
        if (!m_connected || ::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            return 0;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        std::size_t end = std::string::npos;
        while ((end = m_data.find("\r\n\r\n")) == std::string::npos && fill(deadline)) {
        }
        if (end == std::string::npos) {
            return 0;
        }
        m_head = m_data.substr(0, end);
        m_data.erase(0, end + 4);
        return m_head.compare(0, 7, "HTTP/1.") == 0 ? std::stoi(m_head.substr(9, 3)) : 0;
    }

    const std::string& head() const { return m_head; }

    // The next line of the body ("" at the end or when none came in time).
    std::string line(int timeoutMs = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::size_t end = std::string::npos;
        while ((end = m_data.find('\n')) == std::string::npos && fill(deadline)) {
        }
        if (end == std::string::npos) {
            return "";
        }
        std::string text = m_data.substr(0, end);
        m_data.erase(0, end + 1);
        return text;
    }

    // The data of the next Server-Sent Event, and its id.
    std::string event(std::string* id = nullptr, int timeoutMs = 5000) {
        std::string data;
        for (std::string text = line(timeoutMs);; text = line(timeoutMs)) {
            if (text.compare(0, 6, "data: ") == 0) {
                data += text.substr(6);
            } else if (id != nullptr && text.compare(0, 4, "id: ") == 0) {
                *id = text.substr(4);
            } else if (text.empty() && (!data.empty() || m_ended)) {
                return data;
            }
        }
    }

    // The body until the server closes the connection; false when it does not in time.
    bool readsToTheEnd(int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(deadline)) {
            m_data.clear();
        }
        return m_ended;
    }

private:
    bool fill(Clock::time_point deadline) {
        if (m_ended) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd wait{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char bytes[65536];
        const ssize_t got = ::recv(m_fd, bytes, sizeof bytes, 0);
        if (got <= 0) {
            m_ended = true;
            return false;
        }
        m_data.append(bytes, static_cast<std::size_t>(got));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_ended = false;
    std::string m_head;
    std::string m_data;
};

// A client that connects while the reader initialises may get the initialized event first.
bool isInitialized(const std::string& json) {
    return holds(json, R"("event":"initialized")");
}

std::string nextCardLine(Client& client) {
    std::string json = client.line();
    return isInitialized(json) ? client.line() : json;
}

std::string nextCardEvent(Client& client, std::string* id = nullptr) {
    std::string json = client.event(id);
    return isInitialized(json) ? client.event(id) : json;
}

// The number of clients the status says are connected, once it is `count`.
bool waitForClients(const Server& server, std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        Client status(server.port());
        if (status.get("/status", server.host()) == 200 &&
            holds(status.line(), "\"clients\":" + std::to_string(count) + "}")) {
            return true;
        }
    }
    return false;
}

struct RefusedCase {
    const char* what;
    std::string host;  // "*" for the server's own address
    std::vector<std::string> headers;
    int status;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.what;
}

class Access : public ::testing::TestWithParam<RefusedCase> {};

// A page of another site, or a name that a foreign DNS server pointed at this machine, gets
// nothing; comid's own page, an allowed one and a program do.
TEST_P(Access, IsDecidedByHostAndOrigin) {
    Server server({"--allow-origin", "https://Kiosk.Example:443/", "--allow-origin", "null"});
    ASSERT_NE(server.port(), 0) << server.process().errors();
    const RefusedCase& c = GetParam();
    const std::string port = std::to_string(server.port());
    std::string host = c.host == "*" ? server.host() : c.host;
    const std::size_t at = host.find("PORT");
    if (at != std::string::npos) {
        host.replace(at, 4, port);
    }
    std::vector<std::string> headers = c.headers;
    for (std::string& header : headers) {
        const std::size_t portAt = header.find("PORT");
        if (portAt != std::string::npos) {
            header.replace(portAt, 4, port);
        }
    }
    Client client(server.port());
    EXPECT_EQ(client.get("/lines", host, headers, host.empty() ? "HTTP/1.0" : "HTTP/1.1"), c.status)
        << client.head();
    if (c.status == 200) {
        return;
    }
    EXPECT_TRUE(server.process().waitForError("refused 127.0.0.1:")) << server.process().errors();
    EXPECT_TRUE(client.readsToTheEnd(2000));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Access,
    ::testing::Values(
        RefusedCase{"a program", "*", {}, 200}, RefusedCase{"localhost", "localhost:PORT", {}, 200},
        RefusedCase{"its own page", "*", {"Origin: http://127.0.0.1:PORT"}, 200},
        RefusedCase{"an allowed page", "*", {"Origin: https://kiosk.example"}, 200},
        RefusedCase{"a local file", "*", {"Origin: null"}, 200},
        RefusedCase{
            "a typed address", "*", {"Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate"}, 200},
        RefusedCase{"another site's page", "*", {"Origin: https://evil.example"}, 403},
        RefusedCase{"another port's page", "*", {"Origin: http://127.0.0.1:1"}, 403},
        RefusedCase{"a page without an Origin",
                    "*",
                    {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors"},
                    403},
        RefusedCase{"a rebound name", "evil.example:PORT", {}, 421},
        RefusedCase{"another port", "127.0.0.1:1", {}, 421}, RefusedCase{"no Host", "", {}, 400}));

TEST(Serve, RefusesAStreamBeyondItsClients) {
    Server server({"--max-clients", "2"});
    ASSERT_NE(server.port(), 0) << server.process().errors();
    Client first(server.port());
    Client second(server.port());
    Client third(server.port());
    EXPECT_EQ(first.get("/events", server.host()), 200);
    EXPECT_EQ(second.get("/lines", server.host()), 200);
    EXPECT_EQ(third.get("/events", server.host()), 503);
    EXPECT_TRUE(server.process().waitForError("too many clients")) << server.process().errors();
}

// Every client gets every card that the simulator sends, in order, on either kind of stream.
TEST(Serve, FiftyClientsGetEveryCardInOrder) {
    Server server;
    ASSERT_NE(server.port(), 0) << server.process().errors();
    constexpr unsigned kCards = 100;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        ASSERT_EQ(clients.back()->get(i % 2 == 0 ? "/events" : "/lines", server.host()), 200);
    }
    ASSERT_TRUE(waitForClients(server, 50));
    ComidProcess sim = server.sendCards(1000, kCards, 2);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        Client& client = *clients[i];
        for (unsigned n = 0; n < kCards; ++n) {
            const std::string json = i % 2 == 0 ? nextCardEvent(client) : nextCardLine(client);
            ASSERT_EQ(uidOf(json), tenDigits(1000 + n))
                << "client " << i << ": " << json << server.process().errors();
        }
    }
    EXPECT_EQ(sim.finish(), 0);
}

// A client that stops reading fills its queue and is dropped; the one that reads gets every
// card meanwhile. Its memory is the queue and the socket's buffer, no more.
TEST(Serve, AClientThatDoesNotReadIsDroppedAndTheOthersGetEveryCard) {
    Server server({"--max-queue", "16"});
    ASSERT_NE(server.port(), 0) << server.process().errors();
    Client stalled(server.port(), 4096);
    ASSERT_EQ(stalled.get("/lines", server.host()), 200);
    Client reading(server.port());
    ASSERT_EQ(reading.get("/lines", server.host()), 200);
    ASSERT_TRUE(waitForClients(server, 2));
    constexpr unsigned kCards = 1500;
    ComidProcess sim = server.sendCards(1, kCards, 1);
    for (unsigned n = 0; n < kCards; ++n) {
        ASSERT_EQ(uidOf(nextCardLine(reading)), tenDigits(1 + n)) << server.process().errors();
    }
    EXPECT_TRUE(server.process().waitForError("it does not read its events"))
        << server.process().errors();
    EXPECT_TRUE(stalled.readsToTheEnd(5000));  // what was sent, then the end
    EXPECT_TRUE(waitForClients(server, 1));
    EXPECT_EQ(sim.finish(), 0);
}

// An EventSource that lost its connection names the last event it saw and gets the ones it
// missed, once each; an id of another run gets none.
TEST(Serve, ServerSentEventsCarryIdsThatResumeAStream) {
    Server server;
    ASSERT_NE(server.port(), 0) << server.process().errors();
    std::string lastId;
    {
        Client first(server.port());
        ASSERT_EQ(first.get("/events", server.host()), 200);
        EXPECT_EQ(first.line(), "retry: 1000");
        ASSERT_TRUE(waitForClients(server, 1));
        ComidProcess sim = server.sendCards(1, 3, 5);
        for (unsigned n = 1; n <= 3; ++n) {
            EXPECT_EQ(uidOf(nextCardEvent(first, &lastId)), tenDigits(n));
        }
        EXPECT_EQ(sim.finish(), 0);
    }
    ASSERT_TRUE(waitForClients(server, 0));
    EXPECT_EQ(server.sendCards(4, 2, 5).finish(), 0);  // while nobody listens
    Client resumed(server.port());
    ASSERT_EQ(resumed.get("/events", server.host(), {"Last-Event-ID: " + lastId}), 200);
    EXPECT_EQ(uidOf(resumed.event()), tenDigits(4));
    EXPECT_EQ(uidOf(resumed.event()), tenDigits(5));
    Client stranger(server.port());
    ASSERT_EQ(stranger.get("/events", server.host(), {"Last-Event-ID: 12345-1"}), 200);
    ASSERT_TRUE(waitForClients(server, 2));
    ComidProcess sim = server.sendCards(6, 1, 5);
    EXPECT_EQ(uidOf(resumed.event()), tenDigits(6));
    EXPECT_EQ(uidOf(stranger.event()), tenDigits(6));
    EXPECT_EQ(sim.finish(), 0);
}

// Each card one text message of the same JSON; a page of another site gets no handshake.
TEST(Serve, WebSocketClientsGetEachCardAsAMessage) {
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    Server server;
    ASSERT_NE(server.port(), 0) << server.process().errors();
    net::io_context io;
    const net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), server.port());
    const auto open = [&](const std::string& origin, boost::beast::error_code& error) {
        auto ws = std::make_unique<websocket::stream<net::ip::tcp::socket>>(io);
        ws->next_layer().connect(endpoint);
        ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
            r.set(boost::beast::http::field::origin, origin);
        }));
        ws->handshake(server.host(), "/ws", error);
        return ws;
    };
    boost::beast::error_code error;
    auto foreign = open("https://evil.example", error);
    EXPECT_EQ(error, websocket::error::upgrade_declined);
    auto own = open("http://" + server.host(), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(waitForClients(server, 1));
    ComidProcess sim = server.sendCards(7, 3, 5);
    for (unsigned n = 7; n < 10; ++n) {
        std::string json;
        do {
            boost::beast::flat_buffer message;
            own->read(message);
            EXPECT_TRUE(own->got_text());
            json = boost::beast::buffers_to_string(message.data());
        } while (isInitialized(json));
        EXPECT_EQ(uidOf(json), tenDigits(n));
    }
    EXPECT_EQ(sim.finish(), 0);
    server.process().signal(SIGTERM);
    boost::beast::flat_buffer rest;
    own->read(rest, error);
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(server.process().finish(), 0);
}

// The status page says how the reader is and when the last card came; the card's number only
// when the server was started to show it.
TEST(Serve, StatusPageShowsTheLastCardsTimeAndItsNumberOnlyWhenAsked) {
    for (const bool show : {false, true}) {
        Server server(show ? std::vector<std::string>{"--show-uid"} : std::vector<std::string>{});
        ASSERT_NE(server.port(), 0) << server.process().errors();
        Client events(server.port());
        ASSERT_EQ(events.get("/lines", server.host()), 200);
        ASSERT_TRUE(waitForClients(server, 1));
        EXPECT_EQ(server.sendCards(4242, 1, 5).finish(), 0);
        const std::string card = nextCardLine(events);
        ASSERT_EQ(uidOf(card), tenDigits(4242)) << card << server.process().errors();
        const std::string time = card.substr(card.rfind("\"time\":\"") + 8, 24);
        Client page(server.port());
        ASSERT_EQ(page.get("/", server.host()), 200);
        std::string html;
        for (int lines = 0; lines < 100 && !holds(html, "</html>"); ++lines) {
            html += page.line(1000) + "\n";
        }
        EXPECT_TRUE(holds(html, "reading cards")) << html;
        EXPECT_TRUE(holds(html, time)) << time << html;
        EXPECT_EQ(holds(html, tenDigits(4242)), show) << html;
        Client status(server.port());
        ASSERT_EQ(status.get("/status", server.host()), 200);
        EXPECT_EQ(holds(status.line(), tenDigits(4242)), show);
    }
}

TEST(Serve, ListensOnLoopbackUnlessToldOtherwise) {
    ComidProcess remote({"serve", "--listen", "0.0.0.0:0"});
    EXPECT_EQ(remote.finish(), 2);
    EXPECT_TRUE(holds(remote.errors(), "--allow-remote")) << remote.errors();
    ComidProcess name({"serve", "--listen", "kiosk.example:8777"});
    EXPECT_EQ(name.finish(), 2);
    ComidProcess origin({"serve", "--allow-origin", "https://kiosk.example/page"});
    EXPECT_EQ(origin.finish(), 2);
    Server first;
    ASSERT_NE(first.port(), 0);
    ComidProcess second({"serve", "--listen", first.host()});
    EXPECT_EQ(second.finish(), 1);  // the port is taken: exclusive
    EXPECT_TRUE(holds(second.errors(), "cannot listen on " + first.host())) << second.errors();
}

struct OriginCase {
    std::string given;
    std::string normalised;  // "" when refused
};

// Origins as browsers send them: lower case, no default port, no path.
TEST(ServeOptions, OriginsAreNormalisedAsBrowsersSendThem) {
    const std::vector<OriginCase> cases{
        {"https://Kiosk.Example", "https://kiosk.example"},
        {"https://kiosk.example:443/", "https://kiosk.example"},
        {"http://kiosk.example:80", "http://kiosk.example"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:8777", "http://[::1]:8777"},
        {"null", "null"},
        {"kiosk.example", ""},
        {"https://kiosk.example/page", ""},
        {"https://user@kiosk.example", ""},
        {"https://kiosk.example:99999", ""},
        {"1http://x", ""},
    };
    for (const OriginCase& c : cases) {
        std::string origin;
        std::string error;
        EXPECT_EQ(comid::normaliseOrigin(c.given, origin, error), !c.normalised.empty()) << c.given;
        if (!c.normalised.empty()) {
            EXPECT_EQ(origin, c.normalised);
        }
    }
}

struct ListenCase {
    std::string given;
    bool ok;
    std::string host;
    bool loopback;
};

TEST(ServeOptions, ListenAddressesAreIpAddressesWithAPort) {
    const std::vector<ListenCase> cases{
        {"127.0.0.1:8777", true, "127.0.0.1", true},
        {"localhost:8777", true, "127.0.0.1", true},
        {"[::1]:8777", true, "::1", true},
        {"127.0.0.2:1", true, "127.0.0.2", true},
        {"0.0.0.0:8777", true, "0.0.0.0", false},
        {"192.168.1.10:8777", true, "192.168.1.10", false},
        {"::1:8777", false, "", false},  // IPv6 in brackets
        {"127.0.0.1", false, "", false},
        {"127.0.0.1:65536", false, "", false},
        {"kiosk.example:8777", false, "", false},
        {":8777", false, "", false},
    };
    for (const ListenCase& c : cases) {
        comid::ListenAddress address;
        std::string error;
        EXPECT_EQ(comid::parseListenAddress(c.given, address, error), c.ok) << c.given;
        if (c.ok) {
            EXPECT_EQ(address.host, c.host) << c.given;
            EXPECT_EQ(address.loopback, c.loopback) << c.given;
        } else {
            EXPECT_FALSE(error.empty()) << c.given;
        }
    }
}

}  // namespace
