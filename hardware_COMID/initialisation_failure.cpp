#include "initialisation_failure.h"

#include <system_error>

#include "com_communicator.h"
#include "os_error_text.h"
#include "settings_warnings.h"
#include "textutil.h"
#include "udp_communicator.h"

namespace comid {

namespace {

using textutil::quoted;

// What an OS refusal means for a port, where its own words do not say it.
std::string refusalHint(int code) {
    const std::error_code error(code, std::system_category());
    if (error == std::errc::inappropriate_io_control_operation) {
        return " (it is not a serial port)";
    }
    if (error == std::errc::is_a_directory) {
        return " (it is a folder, not a serial port)";
    }
    return std::string();
}

}  // namespace

std::string openFailure(const ReaderSettings& settings, int openResult) {
    const bool serial = settings.serial();
    const std::string kind = serial ? "serial" : "UDP";
    if (openResult < 0) {
        std::string detail;
        bool understood = true;
        if (serial) {
            kutility::SerialSettings line;
            std::string path;
            understood = kutility::serialDevicePath(settings.port, path, &detail) &&
                         kutility::parseSerialSettings(settings.param, line, &detail);
        } else {
            kutility::UdpEndpoints endpoints;
            understood =
                kutility::parseUdpEndpoints(settings.port, settings.param, endpoints, &detail);
        }
        const std::string type = typeWarning(settings);
        return (type.empty() ? std::string() : type + "; ") + kind + " port " +
               quoted(settings.port) + " with param " + quoted(settings.param) +
               " is not understood" + (understood ? "" : ": " + detail);
    }
    std::string device = settings.port;
    if (serial) {
        kutility::serialDevicePath(settings.port, device);
    }
    return "cannot open " + kind + " port " + device + " (port " + quoted(settings.port) +
           "): " + kutility::osErrorText(openResult) + refusalHint(openResult);
}

std::string refusedPositionFailure(const ReaderSettings& settings) {
    const RecordPositions& read = settings.positions;
    const std::string position =
        read.refused ? std::to_string(read.pieces.back().position) : std::string("?");
    return "number-serials holds the position " + position + " (of " + settings.numberSerials +
           "), which is negative or not below max-length " + std::to_string(settings.maxLength) +
           " (or outside the 2048-byte message)";
}

std::string failureOf(const ReaderSettings& settings, const Initialisation& outcome) {
    switch (outcome.end) {
        case Initialisation::End::ready:
            break;
        case Initialisation::End::openFailed:
            return openFailure(settings, outcome.openResult);
        case Initialisation::End::positionRefused:
            return refusedPositionFailure(settings);
        case Initialisation::End::frameRefused:
            return outcome.frameProblem;
    }
    return std::string();
}

}  // namespace comid
