// Declarations for the syntax check only, never used to build an executable: the libdispatch
// symbols the macOS backend uses, with their documented types. Compiled as Objective-C with
// automatic reference counting, dispatch objects are Objective-C objects, as on the platform.
#pragma once

#include <stdint.h>

#include "check_objc_base.h"

// Each protocol refines the one above it, so a main-queue value converts implicitly to a serial
// queue, a queue and a dispatch object, as the platform allows.
@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_serial <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_main <OS_dispatch_queue_serial>
@end
@protocol OS_dispatch_queue_attr <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end

typedef NSObject<OS_dispatch_object>* dispatch_object_t;
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_main>* dispatch_queue_main_t;
typedef NSObject<OS_dispatch_queue_attr>* dispatch_queue_attr_t;
typedef NSObject<OS_dispatch_source>* dispatch_source_t;

// A block with no arguments and no result; what it uses it must capture.
typedef void (^dispatch_block_t)(void);
// The destructor for a context set with dispatch_queue_set_specific.
typedef void (*dispatch_function_t)(void* context);

// User-initiated work ranks above utility work when the system shares out processor time.
typedef enum : unsigned int {
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_UTILITY = 0x11,
} qos_class_t;
typedef qos_class_t dispatch_qos_class_t;

// A null attribute makes a serial queue.
#define DISPATCH_QUEUE_SERIAL NULL

// Each source type is the address of its own object, so only pointer identity matters; the check
// never links, so the objects need no definition.
typedef const struct dispatch_source_type_s* dispatch_source_type_t;
extern "C" const struct dispatch_source_type_s checkdeclsSourceTypeProc;
extern "C" const struct dispatch_source_type_s checkdeclsSourceTypeSignal;
extern "C" const struct dispatch_source_type_s checkdeclsSourceTypeRead;
#define DISPATCH_SOURCE_TYPE_PROC (&checkdeclsSourceTypeProc)
#define DISPATCH_SOURCE_TYPE_SIGNAL (&checkdeclsSourceTypeSignal)
#define DISPATCH_SOURCE_TYPE_READ (&checkdeclsSourceTypeRead)
// For a process source, whose handle is a pid, this mask asks for an event when that process
// exits.
#define DISPATCH_PROC_EXIT 0x80000000

extern "C" {

// relative_priority orders queues within one class and must lie between -15 and 0.
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos_class,
                                                              int relative_priority);
// A null attribute gives a serial queue: blocks run one at a time, in the order submitted.
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
dispatch_queue_main_t dispatch_get_main_queue(void);
void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor);
// Returns the context set for key on the queue the caller runs on, or null when none is set; keys
// compare by address.
void* dispatch_get_specific(const void* key);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// dispatch_sync waits for the block to finish, so calling it for the queue the caller already runs
// on deadlocks.
void dispatch_sync(dispatch_queue_t queue, dispatch_block_t block);

// A new source starts suspended: its handler runs only after dispatch_resume.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, dispatch_queue_t queue);
void dispatch_source_set_event_handler(dispatch_source_t source, dispatch_block_t handler);
void dispatch_resume(dispatch_object_t object);

}  // extern "C"
