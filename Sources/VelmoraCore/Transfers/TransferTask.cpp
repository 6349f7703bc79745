/*
 * Translates the transfer enumerations to and from their text names and builds requests for either
 * direction. One table per enumeration serves both ways, so a name that is written reads back as
 * the same value. The two request builders fill the fields their direction does not use with fixed
 * values, which keeps requests with equal inputs equal under `==`.
 */
#include "VelmoraCore/Transfers/TransferTask.hpp"

#include <array>
#include <utility>

#include "VelmoraCore/Support/UserHome.hpp"

namespace velmora {

namespace {

// Compares whole names, case included, and gives nullopt for unknown text, so the caller decides
// what an unreadable value means.
template <typename Enum, std::size_t N>
std::optional<Enum> fromTable(const std::array<std::pair<Enum, std::string_view>, N>& table,
                              std::string_view text) {
    for (const auto& [value, name] : table) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

// A value without a row gives an empty view. The views point at string literals, so they stay
// valid for the whole run.
template <typename Enum, std::size_t N>
std::string_view toTable(const std::array<std::pair<Enum, std::string_view>, N>& table, Enum value) {
    for (const auto& [candidate, name] : table) {
        if (candidate == value)
            return name;
    }
    return {};
}

// The size must match the rows in each of these tables: a spare row would be zero-filled, pairing
// the first enumerator with an empty name, and empty text would then be read as that enumerator.
constexpr std::array<std::pair<TransferDirection, std::string_view>, 2> kDirections = {{
    {TransferDirection::upload, "upload"},
    {TransferDirection::download, "download"},
}};

constexpr std::array<std::pair<TransferState, std::string_view>, 7> kStates = {{
    {TransferState::queued, "queued"},
    {TransferState::preparing, "preparing"},
    {TransferState::transferring, "transferring"},
    {TransferState::paused, "paused"},
    {TransferState::completed, "completed"},
    {TransferState::failed, "failed"},
    {TransferState::cancelled, "cancelled"},
}};

// These names are stored, so a renamed one would no longer be recognised in a queue file written
// before.
constexpr std::array<std::pair<TransferConflictPolicy, std::string_view>, 2> kPolicies = {{
    {TransferConflictPolicy::overwrite, "overwrite"},
    {TransferConflictPolicy::skip, "skip"},
}};

}  // namespace

std::string_view toString(TransferDirection direction) {
    return toTable(kDirections, direction);
}
std::optional<TransferDirection> transferDirectionFromString(std::string_view text) {
    return fromTable(kDirections, text);
}
std::string_view toString(TransferState state) {
    return toTable(kStates, state);
}
std::optional<TransferState> transferStateFromString(std::string_view text) {
    return fromTable(kStates, text);
}
std::string_view toString(TransferConflictPolicy policy) {
    return toTable(kPolicies, policy);
}
std::optional<TransferConflictPolicy> transferConflictPolicyFromString(std::string_view text) {
    return fromTable(kPolicies, text);
}

// Paused counts as active, which keeps a paused transfer out of `TransferTable::pruneFinished`.
// The switch has no default, so a compiler can warn when a new state is not sorted into either
// group.
bool isActive(TransferState state) {
    switch (state) {
        case TransferState::queued:
        case TransferState::preparing:
        case TransferState::transferring:
        case TransferState::paused:
            return true;
        case TransferState::completed:
        case TransferState::failed:
        case TransferState::cancelled:
            return false;
    }
    // Reached only by a value outside the enumeration, which counts as finished.
    return false;
}

// `remotePaths` stays empty, and the walk reads just the local sources and the remote folder for
// this direction.
TransferRequest TransferRequest::upload(std::vector<std::filesystem::path> localURLs,
                                        RemotePath remoteDirectory, TransferConflictPolicy policy,
                                        bool resumeEnabled) {
    TransferRequest request;
    request.direction = TransferDirection::upload;
    request.localURLs = std::move(localURLs);
    request.remoteDirectory = std::move(remoteDirectory);
    request.localDirectory = UserHome::folder();
    request.conflictPolicy = policy;
    request.resumeEnabled = resumeEnabled;
    return request;
}

TransferRequest TransferRequest::download(std::vector<RemotePath> remotePaths,
                                          std::filesystem::path localDirectory, TransferConflictPolicy policy,
                                          bool resumeEnabled) {
    TransferRequest request;
    request.direction = TransferDirection::download;
    request.remotePaths = std::move(remotePaths);
    // A fixed placeholder: a download's destinations are built from `localDirectory` and the
    // remote paths.
    request.remoteDirectory = RemotePath::root();
    request.localDirectory = std::move(localDirectory);
    request.conflictPolicy = policy;
    request.resumeEnabled = resumeEnabled;
    return request;
}

}  // namespace velmora
