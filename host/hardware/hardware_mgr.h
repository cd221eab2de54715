// The hardware manager: the registry of devices and the loading of hardware modules.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hardware.h"

// Not thread-safe: a host registers, loads and unloads from one thread.
class HARDWARE_API CHardwareMgr {
public:
    enum class Event { added, removed, destroyed };
    // `destroyed` comes from the framework's part of a device while it is torn down: only
    // non-virtual members (isInitialized, getDevConfigFile) may be used then.
    using Listener = std::function<void(Event, IHardware&)>;

    static CHardwareMgr* Instance();

    // 0: registered; -1: null or registered already. A device registered while a module
    // loads is given that module's key as its device key.
    int addHardware(IHardware* hardware);
    // 0: removed; -1: not registered.
    int removeHardware(IHardware* hardware);

    // The registered devices, in the order they registered.
    const std::vector<IHardware*>& hardware() const { return m_hardware; }
    std::vector<IHardware*> hardwareOfType(HW_READER_TYPE type) const;

    // Loads a module (a shared library whose static registrar adds its devices) under `key`,
    // by default the file stem without a "lib" prefix. Answers 0, or non-zero with `error`
    // saying why.
    int loadModule(const std::string& path, std::string* error = nullptr,
                   const std::string& key = std::string());
    // Unloads the module loaded under this key (or path). Devices it left registered are
    // removed. Answers 0, or non-zero with `error` saying why.
    int unloadModule(const std::string& keyOrPath, std::string* error = nullptr);
    // The devices that registered while the module with this key was loading.
    std::vector<IHardware*> moduleHardware(const std::string& key) const;
    static std::string moduleKey(const std::string& path);
    // The platform's file name for the module with this key ("<key>.so", "<key>.dll").
    static std::string moduleFileName(const std::string& key);

    // Answers an id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);

    // Called by the framework part of a device that is being destroyed.
    void hardwareDestroyed(IHardware& hardware);

private:
    struct Module {
        void* handle = nullptr;
        std::vector<IHardware*> devices;
    };

    CHardwareMgr() = default;
    void notify(Event event, IHardware& hardware);

    std::vector<IHardware*> m_hardware;
    std::map<std::string, Module> m_modules;
    std::string m_loadingKey;
    std::map<int, Listener> m_listeners;
    int m_nextListenerId = 1;
};
