#pragma once

// How many malloc arenas the process keeps. glibc gives threads that allocate at the same time
// arenas of their own, and each arena keeps what was freed in it: with transfers, terminal readers
// and the window thread each allocating buffers, the freed ones stayed resident several times over
// (about 8 MiB more for three transfers on one connection).

namespace velmora::MallocArenas {

/// Lets every thread allocate from one arena; small blocks still come from each thread's own cache
/// without a lock. Call at the start of main, before any other thread starts.
void shareOne();

}  // namespace velmora::MallocArenas
