#include "event_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_set>

#include "access_policy.h"
#include "event_feed.h"
#include "listen_socket.h"
#include "log.h"
#include "reader_status.h"

namespace comid {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kWriteStall = std::chrono::seconds(30);  // a write that long: the client is gone
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kWebSocketIdle = std::chrono::seconds(60);  // pinged at half of it
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr auto kRefusalWindow = std::chrono::seconds(10);
constexpr int kRetryMs = 1000;
constexpr int kSendBufferBytes = 32 * 1024;  // with the queue, bounds what one client holds
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kWebSocketMessageMax = std::size_t{4} * 1024;
constexpr std::size_t kPendingRequests = 16;  // connections beyond the streams, being read
constexpr std::size_t kReplayed = 256;        // events kept for an EventSource that reconnects
constexpr std::size_t kRefusalsLogged = 20;   // refusals said in full in each window

std::string endpointText(const tcp::endpoint& endpoint) {
    net::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

std::string headerValue(const http::request<http::empty_body>& request, http::field field) {
    const auto found = request.find(field);
    return found == request.end() ? std::string() : std::string(found->value());
}

std::string headerValue(const http::request<http::empty_body>& request, const char* name) {
    const auto found = request.find(name);
    return found == request.end() ? std::string() : std::string(found->value());
}

// What a client sent, fit for a log line: printable ASCII only, cut short.
std::string printable(const std::string& text) {
    constexpr std::size_t kLongest = 200;
    std::string out;
    for (const char c : text.substr(0, kLongest)) {
        out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return text.size() > kLongest ? out + "..." : out;
}

// Refusals are logged, but a flood of them does not flood the log: a few in each window in
// full, then their number.
class RefusalLog {
public:
    void refused(const std::string& peer, const std::string& what, const std::string& why) {
        const Clock::time_point now = Clock::now();
        if (now - m_windowStart >= kRefusalWindow) {
            if (m_suppressed > 0) {
                logLine(LogLevel::warning, "refused " + std::to_string(m_suppressed) +
                                               " more connection(s) in the last " +
                                               std::to_string(kRefusalWindow.count()) + " s");
            }
            m_windowStart = now;
            m_logged = 0;
            m_suppressed = 0;
        }
        if (m_logged < kRefusalsLogged) {
            ++m_logged;
            logLine(LogLevel::warning,
                    "refused " + peer + " " + printable(what) + ": " + printable(why));
        } else {
            ++m_suppressed;
        }
    }

private:
    Clock::time_point m_windowStart{};
    std::size_t m_logged = 0;
    std::size_t m_suppressed = 0;
};

class Server;

// Anything the server must close when it stops.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;
    // Closes once what was queued is sent.
    virtual void finish() = 0;
    // Closes at once.
    virtual void abort() = 0;
};

// A client of the events: its own queue, bounded, so that one that does not read is dropped
// and never slows the others or grows the server.
class Subscriber : public Connection {
public:
    Subscriber(Server& server, const net::any_io_executor& executor, std::string peer)
        : m_server(server), m_stall(executor), m_keepAlive(executor), m_peer(std::move(peer)) {}

    void deliver(const FramePointer& frame);
    void finish() override {
        m_finishing = true;
        if (!m_writing) {
            writeNext();
        }
    }
    void abort() override;
    const std::string& peer() const { return m_peer; }

protected:
    // The form of an event this kind of client takes.
    virtual const std::string& payload(const EventFrame& frame) const = 0;
    virtual void send(const std::string& bytes, std::function<void(beast::error_code)> done) = 0;
    virtual void closeGracefully() = 0;
    virtual void closeSocket() = 0;
    virtual bool keepsAlive() const { return false; }

    // Once the response or handshake is out: the queue, and a watch for the client leaving.
    void started();
    void queueFront(const FramePointer& frame) { m_queue.push_front(frame); }

    Server& m_server;
    bool m_writing = true;  // the response or handshake first
    bool m_closed = false;

private:
    void writeNext();
    void armKeepAlive();

    net::steady_timer m_stall;
    net::steady_timer m_keepAlive;
    std::string m_peer;
    std::deque<FramePointer> m_queue;
    bool m_finishing = false;
};

class Server {
public:
    explicit Server(const ServeOptions& options)
        : m_options(options), m_acceptor(m_io), m_grace(m_io), m_feed(runId(), kReplayed) {}

    bool listen(std::string& error);
    std::string address() const { return m_address; }
    void run() { m_io.run(); }
    void publish(ServedEvent event) {
        net::post(m_io, [this, event = std::move(event)] { onEvent(event); });
    }
    void stop() {
        net::post(m_io, [this] { beginStop(); });
    }

    // Called by the connections, on the server's thread.
    void accepted(const std::shared_ptr<Connection>& connection) {
        m_connections.insert(connection);
    }
    void closed(const std::shared_ptr<Connection>& connection);
    void subscribe(const std::shared_ptr<Subscriber>& subscriber, bool replayFrom,
                   const std::string& lastEventId);
    bool full() const { return m_subscribers.size() >= m_options.maxClients; }
    bool stopping() const { return m_stopping; }
    RefusalLog& refusals() { return m_refusals; }
    const AccessPolicy& policy() const { return m_policy; }
    std::size_t maxQueue() const { return m_options.maxQueue; }
    std::string statusJsonNow() const { return statusJson(m_status, facts()); }
    std::string statusPageNow() const { return statusPage(m_status, facts()); }

private:
    static std::string runId() {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    ServerFacts facts() const;
    void accept();
    void onEvent(const ServedEvent& event);
    void beginStop();

    ServeOptions m_options;
    net::io_context m_io{1};
    tcp::acceptor m_acceptor;
    net::steady_timer m_grace;
    AccessPolicy m_policy;
    std::string m_address;
    EventFeed m_feed;
    ReaderStatus m_status;
    RefusalLog m_refusals;
    std::unordered_set<std::shared_ptr<Connection>> m_connections;
    std::unordered_set<std::shared_ptr<Subscriber>> m_subscribers;
    bool m_stopping = false;
};

void Subscriber::deliver(const FramePointer& frame) {
    if (m_closed || m_finishing) {
        return;
    }
    if (m_queue.size() >= m_server.maxQueue()) {
        logLine(LogLevel::warning, "dropped " + m_peer + ": it does not read its events (" +
                                       std::to_string(m_queue.size()) + " waiting)");
        abort();
        return;
    }
    m_queue.push_back(frame);
    if (!m_writing) {
        writeNext();
    }
}

void Subscriber::started() {
    m_writing = false;
    armKeepAlive();
    writeNext();
}

void Subscriber::writeNext() {
    if (m_closed) {
        return;
    }
    if (m_queue.empty()) {
        if (m_finishing) {
            m_closed = true;
            m_stall.cancel();
            m_keepAlive.cancel();
            closeGracefully();
        }
        return;
    }
    m_writing = true;
    const FramePointer frame = m_queue.front();
    m_stall.expires_after(kWriteStall);
    auto self = std::static_pointer_cast<Subscriber>(shared_from_this());
    m_stall.async_wait([self](beast::error_code error) {
        if (!error) {
            logLine(LogLevel::warning, "dropped " + self->m_peer + ": a write stalled for " +
                                           std::to_string(kWriteStall.count()) + " s");
            self->abort();
        }
    });
    send(payload(*frame), [self, frame](beast::error_code error) {
        self->m_stall.cancel();
        self->m_writing = false;
        if (error) {
            self->abort();  // the client went away
            return;
        }
        self->m_queue.pop_front();
        self->writeNext();
    });
}

void Subscriber::armKeepAlive() {
    if (!keepsAlive() || m_closed) {
        return;
    }
    static const FramePointer comment = [] {
        auto frame = std::make_shared<EventFrame>();
        frame->sse = EventFeed::keepAlive();
        return frame;
    }();
    m_keepAlive.expires_after(kKeepAlive);
    auto self = std::static_pointer_cast<Subscriber>(shared_from_this());
    m_keepAlive.async_wait([self](beast::error_code error) {
        if (error || self->m_closed) {
            return;
        }
        if (!self->m_writing && self->m_queue.empty()) {
            self->deliver(comment);
        }
        self->armKeepAlive();
    });
}

void Subscriber::abort() {
    if (!m_closed) {
        m_closed = true;
        m_stall.cancel();
        m_keepAlive.cancel();
    }
    closeSocket();
    m_server.closed(shared_from_this());
}

// Server-Sent Events and JSON lines: an HTTP response without a length, the events its body
// until the connection closes.
class StreamSubscriber : public Subscriber {
public:
    StreamSubscriber(Server& server, tcp::socket socket, std::string peer, bool sse,
                     const std::string& allowOrigin)
        : Subscriber(server, socket.get_executor(), std::move(peer)),
          m_socket(std::move(socket)),
          m_sse(sse) {
        m_response.version(11);
        m_response.result(http::status::ok);
        m_response.set(http::field::server, "comid");
        m_response.set(http::field::content_type,
                       sse ? "text/event-stream" : "application/x-ndjson");
        m_response.set(http::field::cache_control, "no-store");
        m_response.set("X-Content-Type-Options", "nosniff");
        if (!allowOrigin.empty()) {
            m_response.set(http::field::access_control_allow_origin, allowOrigin);
            m_response.set(http::field::vary, "Origin");
        }
        m_response.keep_alive(false);  // the body ends when the connection does
    }

    // `replay`: what an EventSource that reconnected missed.
    void start(const std::vector<FramePointer>& replay) {
        beast::error_code ignored;
        m_socket.set_option(tcp::socket::send_buffer_size(kSendBufferBytes), ignored);
        m_socket.set_option(tcp::no_delay(true), ignored);
        for (auto frame = replay.rbegin(); frame != replay.rend(); ++frame) {
            queueFront(*frame);
        }
        if (m_sse) {
            auto retry = std::make_shared<EventFrame>();
            retry->sse = EventFeed::retryField(kRetryMs);
            queueFront(retry);
        }
        auto self = std::static_pointer_cast<StreamSubscriber>(shared_from_this());
        http::async_write(m_socket, m_response, [self](beast::error_code error, std::size_t) {
            if (error) {
                self->abort();
                return;
            }
            self->watchForLeaving();
            self->started();
        });
    }

private:
    const std::string& payload(const EventFrame& frame) const override {
        return m_sse ? frame.sse : frame.line;
    }
    void send(const std::string& bytes, std::function<void(beast::error_code)> done) override {
        net::async_write(
            m_socket, net::buffer(bytes),
            [done = std::move(done)](beast::error_code error, std::size_t) { done(error); });
    }
    void closeGracefully() override {
        beast::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        abort();
    }
    void closeSocket() override {
        beast::error_code ignored;
        m_socket.close(ignored);
    }
    bool keepsAlive() const override { return m_sse; }

    // A client sends nothing more; when it closes, its read ends and it is forgotten.
    void watchForLeaving() {
        auto self = std::static_pointer_cast<StreamSubscriber>(shared_from_this());
        m_socket.async_read_some(net::buffer(m_discard),
                                 [self](beast::error_code error, std::size_t) {
                                     if (error) {
                                         self->abort();
                                     } else if (!self->m_closed) {
                                         self->watchForLeaving();
                                     }
                                 });
    }

    tcp::socket m_socket;
    bool m_sse;
    http::response<http::empty_body> m_response;
    char m_discard[512];
};

// A WebSocket: each event one text message.
class WebSocketSubscriber : public Subscriber {
public:
    WebSocketSubscriber(Server& server, tcp::socket socket, std::string peer,
                        http::request<http::empty_body> request)
        : Subscriber(server, socket.get_executor(), std::move(peer)),
          m_ws(std::move(socket)),
          m_request(std::move(request)) {}

    void start() {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).set_option(tcp::socket::send_buffer_size(kSendBufferBytes),
                                                 ignored);
        beast::get_lowest_layer(m_ws).set_option(tcp::no_delay(true), ignored);
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kRequestTimeout;
        timeouts.idle_timeout = kWebSocketIdle;
        timeouts.keep_alive_pings = true;
        m_ws.set_option(timeouts);
        m_ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "comid");
        }));
        m_ws.read_message_max(kWebSocketMessageMax);
        m_ws.text(true);
        auto self = std::static_pointer_cast<WebSocketSubscriber>(shared_from_this());
        m_ws.async_accept(m_request, [self](beast::error_code error) {
            if (error) {
                self->abort();
                return;
            }
            self->readNext();
            self->started();
        });
    }

