#pragma once

// The forwarding rules a user keeps per endpoint ("user@host" or "user@host:port"), in
// ~/.velmora/forwards.json, stored as canonical rule lines. No cache: every operation reads the
// file again and every change rewrites it whole. A file that exists but does not decode (damaged,
// empty, too large) reads as empty; before the first write over it, it is renamed aside
// (forwards.json.corrupt-<time>) so the user's rules are never wiped. A file that cannot be read
// at all (a folder in its place, no permission) also reads as empty but is never written over.
// Any thread; changes in one process are serialised.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelmoraCore/Forwarding/PortForwardSpec.hpp"
#include "VelmoraCore/Support/LeftAloneFile.hpp"
#include "VelmoraCore/Support/SetAsideFile.hpp"
#include "VelmoraCore/Support/StoreError.hpp"

namespace velmora {

/// The rule file could not be written; `what()` names the file and the failure.
class PortForwardRuleStoreError final : public StoreFileError {
public:
    PortForwardRuleStoreError(std::string path, std::string message)
        : StoreFileError(path, message, writeFailedText("端口转发配置", path, message)) {}
};

class PortForwardRuleStore final {
public:
    /// ~/.velmora/forwards.json
    [[nodiscard]] static std::filesystem::path defaultFileURL();

    explicit PortForwardRuleStore(std::filesystem::path fileURL);
    /// A store on /dev/null; with `isInMemory` it reads as empty and never writes.
    [[nodiscard]] static PortForwardRuleStore makeVolatile(bool isInMemory = true);

    /// The endpoint's saved rules in file order; texts that do not parse and repeats are skipped.
    [[nodiscard]] std::vector<PortForwardSpec> specs(std::string_view endpoint) const;
    /// Saves the rule's canonical line at the end of the endpoint's list unless it is there.
    void remember(const PortForwardSpec& spec, std::string_view endpoint) const;
    /// Removes the rule's canonical line from the endpoint's list.
    void forget(const PortForwardSpec& spec, std::string_view endpoint) const;

    /// A file that does not decode is moved aside now (at start, before anything reads it as
    /// empty); the copy, or nothing when the file decodes or is missing. Throws SetAsideFileError
    /// when it cannot be moved: it stays where it is, and changes are refused.
    [[nodiscard]] std::optional<SetAsideFile> setAsideFile() const;
    /// The file when it is there but cannot be read: it stays as it is and no change is written
    /// over it (`remember` and `forget` throw).
    [[nodiscard]] std::optional<LeftAloneFile> unreadableFile() const;

    std::filesystem::path fileURL;
    bool isInMemory = false;

private:
    struct Payload;
    struct Loaded;
    [[nodiscard]] Loaded read() const;
    void write(const Loaded& loaded) const;
    /// Keeps a file that does not decode under a new name; nothing when it has gone meanwhile.
    /// Throws PortForwardRuleStoreError when it stays in place.
    [[nodiscard]] std::optional<SetAsideFile> setAside(const std::string& problem) const;
};

}  // namespace velmora
