#include "VelmoraCore/Interface/TextShortening.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <vector>

#include "VelmoraCore/Support/UnicodeText.hpp"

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

// Marks that end a phrase (a cut may follow them) and that open one (a cut may come before).
constexpr std::string_view phraseEnds[] = {"，", "。", "：", "；", "！", "？", "、", "）", "」",
                                           "』", "》", "】", ",",  ";",  "!",  "?",  ")"};
constexpr std::string_view phraseStarts[] = {"（", "「", "『", "《", "【", "(", " · "};
// What a shortened text does not end in before its "…".
constexpr std::string_view danglingMarks[] = {"，", "。", "：", "；", "、", ",", ";", ":", " ", "·"};

bool endsWithAny(std::string_view text, std::span<const std::string_view> marks) {
    return std::ranges::any_of(marks, [&](std::string_view mark) { return text.ends_with(mark); });
}

bool startsWithAny(std::string_view text, std::span<const std::string_view> marks) {
    return std::ranges::any_of(marks, [&](std::string_view mark) { return text.starts_with(mark); });
}

// A character of the CJK scripts (three-byte UTF-8 from U+2E80): one word may run over several,
// with nothing between them that shows where it ends.
bool isIdeographicAt(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size())
        return false;
    const auto lead = static_cast<unsigned char>(text[at]);
    return lead >= 0xE2 && lead <= 0xEF &&
           !(lead == 0xE2 && static_cast<unsigned char>(text[at + 1]) < 0xBA) &&
           !(lead == 0xEF && static_cast<unsigned char>(text[at + 1]) >= 0xBC);
}

std::string withEllipsis(std::string_view text, std::size_t end) {
    std::string_view kept = text.substr(0, end);
    for (bool trimmed = true; trimmed && !kept.empty();) {
        trimmed = false;
        for (const std::string_view mark : danglingMarks) {
            if (kept.size() > mark.size() && kept.ends_with(mark)) {
                kept.remove_suffix(mark.size());
                trimmed = true;
            }
        }
    }
    return std::string(kept) + std::string(ellipsis);
}

// Counts the characters of a cut, for comparing how much two cuts keep.
std::size_t characterCount(std::string_view text, std::size_t end) {
    return static_cast<std::size_t>(std::count_if(text.begin(),
                                                  text.begin() + static_cast<std::ptrdiff_t>(end),
                                                  [](char c) { return !isContinuation(c); }));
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
    std::vector<std::size_t> phrases;
    std::vector<std::size_t> words;
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (isContinuation(text[at]))
            continue;
        characters.push_back(at);
        const std::string_view before = text.substr(0, at);
        const std::string_view after = text.substr(at);
        const bool phrase = endsWithAny(before, phraseEnds) || startsWithAny(after, phraseStarts);
        if (phrase)
            phrases.push_back(at);
        // Between two ideographs is no word's end that can be seen: "重连" is one word.
        const bool insideWord =
            (joinsWord(text[at - 1]) && joinsWord(text[at])) ||
            (isIdeographicAt(text, characters.size() > 1 ? characters[characters.size() - 2] : 0) &&
             isIdeographicAt(text, at));
        if (phrase || !insideWord)
            words.push_back(at);
    }
    const std::size_t phraseFound = fittingCuts(text, phrases, fits);
    const std::size_t wordFound = fittingCuts(text, words, fits);
    if (wordFound > 0) {
        // A sentence is cut where a phrase ends, unless that leaves out more than half of what
        // fits: then at the end of a word.
        const std::size_t wordCut = words[wordFound - 1];
        if (phraseFound > 0 &&
            2 * characterCount(text, phrases[phraseFound - 1]) >= characterCount(text, wordCut))
            return withEllipsis(text, phrases[phraseFound - 1]);
        return withEllipsis(text, wordCut);
    }
    // One long word: cut inside it rather than show nothing of it.
    const std::size_t found = fittingCuts(text, characters, fits);
    if (characters.empty())
        return std::string(text);
    return withEllipsis(text, characters[found > 0 ? found - 1 : 0]);
}

std::string atWordEnd(std::string_view text, const std::function<bool(std::string_view)>& fits) {
    std::string shown = atBoundary(text, fits);
    if (shown == text)
        return shown;
    // The start of the character before `at`.
    const auto previous = [&](std::size_t at) {
        do {
            --at;
        } while (at > 0 && isContinuation(text[at]));
        return at;
    };
    const auto insideRun = [&](std::size_t at) {
        return at > 0 && at < text.size() && isIdeographicAt(text, at) && isIdeographicAt(text, previous(at));
    };
    // Where a dictionary ends a word inside a run of ideographs: cuts atBoundary never makes.
    std::vector<std::size_t> cuts;
    for (const std::size_t at : UnicodeText::wordBoundaries(text)) {
        if (insideRun(at))
            cuts.push_back(at);
    }
    const std::size_t found = fittingCuts(text, cuts, fits);
    if (found == 0)
        return shown;
    std::string byDictionary = withEllipsis(text, cuts[found - 1]);
    // atBoundary cut inside a run only when nothing else fitted: there a word's end reads better.
    const std::size_t kept = shown.size() - ellipsis.size();
    const bool cutInsideRun =
        text.substr(0, kept) == std::string_view(shown).substr(0, kept) && insideRun(kept);
    if (cutInsideRun || characterCount(text, cuts[found - 1]) > characterCount(text, kept))
        return byDictionary;
    return shown;
}

std::string keepingEnd(std::string_view text, const std::function<bool(std::string_view)>& fits) {
    if (fits(text))
        return std::string(text);
    // Ends that start at a part of the address, longest first, then ends that start at any
    // character; the last character is kept even when nothing fits.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '@')
            starts.push_back(at);
        if ((text[at] == '@' || text[at] == '.' || text[at] == ':') && at + 1 < text.size())
            starts.push_back(at + 1);
    }
    for (std::size_t at = 1; at < text.size(); ++at) {
        if (!isContinuation(text[at]))
            starts.push_back(at);
    }
    const auto shown = [&](std::size_t start) {
        return std::string(ellipsis) + std::string(text.substr(start));
    };
    for (const std::size_t start : starts) {
        if (start > 0 && fits(shown(start)))
            return shown(start);
    }
    return starts.empty() ? std::string(text) : shown(starts.back());
}

}  // namespace velmora::TextShortening
