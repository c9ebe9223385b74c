// zelvik-exchange <a> <b>: the two paths change places in one step (renameat2 RENAME_EXCHANGE),
// so that the update's swap never leaves the installed bundle's name empty, not even for the
// moment between two renames. Exits 0 once exchanged, 3 when the file system cannot exchange
// (the caller then renames twice), 1 on any other failure, 2 on wrong arguments.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        ::fprintf(stderr, "usage: zelvik-exchange <path> <path>\n");
        return 2;
    }
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0) return 0;
    const int error = errno;
    ::fprintf(stderr, "zelvik-exchange: %s and %s: %s\n", argv[1], argv[2], ::strerror(error));
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ? 3 : 1;
}
