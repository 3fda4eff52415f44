// Whether the serial queues have work, for a platform that replaces its process image.
#pragma once

namespace platform {

// True when no serial queue has a task queued or running.
bool queuesIdle();

}  // namespace platform
