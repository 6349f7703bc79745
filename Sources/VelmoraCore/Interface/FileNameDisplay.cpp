#include "VelmoraCore/Interface/FileNameDisplay.hpp"

#include "VelmoraCore/Support/VisibleText.hpp"

namespace velmora::FileNameDisplay {

std::string visible(std::string_view name) {
    return VisibleText::marked(name);
}

}  // namespace velmora::FileNameDisplay
