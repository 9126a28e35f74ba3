/*
 * Puts a size-limited tmpfs or a read-only view over a directory, and fills a file system up, so
 * that tests can meet full and unwritable disks. A failed mount is reported in error, which the
 * destructor also reads to decide whether there is anything to unmount.
 */
#include "mounts.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

ScopedMount::ScopedMount(Kind kind, const std::string& mountDir, size_t tmpfsBytes)
    : dir(mountDir) {
    int rc;
    if (kind == kTmpfs) {
        const std::string options = "size=" + std::to_string(tmpfsBytes);
        rc = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str());
    } else {
        // A bind mount takes the read-only flag only on a remount.
        rc = mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr);
        if (rc == 0) {
            rc = mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
            if (rc != 0) {
                // The bind mount is already in place here and the destructor will skip it, so it
                // is undone now. umount2 may overwrite the errno that the message below needs.
                const int err = errno;
                umount2(dir.c_str(), MNT_DETACH);
                errno = err;
            }
        }
    }
    if (rc != 0) {
        error = std::string("mount refused: ") + std::strerror(errno);
    }
}

ScopedMount::~ScopedMount() {
    if (error.empty()) {
        umount2(dir.c_str(), MNT_DETACH);
    }
}

bool fileSystemFill(const std::string& dir, const std::string& name) {
    const int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return errno == ENOSPC;
    }
    const std::vector<char> block(64 * 1024, 'x');
    ssize_t n = 0;
    // Ever smaller writes take up the last partial block too.
    for (size_t size = block.size(); size > 0; size /= 2) {
        // Sizes run 65536, 32768, down to 1, each repeated until a write fails, so n ends as the
        // result of a one-byte write.
        while ((n = write(fd, block.data(), size)) > 0) {
        }
    }
    const bool full = n < 0 && errno == ENOSPC;
    close(fd);
    return full;
}