private:
    const std::string& payload(const EventFrame& frame) const override { return frame.json; }
    void send(const std::string& bytes, std::function<void(beast::error_code)> done) override {
        m_ws.async_write(
            net::buffer(bytes),
            [done = std::move(done)](beast::error_code error, std::size_t) { done(error); });
    }
    void closeGracefully() override {
        auto self = std::static_pointer_cast<WebSocketSubscriber>(shared_from_this());
        m_ws.async_close(websocket::close_code::going_away,
                         [self](beast::error_code) { self->abort(); });
    }
    void closeSocket() override {
        beast::error_code ignored;
        beast::get_lowest_layer(m_ws).close(ignored);
    }

    // Messages from the page are not commands: read (so pings and the close are answered) and
    // dropped.
    void readNext() {
        auto self = std::static_pointer_cast<WebSocketSubscriber>(shared_from_this());
        m_ws.async_read(m_incoming, [self](beast::error_code error, std::size_t) {
            if (error) {
                self->abort();
                return;
            }
            self->m_incoming.clear();
            self->readNext();
        });
    }

    websocket::stream<tcp::socket> m_ws;
    http::request<http::empty_body> m_request;
    beast::flat_buffer m_incoming;
};

// One connection until its request is read and answered, or handed on as a subscriber.
class HttpSession : public Connection {
public:
    HttpSession(Server& server, tcp::socket socket)
        : m_server(server), m_stream(std::move(socket)) {
        beast::error_code error;
        m_peer = endpointText(m_stream.socket().remote_endpoint(error));
        const tcp::endpoint local = m_stream.socket().local_endpoint(error);
        net::ip::address address = local.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
        }
        m_localAddress = address.to_string();
        m_localIsLoopback = address.is_loopback();
    }

    void start() { readRequest(); }
    void finish() override { abort(); }
    void abort() override {
        beast::error_code ignored;
        m_stream.socket().close(ignored);
        m_server.closed(shared_from_this());
    }

