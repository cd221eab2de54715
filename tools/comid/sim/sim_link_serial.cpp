// The serial link: an existing serial device (or the slave side of someone's pseudo-terminal).
#include "com_communicator.h"
#include "os_error_text.h"
#include "sim_link.h"

namespace comid {

namespace {

class SerialLink : public SimLink {
public:
    SerialLink(asio::io_context& io, std::string path)
        : SimLink(io), m_port(io), m_path(std::move(path)) {}

    asio::serial_port& port() { return m_port; }

    std::string name() const override { return m_path; }

    void asyncWrite(const std::string& bytes, Done done) override {
        asio::async_write(
            m_port, asio::buffer(bytes),
            [done = std::move(done)](const std::error_code& error, std::size_t) { done(error); });
    }

    void asyncReceive(asio::mutable_buffer buffer, Received received) override {
        m_port.async_read_some(buffer, std::move(received));
    }

    void cancel() override { m_port.cancel(); }

private:
    asio::serial_port m_port;
    std::string m_path;
};

bool lineOptions(const kutility::SerialSettings& settings, asio::serial_port& port,
                 std::string& error) {
    using Base = asio::serial_port_base;
    Base::parity::type parity = Base::parity::none;
    switch (settings.parity) {
        case kutility::Parity::none:
            break;
        case kutility::Parity::odd:
            parity = Base::parity::odd;
            break;
        case kutility::Parity::even:
            parity = Base::parity::even;
            break;
        case kutility::Parity::mark:
        case kutility::Parity::space:
            error = "mark and space parity are not available here";
            return false;
    }
    Base::stop_bits::type stop = Base::stop_bits::one;
    if (settings.stopBits == kutility::StopBits::onePointFive) {
        stop = Base::stop_bits::onepointfive;
    } else if (settings.stopBits == kutility::StopBits::two) {
        stop = Base::stop_bits::two;
    }
    std::error_code failed;
    port.set_option(Base::baud_rate(static_cast<unsigned>(settings.baud)), failed);
    if (!failed) {
        port.set_option(Base::character_size(static_cast<unsigned>(settings.dataBits)), failed);
    }
    if (!failed) {
        port.set_option(Base::parity(parity), failed);
    }
    if (!failed) {
        port.set_option(Base::stop_bits(stop), failed);
    }
    if (!failed) {
        port.set_option(Base::flow_control(Base::flow_control::none), failed);
    }
    if (failed) {
        error = "cannot set the line to the parameter text: " + kutility::osErrorText(failed);
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<SimLink> openSerialLink(asio::io_context& io, const std::string& port,
                                        const std::string& param, std::string& error) {
    kutility::SerialSettings settings;
    std::string why;
    if (!param.empty() && !kutility::parseSerialSettings(param, settings, &why)) {
        error = "malformed parameter text \"" + param + "\"" + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    // "3" or "COM3" names the platform's port; anything else is a device path.
    std::string path;
    if (!kutility::serialDevicePath(port, path)) {
        path = port;
    }
    auto link = std::make_unique<SerialLink>(io, path);
    std::error_code failed;
    link->port().open(path, failed);
    if (failed) {
        error = "cannot open " + path + ": " + kutility::osErrorText(failed);
        return nullptr;
    }
    if (!lineOptions(settings, link->port(), error)) {
        return nullptr;
    }
    return link;
}

}  // namespace comid
