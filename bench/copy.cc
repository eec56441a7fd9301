// Copies FROM to TO in reads and writes of 1 MiB, as a plain program copies a
// file through its own memory: the yardstick of the conversions beside cat.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 || write(to, buffer.data(), static_cast<std::size_t>(got)) != got) {
            std::perror("copy");
            return 1;
        }
    }
    return close(to) == 0 ? 0 : 1;
}
