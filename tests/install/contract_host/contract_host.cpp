// Every installed header of the host contracts compiles on its own terms; the installed module
// loads through the installed hardware manager and registers its one reader.
#include <comid_version.h>

#include <cstdio>
#include <string>

#include "com_communicator.h"
#include "communicator.h"
#include "file_path.h"
#include "hardware.h"
#include "hardware_mgr.h"
#include "interrupt.h"
#include "message_box.h"
#include "os_error_text.h"
#include "profile.h"
#include "program_folder.h"
#include "settings_report.h"
#include "textutil.h"
#include "translate.h"
#include "tzstring.h"
#include "udp_communicator.h"
#include "uibase.h"
#include "utf8_text.h"

int main() {
    const std::string module = COMID_INSTALLED_MODULE;
    std::string error;
    CHardwareMgr& manager = *CHardwareMgr::Instance();
    if (manager.loadModule(module, &error) != 0) {
        std::fprintf(stderr, "cannot load %s: %s\n", module.c_str(), error.c_str());
        return 1;
    }
    const auto readers = manager.hardwareOfType(HW_READER_ID_UID);
    const bool registered =
        readers.size() == 1 && readers.front()->getSupportedCardType().count(HW_CARD_ID) == 1;
    std::printf("%s\n", TZString::Format("comid %s: %zu reader(s) from %s", COMID_VERSION,
                                         readers.size(), module.c_str())
                            .c_str());
    if (manager.unloadModule(CHardwareMgr::moduleKey(module), &error) != 0) {
        std::fprintf(stderr, "cannot unload %s: %s\n", module.c_str(), error.c_str());
        return 1;
    }
    return registered ? 0 : 1;
}
