#include "listener/lifecycle.h"

#include <csignal>
#include <memory>
#include <string_view>

#include "listener/commands.h"
#include "listener/modifiers.h"
#include "listener/mouse_tap.h"
#include "listener/state.h"
#include "listener/swallowing.h"
#include "platform/dispatch.h"
#include "platform/json.h"
#include "platform/streams.h"
#include "platform/unicode.h"

namespace kestrune {

std::set<std::string> suppressedMouseButtonsFrom(const std::vector<std::string>& arguments) {
    return platform::commaSeparatedNames(arguments);
}

void parentExitHandler() {
    platform::exitNow(0);
}

void terminateHandler(const platform::MonitorRef& flagsMonitor) {
    platform::removeMonitor(flagsMonitor);
    if (state.keyMonitor) platform::removeMonitor(state.keyMonitor);
    if (state.mouseEventTap) platform::eventTapEnable(state.mouseEventTap, false);
    if (state.mouseRunLoopSource) {
        platform::runLoopRemoveSource(platform::runLoopGetMain(), state.mouseRunLoopSource,
                                      platform::RunLoopMode::common);
    }
    platform::exitNow(0);
}

void startUp(const std::vector<std::string>& arguments) {
    // SIGTERM is taken first, so that at any later moment of start-up it waits for the main
    // loop and ends the process cleanly rather than by its default action.
    auto flagsMonitor = std::make_shared<platform::MonitorRef>();
    platform::watchSignal(SIGTERM, [flagsMonitor] { terminateHandler(*flagsMonitor); });

    state.fnIsDown = false;
    state.fnInterrupted = false;
    state.lastModifierFlags = 0;
    state.suppressedMouseButtons = suppressedMouseButtonsFrom(arguments);
    state.modifierMask = kModifierMask;
    state.mouseEventMask = kMouseEventMask;
    state.customShortcut.reset();
    declareSwallowing();

    // The application object exists before any hook: AppKit delivers global monitors through
    // the application's connection to the window server.
    state.app = platform::sharedApplication();
    platform::setActivationPolicy(state.app, platform::ActivationPolicy::accessory);

    // The mouse tap goes first; its failure does not stop the keyboard monitors.
    installMouseTap();

    *flagsMonitor = platform::addGlobalMonitor(kFlagsChangedMask, flagsChangedHandler);
    if (!*flagsMonitor) {
        platform::writeStderr("Failed to create event monitor\n");
        platform::exitNow(1);
    }
    state.keyMonitor = platform::addGlobalMonitor(kKeyDownMask, keyDownHandler);
    // The listener goes on without it, but a host must be able to tell why no key press comes.
    if (!state.keyMonitor) platform::writeStderr("Failed to create key-down event monitor\n");

    state.shortcutModifierMask = kModifierMask;
    state.customShortcut.reset();
    state.swallowKeyUpFor.clear();
    state.keyboardTapPort = nullptr;
    state.customIsDown = false;

    platform::detachThread(commandReader);

    // A parent that is gone already cannot be watched; the second reading catches that.
    state.parentPID = platform::parentProcessId();
    platform::watchProcessExit(state.parentPID, parentExitHandler);
    if (platform::parentProcessId() != state.parentPID) platform::exitNow(0);

    platform::applicationRun(state.app);
}

}  // namespace kestrune
