#include "message_box.h"

#include "uibase.h"

namespace {

uibase::MessageBoxHandler& installedHandler() {
    static uibase::MessageBoxHandler handler;
    return handler;
}

}  // namespace

namespace uibase {

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler) {
    MessageBoxHandler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

}  // namespace uibase

int AllMessageBox(const char* text, unsigned int type, unsigned int flags) {
    const char* shown = text != nullptr ? text : "";
    const uibase::MessageBoxHandler& handler = installedHandler();
    if (handler) {
        return handler(shown, type, flags);
    }
    return uibase::showDefaultMessageBox(shown, type, flags);
}