private:
    void readRequest() {
        m_parser.emplace();
        m_parser->header_limit(kHeaderLimit);
        m_stream.expires_after(kRequestTimeout);
        auto self = std::static_pointer_cast<HttpSession>(shared_from_this());
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self](beast::error_code error, std::size_t) { self->onRequest(error); });
    }

    void onRequest(beast::error_code error) {
        if (error) {
            abort();  // closed, timed out, or no HTTP: nothing to answer
            return;
        }
        const http::request<http::empty_body>& request = m_parser->get();
        const std::string target(request.target());
        const std::string path = target.substr(0, target.find('?'));
        RequestFacts facts;
        facts.host = headerValue(request, http::field::host);
        const auto origin = request.find(http::field::origin);
        facts.hasOrigin = origin != request.end();
        facts.origin = facts.hasOrigin ? std::string(origin->value()) : std::string();
        facts.fetchSite = headerValue(request, "Sec-Fetch-Site");
        facts.fetchMode = headerValue(request, "Sec-Fetch-Mode");
        facts.localAddress = m_localAddress;
        facts.localIsLoopback = m_localIsLoopback;
        const AccessDecision decision = m_server.policy().decide(facts);
        const std::string what = std::string(request.method_string()) + " " + path;
        if (!decision.allowed) {
            m_server.refusals().refused(m_peer, what, decision.reason);
            respond(static_cast<http::status>(decision.status), "text/plain",
                    decision.reason + "\n", "", false);
            return;
        }
        if (request.method() == http::verb::options) {
            preflight(request, decision.allowOrigin);
            return;
        }
        if (request.method() != http::verb::get) {
            respond(http::status::method_not_allowed, "text/plain", "only GET is served\n",
                    decision.allowOrigin, request.keep_alive());
            return;
        }
        if (path == "/events" || path == "/lines" || path == "/ws") {
            subscribe(path, decision.allowOrigin, what);
        } else if (path == "/") {
            respond(http::status::ok, "text/html; charset=utf-8", m_server.statusPageNow(),
                    decision.allowOrigin, request.keep_alive(), true);
        } else if (path == "/status") {
            respond(http::status::ok, "application/json", m_server.statusJsonNow() + "\n",
                    decision.allowOrigin, request.keep_alive());
        } else if (path == "/status.js") {
            respond(http::status::ok, "text/javascript; charset=utf-8", statusScript(),
                    decision.allowOrigin, request.keep_alive());
        } else {
            respond(http::status::not_found, "text/plain", "not found: " + path + "\n",
                    decision.allowOrigin, request.keep_alive());
        }
    }

    void subscribe(const std::string& path, const std::string& allowOrigin,
                   const std::string& what) {
        const http::request<http::empty_body>& request = m_parser->get();
        if (m_server.full()) {
            m_server.refusals().refused(m_peer, what, "too many clients (--max-clients)");
            respond(http::status::service_unavailable, "text/plain", "too many clients\n",
                    allowOrigin, false);
            return;
        }
        if (path == "/ws" && !websocket::is_upgrade(request)) {
            respond(http::status::upgrade_required, "text/plain", "/ws is a WebSocket\n",
                    allowOrigin, false);
            return;
        }
        m_stream.expires_never();
        tcp::socket socket = m_stream.release_socket();
        m_server.closed(shared_from_this());
        if (path == "/ws") {
            auto subscriber = std::make_shared<WebSocketSubscriber>(m_server, std::move(socket),
                                                                    m_peer, m_parser->release());
            m_server.subscribe(subscriber, false, "");
            subscriber->start();
            return;
        }
        const bool sse = path == "/events";
        const std::string lastEventId = headerValue(request, "Last-Event-ID");
        auto subscriber = std::make_shared<StreamSubscriber>(m_server, std::move(socket), m_peer,
                                                             sse, allowOrigin);
        m_server.subscribe(subscriber, sse && !lastEventId.empty(), lastEventId);
    }

    // A browser asks before a page of another origin (or, with Private Network Access, of the
    // public internet) may read from this address.
    void preflight(const http::request<http::empty_body>& request, const std::string& allowOrigin) {
        auto response = std::make_shared<http::response<http::string_body>>(
            http::status::no_content, request.version());
        response->set(http::field::server, "comid");
        if (!allowOrigin.empty()) {
            response->set(http::field::access_control_allow_origin, allowOrigin);
            response->set(http::field::access_control_allow_methods, "GET");
            response->set(http::field::access_control_allow_headers,
                          "Last-Event-ID, Cache-Control");
            response->set(http::field::access_control_max_age, "600");
            response->set(http::field::vary, "Origin");
            if (headerValue(request, "Access-Control-Request-Private-Network") == "true") {
                response->set("Access-Control-Allow-Private-Network", "true");
            }
        }
        response->keep_alive(request.keep_alive());
        response->prepare_payload();
        write(response);
    }

    void respond(http::status status, const char* type, std::string body,
                 const std::string& allowOrigin, bool keepAlive, bool page = false) {
        auto response =
            std::make_shared<http::response<http::string_body>>(status, m_parser->get().version());
        response->set(http::field::server, "comid");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        if (page) {
            response->set("Content-Security-Policy",
                          "default-src 'none'; script-src 'self'; connect-src 'self'; "
                          "style-src 'unsafe-inline'; frame-ancestors 'none'");
        }
        if (!allowOrigin.empty()) {
            response->set(http::field::access_control_allow_origin, allowOrigin);
            response->set(http::field::vary, "Origin");
        }
        response->body() = std::move(body);
        response->keep_alive(keepAlive && !m_server.stopping());
        response->prepare_payload();
        write(response);
    }

    void write(const std::shared_ptr<http::response<http::string_body>>& response) {
        auto self = std::static_pointer_cast<HttpSession>(shared_from_this());
        m_stream.expires_after(kRequestTimeout);
        http::async_write(
            m_stream, *response, [self, response](beast::error_code error, std::size_t) {
                if (error || !response->keep_alive()) {
                    beast::error_code ignored;
                    self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                    self->abort();
                    return;
                }
                self->readRequest();
            });
    }

    Server& m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::empty_body>> m_parser;
    std::string m_peer;
    std::string m_localAddress;
    bool m_localIsLoopback = false;
};

