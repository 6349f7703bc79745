/*
 * Looks the variable up at each call; unset, empty and "0" all give false.
 */
#include "Support/FixtureRequirement.hpp"

#include <cstdlib>
#include <string_view>

namespace velmora::test {

bool runningUnderCI() {
    const char* value = std::getenv("CI");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

}  // namespace velmora::test
