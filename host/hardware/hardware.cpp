#include "hardware.h"

#include <algorithm>

#include "hardware_mgr.h"

namespace {

// The function interfaces the framework knows, by name.
bool implements(IFunction* function, const std::string& name) {
    if (name == ItfCardReaderUID::kName) {
        return dynamic_cast<ItfCardReaderUID*>(function) != nullptr;
    }
    return false;
}

}  // namespace

std::string getCardName(HW_CARD_TYPE type) {
    switch (type) {
        case HW_CARD_MAGNETIC:
            return "magnetic stripe card";
        case HW_CARD_CONTACT_IC:
            return "contact chip card";
        case HW_CARD_CONTACTLESS_IC:
            return "contactless chip card";
        case HW_CARD_ID:
            return "ID card";
        case HW_CARD_UNKNOWN:
            break;
    }
    return "unknown card";
}

IAny::~IAny() = default;
IFunction::~IFunction() = default;
ItfCardReaderUID::~ItfCardReaderUID() = default;

IInterfaceContainer::~IInterfaceContainer() = default;

void IInterfaceContainer::addFuncInfo(IFunction* function) {
    if (function != nullptr &&
        std::find(m_functions.begin(), m_functions.end(), function) == m_functions.end()) {
        m_functions.push_back(function);
    }
}

void IInterfaceContainer::removeFuncInfo(IFunction* function) {
    m_functions.erase(std::remove(m_functions.begin(), m_functions.end(), function),
                      m_functions.end());
}

IHardware::~IHardware() {
    CHardwareMgr::Instance()->hardwareDestroyed(*this);
}

bool IHardware::initialize() {
    const bool ok = initialize_impl();
    setInitialized(ok);
    return ok;
}

void IHardware::terminate() {
    if (isInitialized()) {
        terminate_impl();
        setInitialized(false);
    }
}

bool IHardware::isInitialized() const {
    return m_initialized;
}

void IHardware::setInitialized(bool initialized) {
    m_initialized = initialized;
}

std::string IHardware::getDevConfigFile(const std::string& deviceKey) const {
    return devConfigFileFor(deviceKey);
}

std::string IHardware::devConfigFileFor(const std::string& deviceKey) {
    return ".\\config\\devices\\" + deviceKey + ".ini";
}

IHardwareImpl::~IHardwareImpl() = default;

int IHardwareImpl::getInterface(const std::string& name, std::vector<IFunction*>& functions) {
    int found = 0;
    for (IFunction* function : m_functions) {
        if (implements(function, name)) {
            functions.push_back(function);
            ++found;
        }
    }
    return found;
}

IFunction* IHardwareImpl::getInterface(const std::string& name) {
    for (IFunction* function : m_functions) {
        if (implements(function, name)) {
            return function;
        }
    }
    return nullptr;
}

int IHardwareImpl::check() {
    return isInitialized() ? 0 : -1;
}

int IHardwareImpl::repair() {
    terminate();
    return initialize() ? 0 : -1;
}

std::string IHardwareImpl::getHardwareName() const {
    return m_deviceKey;
}
