#include "VelmoraCore/Interface/TextShortening.hpp"

#include <cctype>
#include <vector>

namespace velmora::TextShortening {

namespace {

// Letters, digits and what joins them into one address, path or number.
bool joinsWord(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 &&
           (std::isalnum(byte) != 0 || std::string_view("._:@/-[]%~+=").find(c) != std::string_view::npos);
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string withEllipsis(std::string_view text, std::size_t end) {
    while (end > 0 && text[end - 1] == ' ')
        --end;
    return std::string(text.substr(0, end)) + std::string(ellipsis);
}

// The index of the longest cut that fits, plus one; 0 when none does. Fitting only gets harder
// as the cut moves right.
std::size_t fittingCuts(std::string_view text, const std::vector<std::size_t>& cuts,
                        const std::function<bool(std::string_view)>& fits) {
    std::size_t low = 0;
    std::size_t high = cuts.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (fits(withEllipsis(text, cuts[middle])))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace

std::string atBoundary(std::string_view text, const std::function<bool(std::string_view)>& fits) {
    if (fits(text))
        return std::string(text);
    std::vector<std::size_t> characters;
    std::vector<std::size_t> boundaries;
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (isContinuation(text[at]))
            continue;
        characters.push_back(at);
        if (!(joinsWord(text[at - 1]) && joinsWord(text[at])))
            boundaries.push_back(at);
    }
    if (const std::size_t found = fittingCuts(text, boundaries, fits); found > 0)
        return withEllipsis(text, boundaries[found - 1]);
    // One long word: cut inside it rather than show nothing of it.
    const std::size_t found = fittingCuts(text, characters, fits);
    if (characters.empty())
        return std::string(text);
    return withEllipsis(text, characters[found > 0 ? found - 1 : 0]);
}

}  // namespace velmora::TextShortening
