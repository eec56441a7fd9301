// Copies FROM to TO in reads and writes of 1 MiB, as a plain program copies a
// file through its own memory: the yardstick of the conversions beside cat.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Page-aligned, as dd's buffer is: the kernel copies into and out of an
// unaligned buffer at half the speed on some machines, which would flatter
// the conversions.
alignas(4096) char buffer[1 << 20];

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy FROM TO\n");
        return 2;
    }
    int from = open(argv[1], O_RDONLY);
    int to = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (from < 0 || to < 0) {
        std::perror("copy");
        return 1;
    }
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0 || write(to, buffer, static_cast<std::size_t>(got)) != got) {
            std::perror("copy");
            return 1;
        }
    }
    return close(to) == 0 ? 0 : 1;
}
