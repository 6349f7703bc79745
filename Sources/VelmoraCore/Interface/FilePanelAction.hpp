#pragma once

// How the File menu drives whichever file panel is active: the actions, and what a panel
// answers so the menu can enable its items.

#include <optional>
#include <string_view>

namespace velmora {

enum class FilePanelAction { newFolder, rename, delete_, permissions, goToPath };

[[nodiscard]] std::string_view toString(FilePanelAction action);
/// The action whose case name is exactly the text; none for any other text.
[[nodiscard]] std::optional<FilePanelAction> filePanelActionFromString(std::string_view text);

/// Implemented by both file panels; called on the GUI thread.
class FilePanelActionTarget {
public:
    virtual ~FilePanelActionTarget() = default;

    /// The panel can run file actions at all now.
    [[nodiscard]] virtual bool canPerformFileAction() const = 0;
    /// At least one entry is selected.
    [[nodiscard]] virtual bool hasFileSelection() const = 0;
    /// Exactly one entry is selected.
    [[nodiscard]] virtual bool hasSingleFileSelection() const = 0;
    virtual void perform(FilePanelAction action) = 0;
};

}  // namespace velmora
