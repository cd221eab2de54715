#include "reader_status.h"

#include "json.h"

namespace comid {

namespace {

std::string html(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string stateText(const ReaderStatus& status) {
    switch (status.state) {
        case ReaderStatus::State::starting:
            return "starting";
        case ReaderStatus::State::reading:
            return "reading cards";
        case ReaderStatus::State::waiting:
            return "waiting for the reader: " + status.detail;
        case ReaderStatus::State::lost:
            return "the reader went away: " + status.detail;
    }
    return "";
}

}  // namespace

const char* ReaderStatus::stateName(State state) {
    switch (state) {
        case State::starting:
            return "starting";
        case State::reading:
            return "reading";
        case State::waiting:
            return "waiting";
        case State::lost:
            return "lost";
    }
    return "";
}

std::string statusJson(const ReaderStatus& status, const ServerFacts& server) {
    return "{\"device\":" + jsonString(status.device) + ",\"uses\":" + jsonString(status.uses) +
           ",\"state\":" + jsonString(ReaderStatus::stateName(status.state)) +
           ",\"state_text\":" + jsonString(stateText(status)) +
           ",\"cards\":" + std::to_string(status.cards) +
           ",\"last_card_time\":" + jsonString(status.lastCardTime) +
           (server.showUid ? ",\"last_uid\":" + jsonString(status.lastUid) : std::string()) +
           ",\"clients\":" + std::to_string(server.clients) + "}";
}

std::string statusPage(const ReaderStatus& status, const ServerFacts& server) {
    const auto row = [](const char* name, const char* id, const std::string& value) {
        return std::string("<tr><th>") + name + "</th><td id=\"" + id + "\">" + html(value) +
               "</td></tr>\n";
    };
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>comid serve</title>\n"
        "<style>body{font-family:sans-serif;margin:2em}th{text-align:left;padding-right:1em}"
        "td,th{padding:.2em}</style>\n</head><body>\n<h1>comid serve</h1>\n<table>\n";
    page += row("Reader", "device", status.device);
    page += row("Uses", "uses", status.uses);
    page += row("State", "state", stateText(status));
    page += row("Cards read", "cards", std::to_string(status.cards));
    page +=
        row("Last card", "last", status.lastCardTime.empty() ? "none yet" : status.lastCardTime);
    if (server.showUid) {
        page += row("Last number", "uid", status.lastUid);
    }
    page +=
        row("Clients", "clients",
            std::to_string(server.clients) + " of at most " + std::to_string(server.maxClients));
    page += row("Listening on", "address", server.address);
    page += row("Other pages allowed", "origins", server.origins.empty() ? "none" : server.origins);
    page +=
        "</table>\n<p>Events: <a href=\"/events\">/events</a> (Server-Sent Events), "
        "<code>/ws</code> (WebSocket), <a href=\"/lines\">/lines</a> (JSON lines).</p>\n"
        "<script src=\"/status.js\"></script>\n</body></html>\n";
    return page;
}

// Follows the events and asks for the status again at each, so the page never needs the
// card's number unless the server shows it.
const std::string& statusScript() {
    static const std::string script = R"(
"use strict";
function show(status) {
  const set = (id, text) => { const e = document.getElementById(id); if (e) e.textContent = text; };
  set("device", status.device);
  set("uses", status.uses);
  set("state", status.state_text);
  set("cards", String(status.cards));
  set("last", status.last_card_time || "none yet");
  if ("last_uid" in status) set("uid", status.last_uid);
}
function refresh() {
  fetch("/status", {cache: "no-store"}).then(r => r.json()).then(show).catch(() => {});
}
const events = new EventSource("/events");
events.onmessage = refresh;
events.onopen = refresh;
)";
    return script;
}

}  // namespace comid