bool Server::listen(std::string& error) {
    ListenAddress where;
    if (!parseListenAddress(m_options.listen, where, error)) {
        error = "--listen: " + error;
        return false;
    }
    if (!where.loopback && !m_options.allowRemote) {
        error = "--listen " + m_options.listen +
                " is not a loopback address: every machine that reaches it could read the "
                "cards, as there is no authentication; add --allow-remote if that is meant";
        return false;
    }
    const tcp::endpoint endpoint(net::ip::make_address(where.host), where.port);
    beast::error_code failed;
    m_acceptor.open(endpoint.protocol(), failed);
    if (!failed) {
        setListenSocketExclusive(static_cast<std::uintptr_t>(m_acceptor.native_handle()));
        m_acceptor.bind(endpoint, failed);
    }
    if (!failed) {
        m_acceptor.listen(net::socket_base::max_listen_connections, failed);
    }
    if (failed) {
        error = "cannot listen on " + endpointText(endpoint) + ": " + failed.message();
        return false;
    }
    m_address = endpointText(m_acceptor.local_endpoint());
    if (!m_policy.configure(m_acceptor.local_endpoint().port(), m_options.allowOrigins,
                            m_options.allowHosts, error)) {
        error = "--allow-origin: " + error;
        return false;
    }
    accept();
    return true;
}

