/*
 * Makes, reads, writes and hashes a 16-byte identifier. Text and bytes run in the same order, so
 * parsing what was written gives back an equal value. The hash covers the same bytes that
 * comparison uses, so equal identifiers hash alike.
 */
#include "VelmoraCore/Support/Uuid.hpp"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include <sys/random.h>

#include "VelmoraCore/Support/NumberParsing.hpp"

namespace velmora {

namespace {

constexpr std::array<std::size_t, 4> kDashPositions{8, 13, 18, 23};

}  // namespace

Uuid Uuid::random() {
    Uuid id;
    std::size_t filled = 0;
    // getrandom only returns short for huge requests or on a signal; loop a bounded number of times.
    for (int attempt = 0; attempt < 16 && filled < id.bytes_.size(); ++attempt) {
        const ssize_t got = ::getrandom(id.bytes_.data() + filled, id.bytes_.size() - filled, 0);
        // A failed call adds nothing but still uses up an attempt.
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    }
    if (filled < id.bytes_.size())
        throw std::runtime_error("无法生成随机标识符");
    // Version 4 goes in the high nibble of byte 6 and the variant in the top two bits of byte 8:
    // 0xFF becomes 0x4F and 0xBF.
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == kDashPositions[0] || i == kDashPositions[1] || i == kDashPositions[2] ||
            i == kDashPositions[3]) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        // Reading `i + 1` stays in range: with the length fixed at 36 and the dashes skipped, the
        // last pair starts at 34. The 32 digits fill exactly 16 bytes.
        const int high = NumberParsing::hexDigitValue(text[i]);
        const int low = NumberParsing::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string Uuid::toString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Byte indexes, not text positions: the dash at text position 13 follows 12 digits, hence
        // byte 6.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kDigits[bytes_[i] >> 4]);
        text.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

bool Uuid::isNil() const {
    for (const auto b : bytes_) {
        if (b != 0)
            return false;
    }
    return true;
}

}  // namespace velmora

std::size_t std::hash<velmora::Uuid>::operator()(const velmora::Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    // Without the multiplier, every identifier whose two halves are equal would hash to 0. The
    // halves are read in the machine's byte order, so the result can differ between platforms.
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
