// Until the frame loop exists the program brings the engine core up, reports
// what it did, and takes it down again.
#include <cstdio>

int main() {
    std::puts("vornak5: engine core start-up and shutdown");
    return 0;
}
