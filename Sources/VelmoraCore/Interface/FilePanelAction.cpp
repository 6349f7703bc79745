#include "VelmoraCore/Interface/FilePanelAction.hpp"

#include <array>
#include <utility>

namespace velmora {

namespace {

// "delete" is a C++ keyword, so that case is spelled delete_; its stored text stays "delete".
constexpr std::array<std::pair<FilePanelAction, std::string_view>, 5> actionNames{{
    {FilePanelAction::newFolder, "newFolder"},
    {FilePanelAction::rename, "rename"},
    {FilePanelAction::delete_, "delete"},
    {FilePanelAction::permissions, "permissions"},
    {FilePanelAction::goToPath, "goToPath"},
}};

}  // namespace

std::string_view toString(FilePanelAction action) {
    for (const auto& [value, name] : actionNames) {
        if (value == action)
            return name;
    }
    return "newFolder";
}

std::optional<FilePanelAction> filePanelActionFromString(std::string_view text) {
    for (const auto& [value, name] : actionNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

}  // namespace velmora
