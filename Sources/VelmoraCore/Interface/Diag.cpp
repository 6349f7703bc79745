/*
 * Decides once whether tracing is on and turns each message into an escaped, prefixed line for the
 * sink. The shared log joins the two: its switch comes from the environment or the marker, and its
 * sink is syslog.
 */
#include "VelmoraCore/Interface/Diag.hpp"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <syslog.h>

namespace velmora {

namespace {

void appendEscaped(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// The fixed "%.*s" format keeps percent signs in a line from being read as conversions, and its
// length is needed because a view may lack a terminating NUL.
void writeToSyslog(std::string_view line) {
    // openlog keeps the ident pointer: a literal lives as long as the process.
    static const bool opened = [] {
        ::openlog(Diag::subsystem.data(), LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace

// Does not look at the switch; log checks it before calling.
void DiagLog::write(std::string_view message) const {
    std::string line = "[";
    line += Diag::category;
    line += "] ";
    line += Diag::escapeControlCharacters(message);
    if (sink_)
        sink_(line);
}

namespace Diag {

bool switchIsOn(const char* environmentValue, const std::filesystem::path& marker) {
    if (environmentValue != nullptr && std::strcmp(environmentValue, "1") == 0)
        return true;
    // With an error code, a failed lookup does not throw.
    std::error_code error;
    // Any kind of item counts, a dangling link too.
    return std::filesystem::exists(std::filesystem::symlink_status(marker, error));
}

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080…U+009F: a terminal showing the log would obey them (CSI is U+009B).
            appendEscaped(out, byte);
            // Takes the second byte too, so C2 9B becomes "\xC2\x9B", while C2 A0 passes
            // unchanged.
            appendEscaped(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

const DiagLog& shared() {
    static const DiagLog log(switchIsOn(std::getenv(environmentVariable.data()), markerPath), writeToSyslog);
    return log;
}

}  // namespace Diag

}  // namespace velmora
