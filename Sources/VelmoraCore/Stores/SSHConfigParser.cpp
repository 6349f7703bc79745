/*
 * Reads an OpenSSH client configuration into one entry per concrete Host alias, ready to become a
 * session profile. loadLines flattens the file and its includes into one list of lines, parseLines
 * groups these into blocks, and makeEntry builds each alias from the values of the blocks that
 * match it. The first value found for a key wins, so the order of lines and blocks has to survive
 * every step. Once all entries exist, JumpAliases rewrites their ProxyJump texts, replacing
 * aliases with real endpoints. An unreadable file surfaces as SSHConfigReadError, while text that
 * is merely not understood is skipped or kept as written.
 */
#include "VelmoraCore/Stores/SSHConfigParser.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fnmatch.h>
#include <glob.h>
#include <pwd.h>

#include "VelmoraCore/Support/BlankFields.hpp"
#include "VelmoraCore/Support/NumberParsing.hpp"
#include "VelmoraCore/Support/StoredFile.hpp"
#include "VelmoraCore/Support/UnicodeText.hpp"
#include "VelmoraCore/Support/UserHome.hpp"

namespace velmora {

namespace fs = std::filesystem;

// The description is built from the members because the parameters have already been moved from.
// Members are initialised in declaration order, so path_ and message_ must be declared before
// description_.
SSHConfigReadError::SSHConfigReadError(std::string path, std::string message)
    : path_(std::move(path)),
      message_(std::move(message)),
      description_("无法读取 OpenSSH 配置文件（" + path_ + "）：" + message_) {}

namespace {

// OpenSSH's includes nest this deep at most; deeper ones are cut.
constexpr int maxIncludeDepth = 16;

// Lower case, because keywords are compared after lowercasedASCII. A key added here is collected
// by parseLines but has no effect until makeEntry reads it too.
const std::set<std::string, std::less<>>& supportedKeys() {
    static const std::set<std::string, std::less<>> keys{"hostname", "user", "port", "identityfile",
                                                         "proxyjump"};
    return keys;
}

// Spaces and tabs; a carriage return too, so that files with CR LF line ends read like the rest.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (BlankFields::isBlank(text.front()) || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (BlankFields::isBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string lowercasedASCII(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// Takes off one matching pair only; a lone or mismatched quote stays part of the text. The size
// check keeps a single quote character from counting as both ends.
std::string_view withoutQuotes(std::string_view text) {
    if (text.size() >= 2 &&
        ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
        return text.substr(1, text.size() - 2);
    return text;
}

// Text that ends in a line feed yields one more, empty line, which the parser skips. Carriage
// returns stay on the lines until trimmed removes them.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// A line without its " #" note, trimmed.
std::string_view withoutNote(std::string_view line) {
    if (const auto note = line.find(" #"); note != std::string_view::npos)
        return trimmed(line.substr(0, note));
    return line;
}

struct Directive {
    std::string keyword;
    std::string value;
};

// Splits at '=' only when no space comes before it. "Port=2200" gives "port" and "2200", while
// "IdentityFile ~/a=b" has a space first and is split at that blank, so the '=' stays in the path.
// A keyword standing alone gets an empty value.
Directive splitDirective(std::string_view line) {
    const auto equals = line.find('=');
    if (equals != std::string_view::npos && line.substr(0, equals).find(' ') == std::string_view::npos)
        return {lowercasedASCII(trimmed(line.substr(0, equals))),
                std::string(trimmed(line.substr(equals + 1)))};
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos)
        return {lowercasedASCII(line), {}};
    std::string_view value = trimmed(line.substr(blank + 1));
    // "Port = 2200": OpenSSH takes one "=" after the keyword's white space as the separator.
    if (!value.empty() && value.front() == '=')
        value = trimmed(value.substr(1));
    return {lowercasedASCII(line.substr(0, blank)), std::string(value)};
}

bool isWildcard(std::string_view pattern) {
    return pattern.find_first_of("*?[") != std::string_view::npos;
}

// The paths an Include line names, or nullopt for any other line, which the caller then keeps as
// ordinary text. "~" and "~/" lead to the user's home, absolute paths stay as they are, and the
// rest is taken relative to ~/.ssh, even when the including file lies elsewhere. Wildcards are
// left in for globPaths.
std::optional<std::vector<std::string>> includeDirective(std::string_view rawLine) {
    std::string_view line = trimmed(rawLine);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    line = withoutNote(line);
    const Directive directive = splitDirective(line);
    if (directive.keyword != "include" || directive.value.empty())
        return std::nullopt;
    const fs::path home = UserHome::folder();
    std::vector<std::string> tokens;
    for (const std::string_view piece : BlankFields::split(directive.value)) {
        const std::string token(withoutQuotes(piece));
        if (token == "~")
            tokens.push_back(home.string());
        else if (token.rfind("~/", 0) == 0)
            tokens.push_back((home / token.substr(2)).string());
        else if (!token.empty() && token.front() == '/')
            tokens.push_back(token);
        else
            tokens.push_back((home / ".ssh" / token).string());
    }
    return tokens;
}

// A pattern without matches, or a plain path that does not exist, gives an empty list, so an
// Include of nothing is no error. The sort fixes the order in which files are read, which decides
// whose value comes first.
std::vector<std::string> globPaths(const std::string& token) {
    if (!isWildcard(token)) {
        std::error_code error;
        if (fs::exists(token, error))
            return {token};
        return {};
    }
    glob_t matches{};
    std::vector<std::string> paths;
    if (::glob(token.c_str(), 0, nullptr, &matches) == 0) {
        for (std::size_t i = 0; i < matches.gl_pathc; ++i)
            paths.emplace_back(matches.gl_pathv[i]);
    }
    ::globfree(&matches);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Reads a file as UTF-8 text; nullopt with the reason when it cannot. Through the bounded reader:
// a pipe or device at the path, or a huge file, must not hold the import thread or its memory.
std::optional<std::string> readText(const fs::path& path, std::string& reason, bool& missing) {
    StoredFileRead read = readStoredFile(path);
    missing = read.outcome == StoredFileRead::Outcome::missing;
    if (missing) {
        reason = "文件不存在";
        return std::nullopt;
    }
    if (read.outcome != StoredFileRead::Outcome::read) {
        reason = read.problem;
        return std::nullopt;
    }
    if (!UnicodeText::isValidUTF8(read.bytes)) {
        reason = "不是 UTF-8 文本";
        return std::nullopt;
    }
    return std::move(read.bytes);
}

// Appends the lines of a file to out, with each Include line replaced by the lines of the files it
// names. The splice happens in place because the first value of a key wins later. An included file
// thus continues the Host block that is open around its Include line.
void loadLines(const fs::path& fileURL, std::set<std::string>& visited, int depth,
               std::vector<std::string>& out) {
    const std::string path = fileURL.lexically_normal().string();
    // visited is never cleared on the way back, so a file adds its lines once, at the first place
    // that names it, and files including each other come to an end. Paths are compared after
    // lexical normalisation only: "a/../config" equals "config", but a link and its target count
    // as two files. The starting file has depth 0, so depth 16 is still read and 17 is dropped.
    if (depth > maxIncludeDepth || !visited.insert(path).second)
        return;
    std::string reason;
    bool missing = false;
    const auto text = readText(path, reason, missing);
    if (!text) {
        // An included file that went away since the glob, or a folder the glob matched, holds no
        // hosts; one that is there but cannot be read (a pipe, no permission) is named instead of
        // silently left out.
        std::error_code error;
        if (depth > 0 && (missing || fs::is_directory(path, error)))
            return;
        // At depth 0 every failure ends up here, a missing file or a folder included, since then
        // there is nothing to parse.
        throw SSHConfigReadError(path, reason);
    }
    for (auto& line : splitLines(*text)) {
        if (const auto tokens = includeDirective(line)) {
            for (const auto& token : *tokens) {
                for (const auto& included : globPaths(token))
                    loadLines(included, visited, depth + 1, out);
            }
        } else {
            out.push_back(std::move(line));
        }
    }
}

// A Host line with the directives below it. Keys in values are lower case and hold the first value
// the block gave them.
struct Block {
    std::vector<std::string> patterns;
    std::vector<std::string> negations;
    std::map<std::string, std::string> values;

    static bool matchesPattern(const std::string& pattern, const std::string& alias) {
        return ::fnmatch(pattern.c_str(), alias.c_str(), FNM_CASEFOLD) == 0;
    }

    // A negation only takes away: "Host *.lan !db.lan" matches web.lan but not db.lan, and a block
    // with nothing but negations matches no alias. Case is ignored on both sides.
    [[nodiscard]] bool matches(const std::string& alias) const {
        const auto hit = [&](const std::string& pattern) { return matchesPattern(pattern, alias); };
        return std::any_of(patterns.begin(), patterns.end(), hit) &&
               std::none_of(negations.begin(), negations.end(), hit);
    }
};

// For "~bob/keys/id" the slash is at 4, so user is "bob" and rest is "/keys/id". A name the system
// does not know leaves the path unchanged.
std::string homeExpanded(const std::string& path) {
    if (path.empty() || path.front() != '~')
        return path;
    const auto slash = path.find('/');
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty())
        return UserHome::folder().string() + rest;
    // "~name/…" is that user's home, as shells and OpenSSH read it.
    if (const passwd* entry = ::getpwnam(user.c_str()); entry != nullptr && entry->pw_dir != nullptr)
        return std::string(entry->pw_dir) + rest;
    return path;
}

// The order of the steps matters, as each expansion may use the results before it: the port comes
// first, then the user, which may contain %p, then the host name and the other texts, which may
// contain %r as well. A port that does not parse becomes 22, and a missing HostName defaults to
// "%h", which expands to the alias.
SSHConfigEntry makeEntry(const std::string& alias, const std::map<std::string, std::string>& values) {
    const auto value = [&](const char* key) -> std::optional<std::string> {
        const auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    SSHConfigEntry entry;
    entry.alias = alias;
    const std::string portText =
        SSHConfigParser::expand(value("port").value_or("22"), alias, std::nullopt, std::nullopt);
    entry.port = NumberParsing::parseInteger<std::uint16_t>(portText).value_or(22);
    if (const auto user = value("user"))
        entry.user = SSHConfigParser::expand(*user, alias, std::nullopt, entry.port);
    else
        entry.user = UserHome::loginName();
    entry.hostName = SSHConfigParser::expand(value("hostname").value_or("%h"), alias, entry.user, entry.port);
    if (const auto identity = value("identityfile"))
        entry.identityFile = SSHConfigParser::expand(*identity, alias, entry.user, entry.port);
    if (const auto jump = value("proxyjump"))
        entry.proxyJump = SSHConfigParser::expand(*jump, alias, entry.user, entry.port);
    return entry;
}

// ProxyJump resolution: ssh reaches a jump host by running itself for that name, so a hop that is
// another Host alias of this configuration connects with that alias's HostName, User and Port, and
// through the alias's own ProxyJump. The profile only keeps a chain of plain endpoints: write them.
class JumpAliases {
public:
    // Keeps a reference, so the entries must outlive this object and stay unchanged while chains
    // are being resolved.
    explicit JumpAliases(const std::vector<SSHConfigEntry>& entries) : entries(entries) {}

    struct Resolution {
        std::optional<std::string> proxyJump;
        std::vector<std::string> loop;  // see SSHConfigEntry::proxyJumpLoop
    };

    [[nodiscard]] Resolution resolved(const SSHConfigEntry& entry) const {
        if (!entry.proxyJump)
            return {};
        // The entry's own alias is on the path from the start, so a chain leading back to it is
        // found as a circle too.
        std::vector<std::string> path{entry.alias};
        Resolution result;
        const std::string text = resolve(*entry.proxyJump, path, result.loop, 0);
        // A circle has no endpoint to write: keep the text as the user wrote it.
        result.proxyJump = result.loop.empty() ? text : *entry.proxyJump;
        return result;
    }

private:
    // A chain of aliases deeper than this is a loop in all but name.
    static constexpr int maxDepth = 16;

    // An exact match anywhere in the list goes before one that differs only in case, so "Web" and
    // "web" can exist side by side as separate aliases.
    [[nodiscard]] const SSHConfigEntry* find(const std::string& host) const {
        for (const SSHConfigEntry& entry : entries) {
            if (entry.alias == host)
                return &entry;
        }
        // ssh lower-cases the name it is given before it reads its configuration.
        const std::string lower = lowercasedASCII(host);
        for (const SSHConfigEntry& entry : entries) {
            if (lowercasedASCII(entry.alias) == lower)
                return &entry;
        }
        return nullptr;
    }

    static std::string hopText(const std::string& user, const std::string& host, std::uint16_t port) {
        std::string text = user.empty() ? std::string() : user + "@";
        // A host with colons needs its brackets back, or parseChain would refuse the text written
        // here.
        text += host.find(':') != std::string::npos ? "[" + host + "]" : host;
        return port == 22 ? text : text + ":" + std::to_string(port);
    }

    // The text unchanged unless it is a valid chain that names an alias. `path` holds the aliases
    // being resolved; a hop naming one of them closes a circle, which goes into `loop`.
    [[nodiscard]] std::string resolve(const std::string& text, std::vector<std::string>& path,
                                      std::vector<std::string>& loop, int depth) const {
        const auto hops = ProxyJumpHop::parseChain(text);
        if (!hops || hops->empty() || depth > maxDepth)
            return text;
        std::vector<std::string> pieces;
        std::size_t start = 0;
        const std::string_view chain = trimmed(text);
        // Walks the chain text in step with the parsed hops to have each hop as it was written.
        // parseChain has already refused empty pieces, so both sides count the same commas. On the
        // last piece comma is npos, and the oversized length in substr is cut to the end of the
        // text.
        for (std::size_t index = 0; index < hops->size(); ++index) {
            const std::size_t comma = chain.find(',', start);
            const std::string_view piece = trimmed(chain.substr(start, comma - start));
            start = comma == std::string_view::npos ? chain.size() : comma + 1;
            const ProxyJumpHop& hop = (*hops)[index];
            const SSHConfigEntry* jump = find(hop.host);
            if (!jump) {
                pieces.emplace_back(piece);
                continue;
            }
            if (const auto seen = std::find(path.begin(), path.end(), jump->alias); seen != path.end()) {
                if (loop.empty()) {
                    // With the path web, a, b and a hop from b to a, loop becomes a, b, a: the
                    // circle itself without the way into it. Only the first circle found is kept.
                    loop.assign(seen, path.end());
                    loop.push_back(jump->alias);
                }
                pieces.emplace_back(piece);
                continue;
            }
            path.push_back(jump->alias);
            if (jump->proxyJump) {
                const std::string before = resolve(*jump->proxyJump, path, loop, depth + 1);
                if (const auto earlier = ProxyJumpHop::parseChain(before); earlier && !earlier->empty())
                    pieces.emplace_back(trimmed(before));
            }
            // Only aliases on the current way down count as a circle. Without this, two hops of
            // one chain that both go through the same alias would be reported as a loop.
            path.pop_back();
            // A port or user written in the hop wins over the alias's, as on ssh's command line.
            const std::size_t at = piece.rfind('@');
            const std::string_view rest = at == std::string_view::npos ? piece : piece.substr(at + 1);
            // The text has to be looked at because hop.port is 22 both when ":22" was written and
            // when no port was. For an alias with Port 2200, "a:22" connects to 22 and "a" to
            // 2200.
            const bool explicitPort = rest.starts_with('[') ? rest.find("]:") != std::string_view::npos
                                                            : rest.find(':') != std::string_view::npos;
            pieces.push_back(
                hopText(hop.user.value_or(jump->user), jump->hostName, explicitPort ? hop.port : jump->port));
        }
        std::string joined;
        for (const std::string& piece : pieces)
            joined += (joined.empty() ? "" : ",") + piece;
        return joined;
    }

    const std::vector<SSHConfigEntry>& entries;
};

std::vector<SSHConfigEntry> parseLines(const std::vector<std::string>& lines) {
    std::vector<Block> blocks;
    // Directives before the first Host line apply to every alias and, being first, win over later
    // blocks. While open is empty, after a Match line, directives are dropped.
    std::optional<Block> open = Block{{"*"}, {}, {}};
    for (const auto& rawLine : lines) {
        std::string_view line = trimmed(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        line = withoutNote(line);
        if (line.empty())
            continue;
        Directive directive = splitDirective(line);
        if (directive.keyword == "host") {
            if (open)
                blocks.push_back(std::move(*open));
            open = Block{};
            for (const std::string_view piece : BlankFields::split(directive.value)) {
                if (piece.front() == '!') {
                    if (piece.size() > 1)
                        open->negations.emplace_back(piece.substr(1));
                } else {
                    open->patterns.emplace_back(piece);
                }
            }
        } else if (directive.keyword == "match") {
            // Everything up to the next Host line belongs to the Match block and is skipped.
            if (open)
                blocks.push_back(std::move(*open));
            open.reset();
        } else if (open && supportedKeys().contains(directive.keyword) &&
                   !open->values.contains(directive.keyword)) {
            open->values.emplace(std::move(directive.keyword), std::string(withoutQuotes(directive.value)));
        }
    }
    if (open)
        blocks.push_back(std::move(*open));

    // Aliases keep the order of their first appearance, without duplicates. A wildcard pattern
    // names no single host and gets no entry; its block only supplies values to others.
    std::vector<std::string> aliases;
    for (const auto& block : blocks) {
        for (const auto& pattern : block.patterns) {
            if (!isWildcard(pattern) && std::find(aliases.begin(), aliases.end(), pattern) == aliases.end())
                aliases.push_back(pattern);
        }
    }
    std::vector<SSHConfigEntry> entries;
    entries.reserve(aliases.size());
    for (const auto& alias : aliases) {
        std::map<std::string, std::string> values;
        for (const auto& block : blocks) {
            if (block.matches(alias)) {
                for (const auto& [key, value] : block.values)
                    values.emplace(key, value);
            }
        }
        entries.push_back(makeEntry(alias, values));
    }
    const JumpAliases jumps(entries);
    // All chains are resolved before any is written back. A rewritten chain holds real host names,
    // and one that happens to equal an alias would be looked up a second time if a later entry
    // resolved through it.
    std::vector<JumpAliases::Resolution> resolved;
    for (const SSHConfigEntry& entry : entries)
        resolved.push_back(jumps.resolved(entry));
    for (std::size_t index = 0; index < entries.size(); ++index) {
        entries[index].proxyJump = std::move(resolved[index].proxyJump);
        entries[index].proxyJumpLoop = std::move(resolved[index].loop);
    }
    return entries;
}

}  // namespace

// Empty for a missing ProxyJump, for "none" and for text that is no valid chain;
// hasInvalidProxyJump tells the last case apart.
std::vector<ProxyJumpHop> SSHConfigEntry::proxyChain() const {
    if (!proxyJump)
        return {};
    return ProxyJumpHop::parseChain(*proxyJump).value_or(std::vector<ProxyJumpHop>{});
}

bool SSHConfigEntry::hasInvalidProxyJump() const {
    return proxyJump && !ProxyJumpHop::parseChain(*proxyJump);
}

// Each call passes a new random Uuid, so two profiles made from one entry are distinct. The tilde
// in the key path is expanded only here; the entry keeps the path without that step.
SessionProfile SSHConfigEntry::profile() const {
    const SessionAuthMode mode = identityFile ? SessionAuthMode::privateKey : SessionAuthMode::password;
    std::optional<std::string> keyPath;
    if (identityFile)
        keyPath = homeExpanded(*identityFile);
    return SessionProfile(Uuid::random(), alias, hostName, port, user, mode, keyPath, std::nullopt, proxyJump,
                          std::nullopt);
}

namespace SSHConfigParser {

fs::path defaultConfigURL() {
    return UserHome::folder() / ".ssh" / "config";
}

std::vector<SSHConfigEntry> parse(const fs::path& fileURL) {
    std::set<std::string> visited;
    std::vector<std::string> lines;
    loadLines(fileURL, visited, 0, lines);
    return parseLines(lines);
}

// Follows no includes: an Include line is not among the supported keys and is ignored like any
// unknown directive.
std::vector<SSHConfigEntry> parseText(std::string_view text) {
    return parseLines(splitLines(text));
}

// Replaces percent tokens in a single pass, so inserted text is not expanded again: "%h.lan" for
// alias web gives "web.lan", and "%%h" gives "%h". Without a user %r is the login name, and
// without a port %p is 22. Unknown tokens and a '%' at the very end stay as written.
std::string expand(std::string_view text, const std::string& alias, const std::optional<std::string>& user,
                   std::optional<std::uint16_t> port) {
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string result;
    result.reserve(text.size() + alias.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const char token = text[++i];
        switch (token) {
            case 'h':
            case 'n':
                result += alias;
                break;
            case 'r':
                result += user ? *user : UserHome::loginName();
                break;
            case 'p':
                result += std::to_string(port.value_or(22));
                break;
            case '%':
                result += '%';
                break;
            default:
                result += '%';
                result += token;
                break;
        }
    }
    return result;
}

}  // namespace SSHConfigParser

}  // namespace velmora
