#include "failure_text.h"

#include "com_communicator.h"
#include "os.h"
#include "profile.h"
#include "reader_config.h"
#include "translate.h"
#include "udp_communicator.h"

namespace capi {

std::string fromSystem(const std::string& text) {
    return kutility::convertCodePage(text, kutility::systemCodePage(), kutility::kCodePageUtf8);
}

namespace {

std::string notUnderstood(const OpenRecord& open) {
    std::string detail;
    bool understood = true;
    if (open.serial) {
        kutility::SerialSettings settings;
        std::string path;
        understood = kutility::serialDevicePath(open.port, path, &detail) &&
                     kutility::parseSerialSettings(open.param, settings, &detail);
    } else {
        kutility::UdpEndpoints endpoints;
        understood = kutility::parseUdpEndpoints(open.port, open.param, endpoints, &detail);
    }
    return fromSystem(std::string(open.serial ? "serial" : "UDP") + " port \"" + open.port +
                      "\" with param \"" + open.param + "\" is not understood" +
                      (understood ? "" : ": " + detail));
}

std::string refused(const OpenRecord& open) {
    std::string device = open.port;
    if (open.serial) {
        kutility::serialDevicePath(open.port, device);
    }
    return fromSystem(
               std::string(open.serial ? "cannot open serial port " : "cannot open UDP port ") +
               device + " (port \"" + open.port + "\"): ") +
           osErrorText(open.result);
}

}  // namespace

std::string explainFailure(const std::string& deviceKey, const OpenRecord* lastOpen) {
    const comid::ReaderConfig config = comid::loadReaderConfig(deviceKey);
    const std::string where =
        fromSystem("section [" + config.section + "] of " +
                   kutility::resolvePath(config.staticFile) + " (" + config.sectionReason + ")");
    if (lastOpen == nullptr) {
        return "initialisation failed before opening a transport; settings from " + where;
    }
    std::string problem;
    if (lastOpen->result < 0) {
        problem = notUnderstood(*lastOpen);
    } else if (lastOpen->result > 0) {
        problem = refused(*lastOpen);
    } else {
        problem = "\"number-serials\" (" + fromSystem(config.numberSerials) +
                  ") holds a position that is negative or not below \"max-length\" (" +
                  std::to_string(config.maxLength) + ")";
    }
    return problem + "; settings from " + where;
}

}  // namespace capi
