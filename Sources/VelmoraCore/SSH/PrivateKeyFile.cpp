#include "VelmoraCore/SSH/PrivateKeyFile.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "VelmoraCore/Support/Base64.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"

namespace velmora::PrivateKeyFile {

namespace {

// Key files are a few kilobytes; a larger file is not a key worth reading whole.
constexpr std::size_t maxKeyFileBytes = 1 << 20;

std::optional<std::string> readSmallFile(const std::string& path) {
    // The bounded reader: a pipe or device at the path answers at once instead of blocking.
    StoredFileRead read = readStoredFile(path, maxKeyFileBytes);
    if (read.outcome != StoredFileRead::Outcome::read)
        return std::nullopt;
    return std::move(read.bytes);
}

// The Base64 body between an armour's BEGIN and END lines, without its line breaks.
std::optional<std::string> armouredBody(std::string_view text, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t start = text.find(begin);
    if (start == std::string_view::npos)
        return std::nullopt;
    const std::size_t stop = text.find(end, start + begin.size());
    if (stop == std::string_view::npos)
        return std::nullopt;
    std::string body;
    for (const char c : text.substr(start + begin.size(), stop - start - begin.size())) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            body += c;
    }
    return body;
}

// OpenSSH's format: "openssh-key-v1\0", then the cipher's name as an SSH string; "none" is clear.
bool openSSHKeyIsEncrypted(std::string_view body) {
    const std::optional<std::vector<std::uint8_t>> blob = Base64::decode(body);
    constexpr std::string_view magic{"openssh-key-v1\0", 15};
    if (!blob || blob->size() < magic.size() + 4 ||
        std::string_view(reinterpret_cast<const char*>(blob->data()), magic.size()) != magic)
        return false;
    const std::uint8_t* length = blob->data() + magic.size();
    const std::size_t size = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                             (std::size_t{length[2]} << 8) | std::size_t{length[3]};
    if (blob->size() < magic.size() + 4 + size)
        return false;
    return std::string_view(reinterpret_cast<const char*>(length + 4), size) != "none";
}

}  // namespace

bool isEncrypted(const std::string& path) {
    const std::optional<std::string> text = readSmallFile(path);
    if (!text)
        return false;
    if (const auto body = armouredBody(*text, "OPENSSH PRIVATE KEY"))
        return openSSHKeyIsEncrypted(*body);
    if (text->find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
        return true;
    // Traditional PEM (RSA, DSA, EC): the headers after the BEGIN line say how it is protected.
    return text->find("-----BEGIN ") != std::string::npos &&
           text->find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

}  // namespace velmora::PrivateKeyFile
