// OpenBLAS held to one thread in the programs, none of which calls BLAS.
//
// Where OpenBLAS is the system's BLAS, the image library loads it, and its
// constructor starts a thread per CPU before main runs, each of which maps a
// buffer of its own. Under a cap of the address space those threads fail to
// start (OpenBLAS prints two lines and raises SIGINT), or they spin in
// OpenBLAS's allocator once the room is gone, and the process never ends.
// Held to one thread, OpenBLAS starts none.
//
// OpenBLAS reads OPENBLAS_NUM_THREADS in that constructor, and the C library
// takes the process's environment as the kernel gave it only after the
// program's .preinit_array has run, so a variable set there is lost. The
// .preinit_array runs before every shared library's constructor, though: where
// the variable is unset, OpenBLAS is loaded and the address space is capped,
// the program runs itself again there, with the variable added, before
// OpenBLAS has started anything (which costs a second load of the libraries,
// some 0.1 s). A value the user set is kept, and children inherit the variable.
//
// Included by the one file of a program that holds main.
#pragma once

#include <link.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace blasthreads {

inline char kSetting[] = "OPENBLAS_NUM_THREADS=1";
constexpr size_t kNameBytes = sizeof "OPENBLAS_NUM_THREADS=" - 1;

// Whether OpenBLAS is among the libraries loaded.
inline bool openblasLoaded() {
    return dl_iterate_phdr(
               [](dl_phdr_info* info, size_t, void*) {
                   return info->dlpi_name != nullptr &&
                                  std::strstr(info->dlpi_name, "libopenblas") != nullptr
                              ? 1
                              : 0;
               },
               nullptr) != 0;
}

// Runs before the C++ library and the C library's own start: only calls of
// the C library that need neither, and the environment as the kernel gave it.
inline void hold(int /*argc*/, char** argv, char** envp) {
    size_t count = 0;
    for (; envp[count] != nullptr; ++count) {
        if (std::strncmp(envp[count], kSetting, kNameBytes) == 0) {
            return;
        }
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || !openblasLoaded()) {
        return;  // its threads then cost no more than some idle threads
    }
    auto** env = static_cast<char**>(std::malloc((count + 2) * sizeof(char*)));
    if (env == nullptr) {
        return;
    }
    std::memcpy(env, envp, count * sizeof(char*));
    env[count] = kSetting;
    env[count + 1] = nullptr;
    execve("/proc/self/exe", argv, env);
    // Without /proc, by the name the program was started by.
    if (const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN)); name != nullptr) {
        execve(name, argv, env);
    }
    // Neither ran: the run goes on, with OpenBLAS's threads.
    std::free(env);
}

// Run again where a second file includes it, which changes nothing.
[[gnu::used, gnu::section(".preinit_array")]] static void (*holdAtStart)(int, char**,
                                                                         char**) = hold;

}  // namespace blasthreads
