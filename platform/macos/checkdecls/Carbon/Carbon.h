// Declarations for the syntax check only, never used to build an executable: the one Carbon
// (HIToolbox) symbol the macOS backend uses, with its documented type.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
extern "C" {
#endif

Boolean IsSecureEventInputEnabled(void);

#ifdef __cplusplus
}
#endif
