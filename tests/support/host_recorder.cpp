#include "host_recorder.h"

#include "hardware_mgr.h"
#include "program_folder.h"

namespace testing_support {

namespace {

const char* eventName(CHardwareMgr::Event event) {
    switch (event) {
        case CHardwareMgr::Event::added:
            return "added";
        case CHardwareMgr::Event::removed:
            return "removed";
        case CHardwareMgr::Event::destroyed:
            return "destroyed";
    }
    return "?";
}

}  // namespace

HostRecorder::HostRecorder()
    : m_listener(CHardwareMgr::Instance()->addListener(
          [this](CHardwareMgr::Event event, IHardware& hardware) {
              std::string text = eventName(event);
              if (event == CHardwareMgr::Event::destroyed) {
                  // Only the framework's part is left: no virtual calls now.
                  text += hardware.isInitialized() ? " initialised" : " uninitialised";
              } else {
                  text += " " + hardware.getHardwareName();
              }
              note(text);
          })) {}

HostRecorder::~HostRecorder() {
    CHardwareMgr::Instance()->removeListener(m_listener);
}

std::string builtModulePath() {
    return kutility::programFolder() + "/" + CHardwareMgr::moduleFileName("hardware_COMID");
}

}  // namespace testing_support