void Server::accept() {
    m_acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (error) {
            if (error != net::error::operation_aborted) {
                logLine(LogLevel::warning, "accepting a connection failed: " + error.message());
            }
            if (m_acceptor.is_open()) {
                accept();
            }
            return;
        }
        if (m_connections.size() >= m_options.maxClients + kPendingRequests) {
            beast::error_code ignored;
            m_refusals.refused(endpointText(socket.remote_endpoint(ignored)), "a connection",
                               "too many connections");
            socket.close(ignored);
        } else {
            auto session = std::make_shared<HttpSession>(*this, std::move(socket));
            accepted(session);
            session->start();
        }
        accept();
    });
}

void Server::closed(const std::shared_ptr<Connection>& connection) {
    m_connections.erase(connection);
    if (auto subscriber = std::dynamic_pointer_cast<Subscriber>(connection)) {
        m_subscribers.erase(subscriber);
    }
    if (m_stopping && m_connections.empty()) {
        m_io.stop();  // nothing left to send: the thread ends
    }
}

void Server::subscribe(const std::shared_ptr<Subscriber>& subscriber, bool replayFrom,
                       const std::string& lastEventId) {
    m_connections.insert(subscriber);
    m_subscribers.insert(subscriber);
    if (auto stream = std::dynamic_pointer_cast<StreamSubscriber>(subscriber)) {
        stream->start(replayFrom ? m_feed.since(lastEventId) : std::vector<FramePointer>());
    }
}

