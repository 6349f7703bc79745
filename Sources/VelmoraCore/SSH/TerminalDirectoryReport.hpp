#pragma once

// Working-folder reports of a remote shell. A shell that prints OSC 7 (ESC "]7;" folder, then
// ESC "\" or BEL) tells the terminal its folder; these functions build the hook commands typed into
// a bash or zsh login shell so that it does so, the one-shot command that reports once, and read a
// received report. Every command erases its own echo: it is built knowing how many rows the echo
// takes. Pure functions; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

/// One way of making a shell report its folder, tried in this order.
enum class ShellHookStage { promptHook = 1, fallbackHook = 2, commandWrapper = 3 };

inline constexpr std::array<ShellHookStage, 3> allShellHookStages = {
    ShellHookStage::promptHook, ShellHookStage::fallbackHook, ShellHookStage::commandWrapper};

/// "prompt-hook", "fallback-hook", "command-wrapper".
[[nodiscard]] std::string_view label(ShellHookStage stage);
/// The stage of raw value 1, 2 or 3; nothing otherwise.
[[nodiscard]] std::optional<ShellHookStage> shellHookStageFromRawValue(int rawValue);

namespace TerminalDirectoryReport {

/// The absolute path an OSC 7 text (a plain path or a file:// URL) names, percent-decoded but not
/// normalised; nothing when the text is rejected. `remotePath` (RemotePath.hpp) normalises it.
[[nodiscard]] std::optional<std::string> reportedPath(std::string_view text);

/// True exactly for "bash" and "zsh" (case-sensitive).
[[nodiscard]] bool supportsAutoReporting(std::string_view shell);
/// bash: all three stages; zsh: prompt and fallback hooks; any other shell: none.
[[nodiscard]] std::vector<ShellHookStage> stages(std::string_view shell);

/// The shell command that erases `lines` rows ending with the current one (at least one).
[[nodiscard]] std::string clearSequence(int lines);

/// The command installing one stage; nothing for an unsupported shell or a stage it lacks.
[[nodiscard]] std::optional<std::string> shellHookCommand(std::string_view shell, ShellHookStage stage,
                                                          int clearLines);
/// The command trying every stage of the shell in order, with names unique to `attempt`.
[[nodiscard]] std::optional<std::string> combinedShellHookCommand(std::string_view shell, int clearLines,
                                                                  int attempt);

/// What the terminal types: the combined command behind a space and followed by the removal of
/// its own history entry, its erase count fitted to the whole echo on a terminal of `columns`
/// with the cursor at `promptColumns`, then a carriage return. The shell's history keeps only
/// what the user typed.
[[nodiscard]] std::optional<std::string> combinedShellHookPayload(std::string_view shell, int columns,
                                                                  int promptColumns, int attempt);
/// The same for a single stage.
[[nodiscard]] std::optional<std::string> shellHookPayload(std::string_view shell, ShellHookStage stage,
                                                          int columns, int promptColumns);
/// A command that reports the folder once and erases its echo, typed the same way for `shell`
/// (any shell name; bash and zsh also get their history entry removed), then a carriage return.
[[nodiscard]] std::string oneShotReportPayload(std::string_view shell, int columns, int promptColumns);

}  // namespace TerminalDirectoryReport

}  // namespace velmora
