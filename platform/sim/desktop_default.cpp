// The desktop the sim shows when no file is named: a notes application in front, with a text
// area holding a selection, static texts, a button, a password field and an embedded web area.
#include "platform/sim/desktop_model.h"

namespace platform::sim {

// parseDesktop parses this like any desktop file. The front application (pid 812) and a second one
// (640) each form their own element tree, and each "ref" names an element id within the same
// application. Neither root gives an id or role, so each root becomes element "app" with role
// AXApplication. Nested "children" become each element's AXChildren list, and the web area gives
// "markerText" beside its own static-text children. "frontmost" must name one of the listed pids,
// or loading fails.
const char* const defaultDesktopJson = R"json({
  "trusted": true,
  "frontmost": 812,
  "applications": [
    {
      "pid": 812,
      "name": "Notes",
      "attributes": {
        "AXFocusedUIElement": {"ref": "body"},
        "AXFocusedWindow": {"ref": "window"}
      },
      "children": [
        {
          "id": "window",
          "role": "AXWindow",
          "attributes": {"AXTitle": "Groceries"},
          "children": [
            {"id": "heading", "role": "AXStaticText",
             "attributes": {"AXValue": "Shopping list"}},
            {"id": "body", "role": "AXTextArea",
             "attributes": {"AXValue": "Buy milk and eggs before Friday.",
                            "AXSelectedText": "milk and eggs"}},
            {"id": "save", "role": "AXButton",
             "attributes": {"AXTitle": "Save", "AXDescription": "Save the note"}},
            {"id": "password", "role": "AXSecureTextField",
             "attributes": {"AXValue": "hunter2-secret", "AXTitle": "Password"}},
            {
              "id": "web",
              "role": "AXWebArea",
              "attributes": {"AXTitle": "Recipe"},
              "markerText": "Pancakes\nMix flour, milk and eggs.\nFry until golden.",
              "children": [
                {"id": "web-title", "role": "AXStaticText", "attributes": {"AXValue": "Pancakes"}},
                {"id": "web-step1", "role": "AXStaticText",
                 "attributes": {"AXValue": "Mix flour, milk and eggs."}},
                {"id": "web-step2", "role": "AXStaticText",
                 "attributes": {"AXValue": "Fry until golden."}}
              ]
            }
          ]
        }
      ]
    },
    {
      "pid": 640,
      "name": "Mail",
      "attributes": {"AXFocusedWindow": {"ref": "inbox"}},
      "children": [
        {"id": "inbox", "role": "AXWindow", "attributes": {"AXTitle": "Inbox"}}
      ]
    }
  ]
})json";

}  // namespace platform::sim
