#include "VelmoraCore/SSH/TerminalDirectoryReport.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "VelmoraCore/Support/NumberParsing.hpp"

namespace velmora {

std::string_view label(ShellHookStage stage) {
    switch (stage) {
        case ShellHookStage::promptHook:
            return "prompt-hook";
        case ShellHookStage::fallbackHook:
            return "fallback-hook";
        case ShellHookStage::commandWrapper:
            return "command-wrapper";
    }
    return "prompt-hook";
}

std::optional<ShellHookStage> shellHookStageFromRawValue(int rawValue) {
    if (rawValue < 1 || rawValue > 3)
        return std::nullopt;
    return static_cast<ShellHookStage>(rawValue);
}

namespace TerminalDirectoryReport {

namespace {

// A report longer than this is no path a shell would print.
constexpr std::size_t kMaxReportScalars = 4'096;

// ---- Reading a report ----

/// Decodes UTF-8 into scalars; nothing when the bytes are not valid UTF-8.
std::optional<std::u32string> decodeUTF8(std::string_view text) {
    std::u32string scalars;
    scalars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t scalar = 0;
        if (lead < 0x80) {
            length = 1;
            scalar = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            scalar = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            scalar = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            scalar = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<std::size_t>(length) > text.size())
            return std::nullopt;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        const bool overlong = (length == 3 && scalar < 0x800) || (length == 4 && scalar < 0x10000);
        if (overlong || (scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF)
            return std::nullopt;
        scalars.push_back(scalar);
        i += static_cast<std::size_t>(length);
    }
    return scalars;
}

/// White space and line breaks: the Unicode separators (Z*), U+0009…U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool holdsControl(const std::u32string& scalars) {
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; });
}

/// The UTF-8 bytes of `text` without leading and trailing white space (text is valid UTF-8).
std::string_view trimmed(std::string_view text, const std::u32string& scalars, std::u32string& kept) {
    std::size_t first = 0;
    while (first < scalars.size() && isWhitespaceOrNewline(scalars[first]))
        ++first;
    std::size_t last = scalars.size();
    while (last > first && isWhitespaceOrNewline(scalars[last - 1]))
        --last;
    kept = scalars.substr(first, last - first);
    // Byte offsets: every trimmed scalar's UTF-8 length, from each end.
    const auto bytesOf = [](char32_t c) -> std::size_t {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    };
    std::size_t head = 0;
    for (std::size_t i = 0; i < first; ++i)
        head += bytesOf(scalars[i]);
    std::size_t tail = 0;
    for (std::size_t i = last; i < scalars.size(); ++i)
        tail += bytesOf(scalars[i]);
    return text.substr(head, text.size() - head - tail);
}

/// Percent-decoded text; nothing for an invalid escape or bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = NumberParsing::hexDigitValue(text[i + 1]);
        const int low = NumberParsing::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!decodeUTF8(result))
        return std::nullopt;
    return result;
}

std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return result;
}

// ---- Building the commands ----

constexpr std::string_view kReport = R"(printf '\033]7;%s\033\\' "$PWD")";

struct Names {
    std::string function;  // F
    std::string flag;      // Q
};

Names stageNames(ShellHookStage stage) {
    const std::string number = std::to_string(static_cast<int>(stage));
    return {"_vc" + number, "_vq" + number};
}

Names attemptNames(int attempt) {
    const std::string number = std::to_string(attempt);
    return {"_vc_a" + number, "_vq_a" + number};
}

/// F, which erases the echo at its first call (while Q is empty) and reports at every call.
std::string reportFunction(const Names& names, const std::string& clear) {
    return names.function + R"((){ [ -n ")" + "$" + names.flag + R"(" ]||{ )" + names.flag + "=1;" + clear +
           "; };" + std::string(kReport) + "; }";
}

struct Variant {
    std::string test;     // run in a subshell to see whether the shell accepts it
    std::string install;  // what installs it
};

