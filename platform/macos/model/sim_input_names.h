// Forced into the simulated input stream as the macOS model builds it, and into the model's
// event-tap functions: the stream's side of the input seam takes other names there, so that the
// macOS backend's own event_tap.cpp can define the seam in the same program and reach the stream
// through the framework functions the model implements.
#pragma once

#define InputEvent SimInputEvent
#define Monitor SimMonitor
#define EventTap SimEventTap
#define TapProxy SimTapProxy
#define RunLoop SimRunLoop
#define RunLoopSource SimRunLoopSource
#define Application SimApplication
#define addGlobalMonitor simAddGlobalMonitor
#define removeMonitor simRemoveMonitor
#define eventModifierFlags simEventModifierFlags
#define eventKeyCode simEventKeyCode
#define eventTapCreate simEventTapCreate
#define eventTapEnable simEventTapEnable
#define eventTapIsEnabled simEventTapIsEnabled
#define secureEventInputEnabled simSecureEventInputEnabled
#define eventGetFlags simEventGetFlags
#define eventGetIntegerValueField simEventGetIntegerValueField
#define declareSwallowing simDeclareSwallowing
#define runLoopGetMain simRunLoopGetMain
#define machPortCreateRunLoopSource simMachPortCreateRunLoopSource
#define runLoopAddSource simRunLoopAddSource
#define runLoopRemoveSource simRunLoopRemoveSource
#define sharedApplication simSharedApplication
#define setActivationPolicy simSetActivationPolicy
#define applicationRun simApplicationRun
#define parentProcessId simParentProcessId
#define readCommandLine simReadCommandLine
#define postCommand simPostCommand
