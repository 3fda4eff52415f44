#include "listener/state.h"

namespace kestrune {

ListenerState state;

}  // namespace kestrune