std::optional<Variant> variant(std::string_view shell, ShellHookStage stage, const std::string& f) {
    if (shell == "bash") {
        switch (stage) {
            case ShellHookStage::promptHook:
                return Variant{"PROMPT_COMMAND=" + f, R"(PROMPT_COMMAND=")" + f + R"(;$PROMPT_COMMAND")"};
            case ShellHookStage::fallbackHook:
                return Variant{"PS1=" + f, R"(PS1='\[\e]7;$PWD\a\]'"$PS1")"};
            case ShellHookStage::commandWrapper:
                return Variant{
                    "cd() { :; }",
                    R"(cd(){ builtin cd "$@"||return;[[ $- == *i*&&$BASH_SUBSHELL == 0 ]]&&)" + f + "; }"};
        }
    }
    if (shell == "zsh") {
        switch (stage) {
            case ShellHookStage::promptHook:
                return Variant{"precmd_functions=(" + f + ")", "precmd_functions+=(" + f + ")"};
            case ShellHookStage::fallbackHook:
                return Variant{"chpwd_functions=(" + f + ")", "chpwd_functions+=(" + f + ")"};
            case ShellHookStage::commandWrapper:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string branch(const Variant& v, const std::string& f) {
    return "(" + v.test + ") 2>/dev/null;then " + v.install + ";" + f;
}

std::string elseClause(const Names& names, const std::string& clear) {
    return ";else { " + names.flag + "=1;" + clear + "; };fi";
}

// ---- Keeping typed commands out of the shell's history ----

// bash records a line before running it, unless HISTCONTROL says otherwise: the line looks at the
// newest entry and deletes it only when it is this very text, so a user's own line is never lost.
// Its variable is one of ours: a user's own names stay untouched.
constexpr std::string_view kBashHistoryRemoval =
    R"(_vq=$(HISTTIMEFORMAT= history 1);[[ $_vq == *'_vq=$(HISTTIMEFORMAT= history 1)'* ]]&&)"
    R"(history -d ${_vq%%[!0-9 ]*};unset _vq)";

// zsh cannot delete one entry, and with INC_APPEND_HISTORY or SHARE_HISTORY it has already
// appended the line to its file. When the newest entry is this line: the user's entries not yet
// saved are appended first (zsh's own incremental write), since a list read back from a file
// counts as saved and would never be written again. Where the file holds any of our lines (this
// one, or one a hang-up left there earlier), it is rewritten the way zsh rewrites it (under its
// lock, a new copy renamed over the old one) without them, giving up after about a second without
// the lock; a linked file at its target, and at the link's place too when zsh's write just put a
// file of its own there. Then the list is swapped for a copy without them (the old list is left
// without a file, so nothing writes it again). HISTSIZE, SAVEHIST and HISTFILE keep the user's
// values and the options are local, so the shell stays as it was. A hang-up meanwhile takes
// effect once the file and the list are whole again.
constexpr std::string_view kZshHistoryRemoval =
    R"((){ emulate -L zsh;zmodload zsh/parameter 2>/dev/null;local c=${history[$HISTCMD]} r t=$1 f=${HISTFILE-} a k n d;)"
    R"(r=${(M)c%%\(\)\{ emulate -L zsh;zmodload*};[[ -n $r ]]||return 0;)"
    R"(local -i z=$HISTSIZE s=${SAVEHIST:-0} i g h;local -a l m;local -aU w=(${f:A});trap 'h=1' HUP;)"
    R"(((s>0))&&[[ -n $f ]]&&fc -AI;w+=(${f:A});setopt extendedhistory noclobber;)"
    R"(for a in $w;do if [[ -n $f && -f $a && -w ${a:h} ]]&&grep -qF -- $r $a 2>/dev/null;then )"
    R"(k=$f.LOCK n=$a.new g=0 d=;for i in {1..20};do ln -s -- /pid-$$/host-$HOST $k 2>/dev/null&&{ g=1;break;};)"
    R"(sleep 0.05;done;)"
    R"(((g))&&{ [[ -o histfcntllock ]]&&{ zmodload -F zsh/system b:zsystem&&zsystem flock -t 1 -f d $f||g=0;};)"
    R"(((g))&&{ l=("${(@f)$(<$a)}");m=("${(@)l:#(: <->:<->;|)*$r}");)"
    R"((($#m<$#l))&&rm -f -- $n&&(umask 077;print -rl -- "${(@)m}" >$n)&&mv -f -- $n $a;};)"
    R"(} always { [[ -n $d ]]&&zsystem flock -u $d;rm -f -- $n $k;};fi;done;)"
    R"(SAVEHIST=$z;fc -W $t;l=("${(@f)$(<$t)}");print -rl -- "${(@)l:#(: <->:<->;|)*$r}" >|$t;)"
    R"(HISTFILE=;fc -p $t;HISTSIZE=$z;SAVEHIST=$s;[[ -n $f ]]&&HISTFILE=$f||unset HISTFILE;)"
    R"(((h))&&{ trap - HUP;kill -HUP $$;};} =(:))";

// A retry first takes back what the attempts before it installed: their hooks, functions and
// flags (a slow start-up file runs them all, one after the other). The names are ours alone.
std::string earlierAttemptsRemoval(std::string_view shell, int attempt) {
    if (attempt < 2)
        return {};
    if (shell == "zsh")
        return R"(precmd_functions=("${(@)precmd_functions:#_vc_a[0-9]}");)"
               R"(chpwd_functions=("${(@)chpwd_functions:#_vc_a[0-9]}");)"
               R"(unfunction -m '_vc_a[0-9]';unset -m '_vq_a[0-9]';)";
    std::string functions;
    std::string flags;
    for (int earlier = 1; earlier < attempt; ++earlier) {
        functions += " _vc_a" + std::to_string(earlier);
        flags += " _vq_a" + std::to_string(earlier);
    }
    return R"(PROMPT_COMMAND=${PROMPT_COMMAND//_vc_a[0-9];};PS1=${PS1//'\[\e]7;$PWD\a\]'};)"
           R"([[ $(declare -f cd) == *_vc_a[0-9]* ]]&&unset -f cd;unset -f)" +
           functions + ";unset" + flags + ";";
}

/// What the terminal types for `command`: a leading space (HISTCONTROL=ignorespace and
/// HIST_IGNORE_SPACE keep such a line out) and, for bash and zsh, the removal of its own entry
/// where the shell recorded it anyway.
std::string typedText(std::string_view shell, const std::string& command) {
    if (shell == "bash")
        return " " + command + ";" + std::string(kBashHistoryRemoval);
    if (shell == "zsh")
        return " " + command + ";" + std::string(kZshHistoryRemoval);
    return " " + command;
}

/// Rebuilds `build(lines)` until the erase count covers the echo's rows plus the line where the
/// output starts, at most `maxBuilds` times; then once more with the last count.
std::string fitted(int columns, int promptColumns, int maxBuilds,
                   const std::function<std::string(int)>& build) {
    // Below 21 columns the real width is too small to say anything useful; 20 keeps counts sane.
    const std::int64_t width = columns < 21 ? 20 : columns;
    const std::int64_t prompt = std::clamp<std::int64_t>(promptColumns, 0, width - 1);
    int lines = 2;
    int next = lines;
    for (int builds = 0; builds < maxBuilds; ++builds) {
        std::string command = build(lines);
        const auto length = static_cast<std::int64_t>(command.size());  // ASCII only
        const std::int64_t rows = (prompt + length + width - 1) / width;
        next = rows < 2 ? 2 : static_cast<int>(rows + 1);
        if (next == lines)
            return command;
        lines = next;
    }
    return build(next);
}

}  // namespace

std::optional<std::string> reportedPath(std::string_view text) {
    const auto scalars = decodeUTF8(text);
    if (!scalars)
        return std::nullopt;
    std::u32string kept;
    const std::string_view report = trimmed(text, *scalars, kept);
    if (kept.empty() || kept.size() > kMaxReportScalars || holdsControl(kept))
        return std::nullopt;

    std::string_view path;
    if (const auto scheme = report.find("://"); scheme != std::string_view::npos) {
        if (asciiLowercased(report.substr(0, scheme)) != "file")
            return std::nullopt;
        const auto slash = report.find('/', scheme + 3);
        if (slash == std::string_view::npos)
            return std::nullopt;
        path = report.substr(slash);  // the host part is ignored, whatever it holds
    } else {
        if (report.front() != '/')
            return std::nullopt;
        path = report;
    }

    const std::string decoded = percentDecoded(path).value_or(std::string(path));
    const auto decodedScalars = decodeUTF8(decoded);
    if (decoded.empty() || decoded.front() != '/' || !decodedScalars || holdsControl(*decodedScalars))
        return std::nullopt;
    return decoded;
}

bool supportsAutoReporting(std::string_view shell) {
    return shell == "bash" || shell == "zsh";
}

std::vector<ShellHookStage> stages(std::string_view shell) {
    if (shell == "bash")
        return {ShellHookStage::promptHook, ShellHookStage::fallbackHook, ShellHookStage::commandWrapper};
    if (shell == "zsh")
        return {ShellHookStage::promptHook, ShellHookStage::fallbackHook};
    return {};
}

std::string clearSequence(int lines) {
    std::string command = R"(printf '\r\033[2K')";
    if (lines < 2)
        return command;
    // printf repeats its format once per argument: no loop variable lands in the user's shell.
    return command + R"(;printf '\033[1A\033[2K%.0s' {1..)" +
           std::to_string(static_cast<std::int64_t>(lines) - 1) + "}";
}

std::optional<std::string> shellHookCommand(std::string_view shell, ShellHookStage stage, int clearLines) {
    const Names names = stageNames(stage);
    const auto chosen = variant(shell, stage, names.function);
    if (!chosen)
        return std::nullopt;
    const std::string clear = clearSequence(std::max(clearLines, 1));
    return reportFunction(names, clear) + ";if " + branch(*chosen, names.function) + elseClause(names, clear);
}

std::optional<std::string> combinedShellHookCommand(std::string_view shell, int clearLines, int attempt) {
    const auto shellStages = stages(shell);
    if (shellStages.empty())
        return std::nullopt;
    const Names names = attemptNames(attempt);
    const std::string clear = clearSequence(std::max(clearLines, 1));
    std::string command = reportFunction(names, clear);
    bool first = true;
    for (const ShellHookStage stage : shellStages) {
        command += first ? ";if " : ";elif ";
        command += branch(*variant(shell, stage, names.function), names.function);
        first = false;
    }
    return command + elseClause(names, clear);
}

std::optional<std::string> combinedShellHookPayload(std::string_view shell, int columns, int promptColumns,
                                                    int attempt) {
    if (!supportsAutoReporting(shell))
        return std::nullopt;
    constexpr int kMaxBuilds = 8;
    const std::string removal = earlierAttemptsRemoval(shell, attempt);
    return fitted(columns, promptColumns, kMaxBuilds,
                  [&](int lines) {
                      return typedText(shell, removal + *combinedShellHookCommand(shell, lines, attempt));
                  }) +
           "\r";
}

std::optional<std::string> shellHookPayload(std::string_view shell, ShellHookStage stage, int columns,
                                            int promptColumns) {
    if (!shellHookCommand(shell, stage, 1))
        return std::nullopt;
    // One build and at most four rebuilds.
    constexpr int kMaxBuilds = 4;
    return fitted(columns, promptColumns, kMaxBuilds,
                  [&](int lines) { return typedText(shell, *shellHookCommand(shell, stage, lines)); }) +
           "\r";
}

std::string oneShotReportPayload(std::string_view shell, int columns, int promptColumns) {
    constexpr int kMaxBuilds = 6;
    return fitted(columns, promptColumns, kMaxBuilds,
                  [&](int lines) {
                      return typedText(shell, std::string(kReport) + ";" + clearSequence(lines));
                  }) +
           "\r";
}

}  // namespace TerminalDirectoryReport

}  // namespace velmora
