/*
 * Orders listing entries for display, recovers the listed bytes of a name, and hashes entries for
 * unordered containers. Sorting settles folders against other entries first and leaves the names
 * to compareNamesForListing, which uses the calling thread's ICU collator and falls back to byte
 * order when ICU fails. The hashes cover the same fields as the defaulted equality operators, so
 * equal values hash alike.
 */
#include "VelmoraCore/SFTP/RemoteEntry.hpp"

#include <algorithm>
#include <memory>
#include <string_view>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora {

namespace {

// One collator per thread: ICU collators are cheap to use but not meant to be shared for
// concurrent comparisons. Secondary strength ignores case; numeric collation orders "file2"
// before "file10". Null when ICU cannot make one (then we fall back to byte order).
icu::Collator* listingCollator() {
    // The lambda runs once per thread, at its first comparison. A null result is kept too, so that
    // thread stays on byte order, and a later change of the default locale does not reach it.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale maps to en_US_POSIX, whose collation orders like ASCII (upper case first);
        // use the root order there instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX")
            locale = icu::Locale::getRoot();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made)
            return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return U_FAILURE(status) ? std::unique_ptr<icu::Collator>() : std::move(made);
    }();
    return collator.get();
}

}  // namespace

int compareNamesForListing(const std::string& a, const std::string& b) {
    if (icu::Collator* collator = listingCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result =
            collator->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), status);
        if (U_SUCCESS(status))
            return result;
    }
    return a.compare(b);
}

std::string RemoteEntry::listedName() const {
    // The root's lastComponent is "/", which is no entry name.
    if (path.isRoot())
        return name;
    std::string listed = path.lastComponent();
    // The path's bytes count as this entry's name only when repairing them yields the displayed
    // name; otherwise the path ends in something else.
    return Utf8::repairing(listed) == name ? listed : name;
}

std::vector<RemoteEntry> RemoteEntry::sorted(std::vector<RemoteEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const RemoteEntry& a, const RemoteEntry& b) {
        // Mixed pairs are settled here, so names are compared only between two folders or between
        // two non-folders, which keeps the ordering consistent for the sort.
        if (a.isDirectory() != b.isDirectory())
            return a.isDirectory();
        return compareNamesForListing(a.name, b.name) < 0;
    });
    return entries;
}

}  // namespace velmora

std::size_t std::hash<velmora::FileAttributes>::operator()(
    const velmora::FileAttributes& attributes) const noexcept {
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t value) {
        // The shifts of the running seed make the order of calls matter, so swapping uid and gid
        // normally changes the result, as a plain XOR would not.
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<std::optional<std::uint64_t>>{}(attributes.size));
    mix(std::hash<std::optional<std::uint16_t>>{}(attributes.permissions));
    // Hashes the tick count, as the standard library need not offer a hash for time points; an
    // absent time mixes in 0.
    mix(attributes.modifiedAt ? std::hash<std::int64_t>{}(attributes.modifiedAt->time_since_epoch().count())
                              : 0);
    mix(std::hash<std::optional<std::uint32_t>>{}(attributes.uid));
    mix(std::hash<std::optional<std::uint32_t>>{}(attributes.gid));
    mix(std::hash<bool>{}(attributes.isDirectory));
    mix(std::hash<bool>{}(attributes.isSymlink));
    mix(std::hash<bool>{}(attributes.isSpecial));
    return seed;
}

std::size_t std::hash<velmora::RemoteEntry>::operator()(const velmora::RemoteEntry& entry) const noexcept {
    std::size_t seed = std::hash<std::string>{}(entry.name);
    seed ^= std::hash<velmora::RemotePath>{}(entry.path) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<velmora::FileAttributes>{}(entry.attributes) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
    return seed;
}
