#include "settings_report.h"

#include <atomic>

namespace kutility {

namespace {

std::atomic<SettingsObserver*> g_observer{nullptr};

}  // namespace

SettingsObserver::~SettingsObserver() = default;

SettingsObserver* setSettingsObserver(SettingsObserver* observer) {
    return g_observer.exchange(observer);
}

SettingsObserver* settingsObserver() {
    return g_observer.load();
}

}  // namespace kutility
