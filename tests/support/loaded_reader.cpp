#include "loaded_reader.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "hardware_mgr.h"
#include "host_recorder.h"
#include "profile.h"
#include "program_folder.h"

namespace testing_support {

namespace {

constexpr const char* kDeviceKey = "hardware_COMID";

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

LoadedReader::LoadedReader(const std::string& root) {
    kutility::setBaseFolder(root);
    std::string error;
    if (CHardwareMgr::Instance()->loadModule(builtModulePath(), &error) != 0) {
        kutility::setBaseFolder(".");
        throw std::runtime_error("cannot load the module: " + error);
    }
    const std::vector<IHardware*> readers = CHardwareMgr::Instance()->moduleHardware(kDeviceKey);
    m_hardware = readers.empty() ? nullptr : readers.front();
    m_uid = m_hardware != nullptr ? findInterface<ItfCardReaderUID>(*m_hardware) : nullptr;
    if (m_uid == nullptr) {
        CHardwareMgr::Instance()->unloadModule(kDeviceKey);
        kutility::setBaseFolder(".");
        throw std::runtime_error("the module registered no card reader");
    }
}

LoadedReader::~LoadedReader() {
    CHardwareMgr::Instance()->unloadModule(kDeviceKey);
    kutility::setBaseFolder(".");
}

std::string LoadedReader::read() {
    std::vector<std::string> list;
    return read(list);
}

std::string LoadedReader::read(std::vector<std::string>& list) {
    return m_uid->readUID(list, nullptr);
}

void writeExampleConfig(const TempFolder& folder, const std::string& section,
                        const std::string& port, int timeoutMs, const std::string& extra) {
    std::ifstream in(kutility::programFolder() + "/config/static.ini", std::ios::binary);
    std::ostringstream example;
    example << in.rdbuf();
    if (example.str().empty()) {
        throw std::runtime_error("no example configuration beside the test program");
    }
    std::string config = replacedAll(example.str(), "\nport=1\n", "\nport=" + port + "\n" + extra);
    config = replacedAll(config, "timeouts=200", "timeouts=" + std::to_string(timeoutMs));
    folder.write("config/static.ini", config);
    folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=" + section + "\n");
}

}  // namespace testing_support
