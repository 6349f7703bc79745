#pragma once

// A random (version 4) identifier. Its text form is upper case, as the program's files store it.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

class Uuid final {
public:
    /// The all-zero identifier; use `random()` for a fresh one.
    Uuid() = default;

    [[nodiscard]] static Uuid random();
    /// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in either case; nullopt when malformed.
    [[nodiscard]] static std::optional<Uuid> fromString(std::string_view text);

    [[nodiscard]] std::string toString() const;
    [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    [[nodiscard]] bool isNil() const;

    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace velmora

template <>
struct std::hash<velmora::Uuid> {
    std::size_t operator()(const velmora::Uuid& id) const noexcept;
};
