/*
 * Carries a name into an editable field and back through the marks of FileNameDisplay. The way
 * back also applies the shared component rule.
 */
#include "VelmoraCore/Interface/FileNameField.hpp"

#include "VelmoraCore/Interface/FileNameDisplay.hpp"
#include "VelmoraCore/Interface/FileNameValidation.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/Utf8.hpp"

namespace velmora::FileNameField {

std::string text(std::string_view name) {
    return FileNameDisplay::visible(name);
}

std::string bytes(std::string_view text) {
    return FileNameDisplay::bytes(text);
}

Answer answer(std::string_view text) {
    // Trimming comes before decoding, so a blank written as a mark, such as "<U+0020>" at the end,
    // survives as part of the name.
    std::string name = bytes(UnicodeText::trimmed(text));
    if (name.find('\0') != std::string::npos)
        return {std::nullopt, "名称不能包含 NUL 字符（<U+0000>）。"};
    // Tested on the decoded bytes, so a "/" entered as "<U+002F>" is refused too.
    if (!isFileComponent(name))
        return {std::nullopt, "名称不能为空、不能包含「/」，也不能是 . 或 .."};
    return {std::move(name), {}};
}

bool isSameName(std::string_view typed, std::string_view existing) {
    if (typed == existing)
        return true;
    return Utf8::isValid(typed) && Utf8::isValid(existing) && UnicodeText::equivalent(typed, existing);
}

}  // namespace velmora::FileNameField