ServerFacts Server::facts() const {
    ServerFacts facts;
    facts.address = m_address;
    facts.clients = m_subscribers.size();
    facts.maxClients = m_options.maxClients;
    for (const std::string& origin : m_options.allowOrigins) {
        facts.origins += (facts.origins.empty() ? "" : ", ") + origin;
    }
    facts.showUid = m_options.showUid;
    return facts;
}

void Server::onEvent(const ServedEvent& event) {
    switch (event.kind) {
        case ServedEvent::Kind::initialized:
            m_status.device = event.device;
            m_status.state = event.ok ? ReaderStatus::State::reading : ReaderStatus::State::waiting;
            (event.ok ? m_status.uses : m_status.detail) = event.detail;
            break;
        case ServedEvent::Kind::card:
            ++m_status.cards;
            m_status.lastCardTime = event.time;
            m_status.lastUid = event.uid;
            break;
        case ServedEvent::Kind::deviceLost:
            m_status.state = ReaderStatus::State::lost;
            m_status.detail = event.detail;
            break;
        case ServedEvent::Kind::reconnect:
            m_status.state = ReaderStatus::State::waiting;
            m_status.detail = event.detail;
            break;
        case ServedEvent::Kind::deviceBack:
            m_status.state = ReaderStatus::State::reading;
            break;
        case ServedEvent::Kind::other:
            break;
    }
    if (event.json.empty() || m_stopping) {
        return;
    }
    const FramePointer frame = m_feed.add(event.json);
    // A copy: a client dropped on the way leaves the set.
    const std::vector<std::shared_ptr<Subscriber>> subscribers(m_subscribers.begin(),
                                                               m_subscribers.end());
    for (const std::shared_ptr<Subscriber>& subscriber : subscribers) {
        subscriber->deliver(frame);
    }
}

