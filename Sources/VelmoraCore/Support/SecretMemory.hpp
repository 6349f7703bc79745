#pragma once

// Overwriting secrets in place before their memory is given back: freed memory and the process's
// original environment block stay readable (in a core file, through /proc) until something else
// is written there.

#include <cstddef>
#include <string>

namespace velmora::SecretMemory {

/// Zeroes `size` bytes at `bytes` in a way the compiler keeps.
void wipe(char* bytes, std::size_t size);
/// Zeroes the text's bytes, then empties it.
void wipe(std::string& text);

}  // namespace velmora::SecretMemory
