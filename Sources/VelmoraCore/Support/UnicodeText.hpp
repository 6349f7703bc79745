#pragma once

// Unicode operations on UTF-8 text, done with ICU so that they agree with what users of other
// programs see: trimming by the White_Space property, full locale-independent lower-casing,
// canonical equivalence, and the natural name order of file lists. Stateless; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::UnicodeText {

/// White space and line breaks (Unicode White_Space) removed from both ends.
[[nodiscard]] std::string trimmed(std::string_view text);

/// True for a code point with the White_Space property (what `trimmed` removes).
[[nodiscard]] bool isWhiteSpace(char32_t scalar);

/// Full Unicode lower-casing with the root locale, so the result never depends on the user's locale.
[[nodiscard]] std::string lowercased(std::string_view text);

/// Canonical composition (NFC); two texts are canonically equivalent exactly when these are equal.
[[nodiscard]] std::string normalized(std::string_view text);

/// Where the code points lie that keep the text from its composed form (NFC), as byte offsets in
/// order: in each stretch that composition would change, every code point after the first, and the
/// first as well when it changes on its own (U+212B for U+00C5). Empty for composed text; a byte
/// that is not UTF-8 ends a stretch.
[[nodiscard]] std::vector<std::size_t> uncomposedOffsets(std::string_view text);

/// True when the two texts are canonically equivalent (as the same name typed two ways).
[[nodiscard]] bool equivalent(std::string_view a, std::string_view b);

/// The order of names in file lists under the current locale: letter case is ignored and runs of
/// digits compare by value ("web 9" before "web 10"). Negative, zero or positive.
[[nodiscard]] int compareNames(std::string_view a, std::string_view b);

/// The byte offsets, inside the text, where ICU's word rules for Chinese put a word boundary:
/// between the words of a run of ideographs too, as a dictionary finds them ("无法|打开").
[[nodiscard]] std::vector<std::size_t> wordBoundaries(std::string_view text);

/// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool isValidUTF8(std::string_view text);

}  // namespace velmora::UnicodeText