void Server::beginStop() {
    m_stopping = true;
    beast::error_code ignored;
    m_acceptor.close(ignored);
    const std::vector<std::shared_ptr<Connection>> connections(m_connections.begin(),
                                                               m_connections.end());
    for (const std::shared_ptr<Connection>& connection : connections) {
        connection->finish();
    }
    if (m_connections.empty()) {
        m_io.stop();
        return;
    }
    m_grace.expires_after(kStopGrace);
    m_grace.async_wait([this](beast::error_code error) {
        if (error) {
            return;
        }
        const std::vector<std::shared_ptr<Connection>> left(m_connections.begin(),
                                                            m_connections.end());
        for (const std::shared_ptr<Connection>& connection : left) {
            connection->abort();
        }
        m_io.stop();
    });
}

}  // namespace

class EventServer::Impl {
public:
    explicit Impl(const ServeOptions& options) : server(options) {}
    Server server;
    std::thread thread;
};

EventServer::EventServer(const ServeOptions& options) : m_impl(std::make_unique<Impl>(options)) {}

EventServer::~EventServer() {
    stop();
}

bool EventServer::listen(std::string& error) {
    return m_impl->server.listen(error);
}

std::string EventServer::address() const {
    return m_impl->server.address();
}

void EventServer::start() {
    m_impl->thread = std::thread([this] { m_impl->server.run(); });
}

void EventServer::publish(ServedEvent event) {
    m_impl->server.publish(std::move(event));
}

void EventServer::stop() {
    if (m_impl->thread.joinable()) {
        m_impl->server.stop();
        m_impl->thread.join();
    }
}

}  // namespace comid
