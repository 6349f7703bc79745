#include "VelmoraCore/Support/UnicodeText.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace velmora::UnicodeText {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Decodes one code point at `offset`; a malformed byte counts as one non-space character.
UChar32 codePointAt(std::string_view text, std::size_t offset, std::size_t& next) {
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    next = static_cast<std::size_t>(i);
    return c;
}

}  // namespace

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const UChar32 c = codePointAt(text, begin, next);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    // Walk forward and remember where the last non-space character ended; UTF-8 has no cheap
    // backward decode that also copes with malformed bytes.
    std::size_t end = begin;
    for (std::size_t at = begin; at < text.size();) {
        std::size_t next = at;
        const UChar32 c = codePointAt(text, at, next);
        if (c < 0 || !u_isUWhiteSpace(c))
            end = next;
        at = next;
    }
    return std::string(text.substr(begin, end - begin));
}

bool isWhiteSpace(char32_t scalar) {
    return u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString value = fromUTF8(text);
    value.toLower(icu::Locale::getRoot());
    return toUTF8(value);
}

std::string normalized(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    const icu::UnicodeString value = fromUTF8(text);
    if (nfc->isNormalized(value, status) && U_SUCCESS(status))
        return std::string(text);
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = nfc->normalize(value, status);
    return U_SUCCESS(status) ? toUTF8(result) : std::string(text);
}

std::vector<std::size_t> uncomposedOffsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return offsets;
    auto composed = [nfc](std::string_view part) {
        UErrorCode error = U_ZERO_ERROR;
        const bool yes = nfc->isNormalized(fromUTF8(part), error) != 0;
        return yes || U_FAILURE(error);
    };
    // Most names are composed throughout (a byte that is not UTF-8 reads as U+FFFD, which composes
    // with nothing).
    if (composed(text))
        return offsets;
    // One stretch from `begin` to `end`, its first code point ending at `firstEnd`.
    auto settle = [&](std::size_t begin, std::size_t firstEnd, std::size_t end) {
        if (begin >= end || composed(text.substr(begin, end - begin)))
            return;
        if (!composed(text.substr(begin, firstEnd - begin)))
            offsets.push_back(begin);
        for (std::size_t at = firstEnd, next = at; at < end; at = next) {
            offsets.push_back(at);
            (void)codePointAt(text, at, next);
        }
    };
    std::size_t begin = 0;
    std::size_t firstEnd = 0;
    for (std::size_t at = 0, next = 0; at < text.size(); at = next) {
        const UChar32 c = codePointAt(text, at, next);
        if (c < 0) {
            settle(begin, firstEnd, at);
            begin = next;
        } else if (at == begin) {
            firstEnd = next;
        } else if (nfc->hasBoundaryBefore(c)) {
            settle(begin, firstEnd, at);
            begin = at;
            firstEnd = next;
        }
    }
    settle(begin, firstEnd, text.size());
    return offsets;
}

bool equivalent(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // ASCII text is already in canonical form; most names and hosts are, and the stores compare
    // them pairwise, so this spares two normalisations per comparison.
    const auto ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b))
        return false;
    return normalized(a) == normalized(b);
}

namespace {

// The file-list order for the current default locale. Kept per thread (a collator is not safe to
// share for comparisons) and made again when the default locale changes.
const icu::Collator* nameCollator() {
    thread_local std::unique_ptr<icu::Collator> collator;
    thread_local std::string localeName;
    icu::Locale locale = icu::Locale::getDefault();
    if (collator && localeName == locale.getName())
        return collator.get();
    localeName = locale.getName();
    // ICU maps the C/POSIX locale to en_US_POSIX, whose collation puts every capital before every
    // small letter, as byte order does; with no language chosen, the root order is what users expect.
    if (std::string_view(locale.getVariant()) == "POSIX")
        locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        collator.reset();
        return nullptr;
    }
    // Secondary strength ignores letter case but keeps accents apart; numeric collation orders
    // digit runs by value.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator.get();
}

}  // namespace

int compareNames(std::string_view a, std::string_view b) {
    const icu::Collator* collator = nameCollator();
    if (collator == nullptr) {
        const int order = a.compare(b);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status))
        return 0;
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

bool isValidUTF8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t next = at;
        if (codePointAt(text, at, next) < 0)
            return false;
        at = next;
    }
    return true;
}

std::vector<std::size_t> wordBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, decltype(&utext_close)> input(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
    if (U_FAILURE(status) || !words)
        return boundaries;
    words->setText(input.get(), status);
    if (U_FAILURE(status))
        return boundaries;
    // Offsets into UTF-8 text are byte offsets.
    for (int32_t at = words->next(); at != icu::BreakIterator::DONE; at = words->next()) {
        if (at > 0 && static_cast<std::size_t>(at) < text.size())
            boundaries.push_back(static_cast<std::size_t>(at));
    }
    return boundaries;
}

}  // namespace velmora::UnicodeText
