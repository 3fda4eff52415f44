// What the listener may swallow, declared to the platform whenever it changes.
#pragma once

#include "platform/input.h"

namespace kestrune {

// The suppressed extra mouse buttons and the keyed shortcut in force.
platform::Swallowing swallowingNow();

// Tells the platform swallowingNow(). Main thread only.
void declareSwallowing();

}  // namespace kestrune
