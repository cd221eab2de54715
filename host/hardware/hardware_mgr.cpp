#include "hardware_mgr.h"

#include <algorithm>

#include "module_library.h"

CHardwareMgr* CHardwareMgr::Instance() {
    static CHardwareMgr manager;
    return &manager;
}

int CHardwareMgr::addHardware(IHardware* hardware) {
    if (hardware == nullptr ||
        std::find(m_hardware.begin(), m_hardware.end(), hardware) != m_hardware.end()) {
        return -1;
    }
    m_hardware.push_back(hardware);
    if (!m_loadingKey.empty()) {
        hardware->m_deviceKey = m_loadingKey;
        m_modules[m_loadingKey].devices.push_back(hardware);
    }
    notify(Event::added, *hardware);
    return 0;
}

int CHardwareMgr::removeHardware(IHardware* hardware) {
    const auto at = std::find(m_hardware.begin(), m_hardware.end(), hardware);
    if (at == m_hardware.end()) {
        return -1;
    }
    m_hardware.erase(at);
    for (auto& entry : m_modules) {
        auto& devices = entry.second.devices;
        devices.erase(std::remove(devices.begin(), devices.end(), hardware), devices.end());
    }
    notify(Event::removed, *hardware);
    return 0;
}

std::vector<IHardware*> CHardwareMgr::hardwareOfType(HW_READER_TYPE type) const {
    std::vector<IHardware*> found;
    for (IHardware* hardware : m_hardware) {
        if (hardware->getHardwareType() == type) {
            found.push_back(hardware);
        }
    }
    return found;
}

std::string CHardwareMgr::moduleKey(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string key = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = key.find('.');
    if (dot != std::string::npos) {
        key.erase(dot);
    }
    if (key.compare(0, 3, "lib") == 0 && key.size() > 3) {
        key.erase(0, 3);
    }
    return key;
}

std::string CHardwareMgr::moduleFileName(const std::string& key) {
    return hardware::libraryFileName(key);
}

int CHardwareMgr::loadModule(const std::string& path, std::string* error,
                             const std::string& wantedKey) {
    std::string reason;
    const std::string key = wantedKey.empty() ? moduleKey(path) : wantedKey;
    if (key.empty()) {
        reason = "no module named in \"" + path + "\"";
    } else if (m_modules.count(key) != 0) {
        reason = "module " + key + " is loaded already";
    } else {
        // Devices that the module's registrar adds while it loads are given its key.
        m_loadingKey = key;
        m_modules[key];
        void* handle = hardware::openLibrary(path, reason);
        m_loadingKey.clear();
        if (handle != nullptr) {
            m_modules[key].handle = handle;
            return 0;
        }
        m_modules.erase(key);
    }
    if (error != nullptr) {
        *error = reason;
    }
    return -1;
}

int CHardwareMgr::unloadModule(const std::string& keyOrPath, std::string* error) {
    auto at = m_modules.find(keyOrPath);
    if (at == m_modules.end()) {
        at = m_modules.find(moduleKey(keyOrPath));
    }
    std::string reason;
    if (at == m_modules.end()) {
        reason = "module " + moduleKey(keyOrPath) + " is not loaded";
    } else {
        void* handle = at->second.handle;
        const bool closed = hardware::closeLibrary(handle, reason);
        // A device the module did not unregister would dangle once its code is gone.
        for (IHardware* left : at->second.devices) {
            m_hardware.erase(std::remove(m_hardware.begin(), m_hardware.end(), left),
                             m_hardware.end());
        }
        m_modules.erase(at);
        if (closed) {
            return 0;
        }
    }
    if (error != nullptr) {
        *error = reason;
    }
    return -1;
}

std::vector<IHardware*> CHardwareMgr::moduleHardware(const std::string& key) const {
    const auto at = m_modules.find(key);
    return at == m_modules.end() ? std::vector<IHardware*>() : at->second.devices;
}

int CHardwareMgr::addListener(Listener listener) {
    const int id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void CHardwareMgr::removeListener(int id) {
    m_listeners.erase(id);
}

void CHardwareMgr::hardwareDestroyed(IHardware& hardware) {
    notify(Event::destroyed, hardware);
}

void CHardwareMgr::notify(Event event, IHardware& hardware) {
    // A listener may remove itself or others; call a snapshot.
    const std::map<int, Listener> listeners = m_listeners;
    for (const auto& entry : listeners) {
        entry.second(event, hardware);
    }
}
