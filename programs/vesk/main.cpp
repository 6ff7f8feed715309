#include <cstdio>

int main() {
    std::fprintf(stderr, "vesk: the mail server is not built yet\n");
    return 1;
}
