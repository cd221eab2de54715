#include "sim_link.h"

namespace comid {

SimLink::~SimLink() = default;

void SimLink::asyncWaitTaken(Done done) {
    asio::post(m_io, [done = std::move(done)] { done(std::error_code()); });
}

void SimLink::asyncWaitReader(Done done) {
    asio::post(m_io, [done = std::move(done)] { done(std::error_code()); });
}

}  // namespace comid
