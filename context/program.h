// Program-wide values of the context helper, created once at start-up.
#pragma once

#include <cstdint>
#include <string_view>

#include "context/cancel_mark.h"
#include "context/enabled_apps.h"
#include "context/running_capture.h"
#include "platform/dispatch.h"

namespace scrivel {

inline constexpr int64_t maxNodes = 500;
inline constexpr int64_t maxCharacters = 24000;
inline constexpr int64_t maxDepth = 30;
inline constexpr std::string_view kAXSecureTextFieldRole = "AXSecureTextField";
// A native password field and a web page's password input are text fields of this subrole.
inline constexpr std::string_view kAXSecureTextFieldSubrole = "AXSecureTextField";
inline constexpr float identifyMessageTimeout = 0.12f;
inline constexpr float captureMessageTimeout = 0.2f;
inline constexpr double captureDeadlineSeconds = 0.8;
inline constexpr std::string_view manualAccessibility = "AXManualAccessibility";
inline constexpr double webWalkBudgetSeconds = 0.4;
inline constexpr int64_t webWalkMaxNodes = 6000;

extern platform::QueueRef outputQueue;
extern platform::QueueRef identifyQueue;
extern platform::QueueRef captureQueue;
extern CancelMark cancelMark;
extern EnabledApps enabledApps;
extern RunningCapture runningCapture;

// Creates the queues; the shared objects exist from program load.
void createProgramValues();

}  // namespace scrivel
