#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace xh {

// What the backend needs from the desktop host once it is running: system
// dialogs and events to the page. The Qt host implements it; tests fake it.
class HostContext {
public:
    virtual ~HostContext() = default;

    // Shows the system's multi-select open dialog. An empty list means the
    // user cancelled; an error means the dialog itself failed.
    virtual Result<std::vector<std::string>> openFilesDialog(const std::string& title,
                                                            const std::string& filterName,
                                                            const std::vector<std::string>& patterns) = 0;

    // Shows the system's folder dialog; an empty path means the user
    // cancelled. A host without one answers an error.
    virtual Result<std::string> chooseFolderDialog(const std::string& title) {
        (void)title;
        return Error{"无法选择文件夹"};
    }

    // Sends a named event with a JSON payload to the page's listeners.
    virtual void emitEvent(const std::string& name, const Json& payload) = 0;

    // Ends the application (used after a successful update).
    virtual void quit() = 0;

    // Called just before an update starts the new version while this one
    // still runs: the host stops taking over later starts of the program, so
    // the new version opens its own window instead of handing over to this one.
    virtual void yieldToNewVersion() {}
};

}  // namespace xh
